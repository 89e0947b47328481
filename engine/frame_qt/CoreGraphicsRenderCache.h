#pragma once

#include <QColor>

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The painter's per-view caches: shaped lines of short segments, and the painter's colour objects.
// Both are bounded by being emptied whole when full. Used on the painting thread only.
class CoreGraphicsRenderCache {
public:
    // Longer texts rarely repeat exactly, so they are shaped afresh each time.
    static constexpr size_t cachedLineMaximumLength = 8;
    static constexpr size_t lineCacheLimit = 2048;
    static constexpr size_t colorCacheLimit = 1024;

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
    ShapedSegmentLineRef shape(const ViewLineSegment& segment, const FontReference& normalFont) const;

    std::shared_ptr<const platform::FontFallbackList> fallback_;
    std::unordered_map<FrameColor, QColor> cgColors_;
    std::unordered_map<CTLineCacheKey, ShapedSegmentLineRef, CTLineCacheKeyHash> ctLines_;
};

} // namespace pallux
