#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/frame_qt/TwoGenerationMap.h"
#include "platform/text/TextFont.h"

class QPainter;

namespace pallux {

// Drawing straight into the pixels of the image a raster painter draws into, for the shapes the
// row painter draws most: solid rectangles and grey-scale glyphs. The pixels written are the ones
// the raster engine itself would write for the same fill or glyph (the glyph's coverage is taken
// from the engine once and kept), without the engine's per-call state handling.

// The image under a painter, where its pixels may be written directly: a raster engine drawing
// into a 32-bit image (premultiplied or opaque), a transform of one positive scale on both axes
// and a translation, source-over at full opacity, and no clip but the rectangle given here.
class DirectRasterTarget {
public:
    // A device rectangle (within the clip) and the premultiplied colour it is filled with.
    struct Fill {
        QRect area;
        uint32_t color = 0;
    };

    // The painter's image with `clip` (in the painter's coordinates) as the only clip; none when
    // the painter has a clip of its own or is not drawing into such an image that way. A system
    // clip of several rectangles (a widget's, with the opaque children drawn over it left out) is
    // taken when what it leaves out of the clip is a few small rectangles: writes go anywhere in
    // the clip, and those rectangles' pixels are kept and put back (saveLeftOut, restoreLeftOut).
    static std::optional<DirectRasterTarget> of(QPainter& painter, const QRectF& clip);

    double scale() const { return scale_; }
    const QRect& clipRect() const { return clip_; }
    // The device rectangles within the clip rectangle that the system clip leaves out.
    std::span<const QRect> leftOut() const { return std::span(leftOut_.data(), leftOutCount_); }
    // Copies the pixels of the left-out rectangles into `store` (its storage reused), and back.
    void saveLeftOut(std::vector<uint32_t>& store) const;
    void restoreLeftOut(const std::vector<uint32_t>& store) const;
    // The device pixel a glyph origin at `p` lies on, where it lies exactly on one and the engine
    // would see it there whether it maps the point before or after rounding it to 64ths.
    std::optional<QPoint> wholeDevicePixel(const QPointF& p) const {
        const double x = p.x() * scale_ + dx_;
        const double y = p.y() * scale_ + dy_;
        if (!isWhole(x) || !isWhole(y) || !isWhole(p.x() * 64) || !isWhole(p.y() * 64)) return std::nullopt;
        return QPoint(int(x), int(y));
    }
    double deviceY(double y) const { return y * scale_ + dy_; }

    // Fills `rect` (painter coordinates, snapped to device pixels as the engine snaps fills) with a
    // premultiplied colour: replacing what is there when `replace` or the colour is opaque,
    // blended over it otherwise.
    void fillRect(const QRectF& rect, uint32_t premultiplied, bool replace) const;
    // The device pixels fillRect(`rect`) writes, within the clip.
    QRect fillArea(const QRectF& rect) const;
    // fillRect on device pixels: `area` within the clip.
    void fillArea(const QRect& area, uint32_t premultiplied, bool replace) const;
    // fillArea on each of `fills`, in order where they overlap, one pixel row of them all at a
    // time: the image's memory is written front to back rather than down one cell after another.
    void fillAreasByRow(std::span<const Fill> fills, bool replace) const;
    // Writes the device rectangle `area` (within the clip) in a premultiplied colour, over what is there.
    void blendRect(const QRect& area, uint32_t premultiplied) const;
    // Blends `coverage` (one byte a pixel, `width` bytes a row) with its top-left device pixel at
    // (x, y) in a premultiplied colour.
    void blendCoverage(const uint8_t* coverage, int width, int height, int x, int y, uint32_t premultiplied) const;
    // Blends premultiplied pixels (`width` a row) over the image's, source-over as the engine
    // blends them, with the top-left one at device pixel (x, y).
    void blendPixels(const uint32_t* pixels, int width, int height, int x, int y) const;

private:
    // Whether `d` is a whole number well within an int.
    static bool isWhole(double d) { return d > -1e9 && d < 1e9 && double(int64_t(d)) == d; }

    // At most this many rectangles left out, together at most a quarter of the clip's pixels.
    static constexpr size_t maxLeftOut = 8;

    uint8_t* bits_ = nullptr;
    qsizetype stride_ = 0;
    QRect clip_;
    std::array<QRect, maxLeftOut> leftOut_{};
    size_t leftOutCount_ = 0;
    double scale_ = 1;
    double dx_ = 0;
    double dy_ = 0;
};

// The device pixels the raster engine covers with a horizontal solid line of flat caps, drawn
// without anti-aliasing, found once for each place of the line within its device pixel, pen width
// and scale by drawing one. Used on the painting thread only.
class SolidLineFootprints {
public:
    // The rows relative to the device pixel of the line's y, and the columns relative to its whole
    // device pixel ends: rows [floor(y) + top, floor(y) + bottom), columns [x0 + startInset,
    // x1 + endInset). Null when the engine's line is not such a rectangle.
    struct Footprint {
        int top = 0;
        int bottom = 0;
        int startInset = 0;
        int endInset = 0;
    };
    const Footprint* of(double deviceYFraction, double penWidth, double scale);
    size_t count() const { return kept_.size(); }

private:
    struct Kept {
        double fraction = 0;
        double penWidth = 0;
        double scale = 0;
        std::optional<Footprint> footprint;
    };
    static constexpr size_t limit = 64;
    std::vector<Kept> kept_;
    QImage scratch_;
};

// Draws the line from (x0, y) to (x1, y) in the painter's coordinates straight into the target as
// the engine would draw it with a solid flat-capped pen of `penWidth`; false, with nothing drawn,
// where the ends do not lie on whole device pixels or the engine's line is not a rectangle.
bool drawSolidHorizontalLine(const DirectRasterTarget& target, SolidLineFootprints& footprints, double x0,
                             double x1, double y, double penWidth, uint32_t premultiplied);

// The premultiplied 32-bit value the raster engine draws a colour with.
uint32_t rasterPremultiplied(const QColor& color);

// The smallest rectangle holding every pixel that is not 0 of the top-left `width` x `height` of a
// 32-bit image; empty when none is.
QRect inkedRect(const QImage& image, int width, int height);

// A glyph's grey-scale coverage at one device scale, as the raster engine draws it with its origin
// on a whole device pixel: `left` and `top` place the first byte relative to that pixel.
struct GlyphCoverage {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> alpha;
};

// Takes glyph coverages from the raster engine, drawing each glyph alone into an image of its own
// with one painter until finish(). Used on one thread.
class GlyphCoverageRasterizer {
public:
    GlyphCoverageRasterizer();
    ~GlyphCoverageRasterizer();
    GlyphCoverageRasterizer(const GlyphCoverageRasterizer&) = delete;
    GlyphCoverageRasterizer& operator=(const GlyphCoverageRasterizer&) = delete;

    // The coverage of `glyph` of `font` as the engine draws it with `raw` (that font's glyphs, made
    // for this thread) under a transform of scale `scale`.
    GlyphCoverage rasterize(const platform::TextFont& font, const QRawFont& raw, uint32_t glyph, double scale);
    // Ends the painter; the next glyph begins another.
    void finish();

private:
    QImage scratch_;
    std::unique_ptr<QPainter> painter_;
};

// Glyph coverage by font, glyph and device scale, kept across frames. Bounded: when the newer of
// its two generations is full the older goes and the newer takes its place; a glyph found in the
// older is moved into the newer. So glyphs drawn lately stay and at most twice `limit` are kept.
// Used on the painting thread only.
class GlyphCoverageCache {
public:
    static constexpr size_t defaultLimit = 4096;
    explicit GlyphCoverageCache(size_t limit = defaultLimit) : coverages_(limit) {}

    // The coverage of `glyph` of `font` (not a colour bitmap font) under a transform of scale `scale`.
    const GlyphCoverage& coverage(const platform::TextFontRef& font, uint32_t glyph, double scale);
    // Whether the coverage is kept, found without moving it between generations.
    bool contains(const platform::TextFont* font, uint32_t glyph, double scale) const;

    // Makes the coverages asked for that are not kept, a few at once on the process's worker
    // threads and this one, and keeps them, as though coverage() had asked for each in turn. A
    // worker draws with a font engine of its own for each font (see rawFontOfThisThread), whose
    // glyphs are the same as this thread's; a coverage asked for twice is made once. The caller's
    // `otherJobs` jobs, `otherJob(0)` to `otherJob(otherJobs - 1)`, run in the same batch ahead of
    // the coverages, so that neither kind of work waits for the other to finish first.
    struct Request {
        platform::TextFontRef font;
        uint32_t glyph = 0;
        double scale = 1;
    };
    void makeAhead(std::span<const Request> requests, size_t otherJobs = 0,
                   const std::function<void(size_t)>& otherJob = {});

    size_t count() const { return coverages_.size(); }
    // How many coverages were taken from the engine.
    uint64_t rasterized() const { return rasterized_; }

private:
    struct Key {
        const platform::TextFont* font = nullptr;
        uint32_t glyph = 0;
        double scale = 1;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const noexcept;
    };
    struct Entry {
        platform::TextFontRef font; // keeps the key's font alive
        GlyphCoverage coverage;
    };

    TwoGenerationMap<Key, Entry, KeyHash> coverages_;
    // Glyphs found lately, in front of the maps, by a slot of their key; they point into the
    // generations' nodes, so they go whenever the older generation does.
    static constexpr size_t recentSlots = 1024;
    struct Recent {
        Key key;
        const GlyphCoverage* coverage = nullptr;
    };
    std::vector<Recent> recent_;
    uint64_t recentRotations_ = 0;
    // Empties the recent slots once a generation they may point into went.
    void forgetRecentAfterRotation();
    GlyphCoverageRasterizer rasterizer_;
    uint64_t rasterized_ = 0;
};

} // namespace pallux
