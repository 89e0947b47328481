#pragma once

#include <QColor>
#include <QPen>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/frame/FontHandle.h"
#include "engine/frame/FrameColor.h"
#include "engine/frame/GlyphSlotFit.h"
#include "engine/frame/ViewLineInfo.h"
#include "engine/frame_qt/ColorGlyphBlit.h"
#include "engine/frame_qt/GlyphFitting.h"
#include "engine/frame_qt/RasterGlyphBlit.h"
#include "platform/text/FontFallback.h"
#include "platform/text/TextShaping.h"

namespace pallux {

// One glyph run of a shaped segment: the glyphs of one attribute run, or of the part of it that one
// font draws when the run's font lacks some of its characters.
struct ShapedSegmentRun {
    // The segment's attribute run the glyphs belong to.
    size_t attributeRun = 0;
    // The font that draws them: the run's, the view's normal font for a run without one, or a
    // fallback font for characters those lack. A run that no font could shape has no glyphs.
    FontReference font;
    bool isFallback = false;
    // Glyph clusters index the segment's text.
    platform::ShapedRun shaped;
};

// A segment's text shaped into glyph runs, left to right; immutable once made.
struct ShapedSegmentLine {
    std::vector<ShapedSegmentRun> runs;
};

using ShapedSegmentLineRef = std::shared_ptr<const ShapedSegmentLine>;

// Where a painter holds the shaped line of one segment while it paints a row: a line the cache
// keeps, or runs shaped into storage of the slot's own, which the next rows reuse, so that shaping
// a row allocates nothing once rows like it have been painted.
class ShapedSegmentLineSlot {
public:
    const ShapedSegmentLine& line() const { return kept ? *kept : own_; }
    // Lets go of the line; the storage of its runs stays for the next.
    void reset();
    // A run added to the slot's own line, its fields as a new run's, its glyph storage reused.
    ShapedSegmentRun& appendRun();
    ShapedSegmentLine takeLine();

    ShapedSegmentLineRef kept;

private:
    ShapedSegmentLine own_;
    std::vector<ShapedSegmentRun> spare_;
};

struct TerminalContentPainterStorage;
class ColorGlyphPrefetch;

// A pen the cache keeps, with its colour as the raster engine writes it (premultiplied).
struct CachedPen {
    QPen pen;
    uint32_t premultiplied = 0;
    // No pen at all.
    bool none = false;
    // A solid, flat-capped, non-cosmetic pen of one colour: its lines may go straight into pixels.
    bool solidFlat = false;
};

// The colours and pens a run of one attribute set is drawn with.
struct RunStyle {
    // The text's colour, which its glyphs are drawn in, and its premultiplied value.
    QColor foreground;
    uint32_t foregroundPremultiplied = 0;
    // The solid line of a single or double underline, in the underline's colour, `underlineThickness`
    // points wide; a null pen style for other underlines. Kept by the cache for the frame.
    const CachedPen* underlinePen = nullptr;
    double underlineThickness = 0;
};

// The painter's per-view caches, which outlive the painter of one frame: shaped lines of short
// segments, shaped attribute runs by their text and font, the painter's colour and pen objects, the
// fits of single glyphs and fonts at the sizes scaled glyphs need. All are bounded by being emptied
// whole when full. Used on the painting thread only.
//
// A run's shape is kept by its text, its font, the characters on either side of it and where its
// cells start, for text whose shape the characters around it cannot change in other ways; so a
// screen of styled cells is shaped once, not every frame. A run of one such character that the font
// has is not shaped at all: its glyph comes from the font's character map.
//
// Output that keeps coming puts new text on every row in every frame: kept, those runs would only
// grow the cache by a screen's worth a frame. So once the runs kept fill `firstSightRunBytes`, frames
// that follow ones whose runs were mostly new keep a run only when it is seen a second time; until
// then it is shaped into storage the frames share. Frames of runs seen before keep new ones at once
// again.
class CoreGraphicsRenderCache {
public:
    // Longer texts rarely repeat exactly, so they are shaped afresh each time.
    static constexpr size_t cachedLineMaximumLength = 8;
    static constexpr size_t lineCacheLimit = 2048;
    static constexpr size_t colorCacheLimit = 1024;
    static constexpr size_t runCacheLimit = 8192;
    // What the kept runs may hold before runs are kept only at their second sight in frames of new
    // text: the runs of three screens of a 1200 x 800 view of plain text, about 300 KB each; the
    // frame that fills it keeps all of its own, so a fourth fits too.
    static constexpr size_t firstSightRunBytes = size_t(1) << 20;
    // Runs seen once and not kept are remembered by their key's hash in a table of this many places.
    static constexpr size_t seenRunSlots = 4096;
    // Whether frames show mostly new runs is judged over at least this many runs.
    static constexpr size_t runsJudgedTogether = 32;
    static constexpr size_t contextRunCacheLimit = 2048;
    static constexpr size_t penCacheLimit = 1024;
    static constexpr size_t glyphFitCacheLimit = 4096;

    // The kinds of pen the painter draws with.
    enum class PenKind : uint8_t { solidLine, dottedLine, dashedLine, text };

    // Characters that a segment's fonts lack are drawn from fonts of `fallback` (none: they draw the
    // font's missing-glyph shape).
    explicit CoreGraphicsRenderCache(std::shared_ptr<const platform::FontFallbackList> fallback = nullptr);
    ~CoreGraphicsRenderCache();
    CoreGraphicsRenderCache(const CoreGraphicsRenderCache&) = delete;
    CoreGraphicsRenderCache& operator=(const CoreGraphicsRenderCache&) = delete;

    // The segment shaped with its runs' fonts; runs without a font use `normalFont`.
    ShapedSegmentLineRef line(const ViewLineSegment& segment, const FontReference& normalFont);
    // The same into `slot`: a kept line for a short segment or one kept for the frame, else runs
    // shaped into the slot's storage.
    void line(const ViewLineSegment& segment, const FontReference& normalFont, ShapedSegmentLineSlot& slot);
    // Keeps the line of a segment shaped before the frame's rows are painted until endFrame(), so
    // that the rows find it shaped; short segments' lines are kept anyway.
    void keepForFrame(const ViewLineSegment& segment, const FontReference& normalFont, ShapedSegmentLineRef line);
    void endFrame();
    size_t frameLineCount() const { return frameLines_.size(); }
    QColor color(const FrameColor& color);
    // The premultiplied value the raster engine draws color(`color`) with.
    uint32_t premultiplied(const FrameColor& color);
    // A pen of `color`, `thickness` points wide (lines) of one kind. The pens a frame asks for stay
    // where they are until the next frame begins.
    const QPen& pen(const QColor& color, double thickness, PenKind kind) { return cachedPen(color, thickness, kind).pen; }
    const CachedPen& cachedPen(const QColor& color, double thickness, PenKind kind);
    const CachedPen& noPen() const { return noPen_; }
    // Called as a frame's painting begins: what the frames before kept beyond the bounds goes.
    void beginFrame();
    // The kept fit of `glyph` of `font` alone in a cell `columnWidth` columns wide, for the view's
    // normal font and cell metrics; null when none is kept. Kept fits go when the normal font or
    // the metrics change.
    const GlyphSlotFit* keptGlyphFit(const platform::TextFont* font, uint32_t glyph, int64_t columnWidth,
                                     const FontHandle* normalFont, const GlyphFitMetrics& metrics);
    // Keeps a fit for the last keptGlyphFit's normal font and metrics.
    void keepGlyphFit(const platform::TextFontRef& font, uint32_t glyph, int64_t columnWidth, GlyphSlotFit fit);
    // The fits of a shaped run's glyphs as the painter places them, `ordinals` holding each glyph's
    // cell ordinal in its segment and `cells` the cells the run covers: glyph by glyph from the
    // kept fits for a run of one glyph in each of its cells without a placement policy (into
    // `single`), else made for the run (into `whole`, with `glyphs` as its working storage). Returns
    // the one it filled.
    const RunGlyphFits& runGlyphFits(const platform::ShapedRun& shaped, std::span<const int64_t> ordinals,
                                     CellOrdinalRange cells, int64_t columnWidth,
                                     const std::optional<TerminalGlyphPlacementPolicy>& policy,
                                     const FrameFontSet& viewFonts, const GlyphFitMetrics& metrics,
                                     RunGlyphFits& single, RunGlyphFits& whole, std::vector<RunGlyph>& glyphs);
    ScaledFontCache& scaledFonts() { return scaledFonts_; }
    // The coverage of glyphs drawn straight into a raster image's pixels.
    GlyphCoverageCache& glyphCoverage() { return glyphCoverage_; }
    // The pictures of colour glyphs drawn straight into a raster image's pixels.
    DeviceColorGlyphCache& deviceColorGlyphs() { return deviceColorGlyphs_; }
    SolidLineFootprints& solidLineFootprints() { return solidLineFootprints_; }
    // The style of runs of `attributes` whose solid underlines are `underlineThickness` points wide;
    // valid until the next call.
    const RunStyle& runStyle(const std::shared_ptr<const SnapshotTextAttributes>& attributes,
                             double underlineThickness);
    // What the painters of the view's frames keep from row to row and frame to frame, so that a
    // frame's painter allocates nothing for its rows once rows like them have been painted.
    TerminalContentPainterStorage& painterStorage();
    // What makes the images of a frame's new colour glyphs before its rows are painted.
    ColorGlyphPrefetch& colorGlyphPrefetch();
    // The view calls this whenever its colours change.
    void clearColors();

    size_t lineCount() const { return ctLines_.size(); }
    size_t colorCount() const { return cgColors_.size(); }
    size_t runCount() const { return shapedRuns_.size(); }
    // About what the kept runs hold, in bytes.
    size_t runBytes() const { return runBytes_; }
    // Whether this frame keeps a new run only at its second sight.
    bool keepsRunsAtSecondSight() const { return secondSightOnly_; }
    // Runs kept with the whole segment they were shaped in.
    size_t contextRunCount() const { return contextRuns_.size(); }
    const std::shared_ptr<const platform::FontFallbackList>& fallbackList() const { return fallback_; }

    // A cached line's key: the text with its runs (attribute sets compared by value, their fonts by
    // identity) and the normal font it was shaped with.
    struct CTLineCacheKey {
        std::u16string text;
        std::vector<ViewLineRun> runs;
        const FontHandle* normalFont = nullptr;

        bool operator==(const CTLineCacheKey& other) const;
    };
    struct CTLineCacheKeyHash {
        size_t operator()(const CTLineCacheKey& key) const noexcept;
    };

private:
    // A run's glyph runs with their clusters and ranges counted from the run's first unit.
    using RunPieces = std::vector<ShapedSegmentRun>;

    // A kept line of a short segment; null for a longer one.
    ShapedSegmentLineRef keptLine(const ViewLineSegment& segment, const FontReference& normalFont);
    void shape(const ViewLineSegment& segment, const FontReference& normalFont, ShapedSegmentLineSlot& out);
    // Appends the glyph runs of the attribute run `r` of `segment` to `out`.
    void shapeRun(const ViewLineSegment& segment, size_t r, const FontReference& runFont,
                  const platform::TextFontRef& base, std::span<const size_t> cellStarts,
                  ShapedSegmentLineSlot& out);
    // Appends kept pieces as glyph runs of the attribute run `r`, their units moved by `location`.
    void appendKeptPieces(std::span<const ShapedSegmentRun> pieces, size_t r, size_t location,
                          ShapedSegmentLineSlot& out);
    // Shapes the attribute run `r` into the first places of `out`, reusing the runs already there,
    // and returns how many it filled.
    size_t shapeRunAfresh(const ViewLineSegment& segment, size_t r, const FontReference& runFont,
                          const platform::TextFontRef& base, std::span<const size_t> cellStarts,
                          std::vector<ShapedSegmentRun>& out) const;

    std::shared_ptr<const platform::FontFallbackList> fallback_;
    std::unordered_map<std::u16string, RunPieces> shapedRuns_;
    // Runs whose shape the characters around them may change, by their font, their place in the
    // segment, the segment's cell starts and its text; the entry holds the font its key names.
    struct ContextRun {
        FontReference font;
        RunPieces pieces;
    };
    std::unordered_map<std::u16string, ContextRun> contextRuns_;
    // The key of the run being looked up, kept so that a look-up allocates nothing.
    std::u16string runKey_;
    std::vector<size_t> cellStarts_;
    std::vector<ShapedSegmentRun> afreshRuns_;
    size_t runBytes_ = 0;
    // The runs found kept or seen before since the last judgement, and all of them looked up.
    size_t runsSeenBefore_ = 0;
    size_t runsLookedUp_ = 0;
    bool mostlyNewRuns_ = false;
    bool secondSightOnly_ = false;
    // The hashes of keys of runs seen once and not kept, each in the place its low bits name.
    std::vector<size_t> seenRuns_;
    // Whether the run with this key hash was seen before; remembers it when not.
    bool seenBefore(size_t hash);

    struct PenKey {
        QRgb color = 0;
        double thickness = 0;
        PenKind kind = PenKind::solidLine;
        bool operator==(const PenKey&) const = default;
    };
    struct PenKeyHash {
        size_t operator()(const PenKey& key) const noexcept;
    };
    std::unordered_map<PenKey, CachedPen, PenKeyHash> pens_;
    const CachedPen& keptPen(const PenKey& key, const QColor& color);

    struct GlyphFitKey {
        const platform::TextFont* font = nullptr;
        uint32_t glyph = 0;
        int64_t columnWidth = 1;
        bool operator==(const GlyphFitKey&) const = default;
    };
    struct GlyphFitKeyHash {
        size_t operator()(const GlyphFitKey& key) const noexcept;
    };
    struct KeptGlyphFit {
        platform::TextFontRef font; // keeps the key's font alive
        GlyphSlotFit fit;
    };
    std::unordered_map<GlyphFitKey, KeptGlyphFit, GlyphFitKeyHash> glyphFits_;
    // Fits found lately, in front of the map, pointing into its nodes; emptied with it.
    struct RecentGlyphFit {
        GlyphFitKey key;
        const GlyphSlotFit* fit = nullptr;
    };
    std::vector<RecentGlyphFit> recentGlyphFits_;
    void clearGlyphFits();
    const FontHandle* glyphFitsNormalFont_ = nullptr;
    GlyphFitMetrics glyphFitsMetrics_;
    ScaledFontCache scaledFonts_;
    GlyphCoverageCache glyphCoverage_;
    DeviceColorGlyphCache deviceColorGlyphs_;
    SolidLineFootprints solidLineFootprints_;
    std::unordered_map<FrameColor, QColor> cgColors_;
    std::unordered_map<CTLineCacheKey, ShapedSegmentLineRef, CTLineCacheKeyHash> ctLines_;
    std::unordered_map<CTLineCacheKey, ShapedSegmentLineRef, CTLineCacheKeyHash> frameLines_;
    RunStyle runStyle_;
    const CachedPen noPen_{QPen(Qt::NoPen), 0, true, false};
    // Colours and pens drawn lately, in front of the maps: one compare finds a colour or pen that
    // a screen of many colours asks for again and again.
    static constexpr int recentSlotBits = 11;
    static constexpr size_t recentSlots = size_t(1) << recentSlotBits;
    struct RecentColor {
        FrameColor key;
        QColor value;
        uint32_t premultiplied = 0;
        bool used = false;
        // The solid line pen of this colour last asked for, and its width; pens live for the frame.
        const CachedPen* solidPen = nullptr;
        double solidPenThickness = 0;
    };
    struct RecentPen {
        PenKey key;
        const CachedPen* value = nullptr;
    };
    RecentColor& recentColor(const FrameColor& color);
    std::vector<RecentColor> recentColors_;
    std::vector<RecentPen> recentPens_;
    std::unique_ptr<TerminalContentPainterStorage> painterStorage_;
    std::unique_ptr<ColorGlyphPrefetch> colorGlyphPrefetch_;
    // The key of the line being looked up, kept so that a look-up allocates nothing.
    CTLineCacheKey lineKey_;
    ShapedSegmentLineSlot shapingSlot_;
};

} // namespace pallux
