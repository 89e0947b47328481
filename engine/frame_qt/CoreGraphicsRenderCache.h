#pragma once

#include <QColor>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/frame/FontHandle.h"
#include "engine/frame/FrameColor.h"
#include "engine/frame/ViewLineInfo.h"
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

// The painter's per-view caches: shaped lines of short segments, shaped attribute runs by their text
// and font, and the painter's colour objects. All are bounded by being emptied whole when full. Used
// on the painting thread only.
//
// A run's shape is kept by its text, its font, the characters on either side of it and where its
// cells start, for text whose shape the characters around it cannot change in other ways; so a
// screen of styled cells is shaped once, not every frame. A run of one such character that the font
// has is not shaped at all: its glyph comes from the font's character map.
class CoreGraphicsRenderCache {
public:
    // Longer texts rarely repeat exactly, so they are shaped afresh each time.
    static constexpr size_t cachedLineMaximumLength = 8;
    static constexpr size_t lineCacheLimit = 2048;
    static constexpr size_t colorCacheLimit = 1024;
    static constexpr size_t runCacheLimit = 8192;

    // Characters that a segment's fonts lack are drawn from fonts of `fallback` (none: they draw the
    // font's missing-glyph shape).
    explicit CoreGraphicsRenderCache(std::shared_ptr<const platform::FontFallbackList> fallback = nullptr);

    // The segment shaped with its runs' fonts; runs without a font use `normalFont`.
    ShapedSegmentLineRef line(const ViewLineSegment& segment, const FontReference& normalFont);
    QColor color(const FrameColor& color);
    // The view calls this whenever its colours change.
    void clearColors();

    size_t lineCount() const { return ctLines_.size(); }
    size_t colorCount() const { return cgColors_.size(); }
    size_t runCount() const { return shapedRuns_.size(); }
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

    ShapedSegmentLineRef shape(const ViewLineSegment& segment, const FontReference& normalFont);
    // Appends the glyph runs of the attribute run `r` of `segment` to `out`.
    void shapeRun(const ViewLineSegment& segment, size_t r, const FontReference& runFont,
                  const platform::TextFontRef& base, std::span<const size_t> cellStarts, ShapedSegmentLine& out);
    void shapeRunAfresh(const ViewLineSegment& segment, size_t r, const FontReference& runFont,
                        const platform::TextFontRef& base, std::span<const size_t> cellStarts,
                        ShapedSegmentLine& out) const;

    std::shared_ptr<const platform::FontFallbackList> fallback_;
    std::unordered_map<std::u16string, RunPieces> shapedRuns_;
    // The key of the run being looked up, kept so that a look-up allocates nothing.
    std::u16string runKey_;
    std::vector<size_t> cellStarts_;
    std::unordered_map<FrameColor, QColor> cgColors_;
    std::unordered_map<CTLineCacheKey, ShapedSegmentLineRef, CTLineCacheKeyHash> ctLines_;
};

} // namespace pallux
