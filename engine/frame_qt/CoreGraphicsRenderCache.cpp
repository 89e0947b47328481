#include "engine/frame_qt/CoreGraphicsRenderCache.h"

#include <functional>

#include "engine/frame_qt/GeometryGlyphPainter.h"
#include "engine/frame_qt/TextFontHandle.h"

namespace pallux {

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
    return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

} // namespace

bool CoreGraphicsRenderCache::CTLineCacheKey::operator==(const CTLineCacheKey& other) const {
    if (text != other.text || normalFont != other.normalFont || runs.size() != other.runs.size())
        return false;
    for (size_t i = 0; i < runs.size(); ++i) {
        const ViewLineRun& a = runs[i];
        const ViewLineRun& b = other.runs[i];
        if (a.location != b.location || a.length != b.length) return false;
        if (a.attributes == b.attributes) continue;
        if (!a.attributes || !b.attributes || !(*a.attributes == *b.attributes)) return false;
    }
    return true;
}

size_t CoreGraphicsRenderCache::CTLineCacheKeyHash::operator()(const CTLineCacheKey& key) const noexcept {
    uint64_t h = std::hash<std::u16string>()(key.text);
    for (const ViewLineRun& run : key.runs) {
        h = mix(h, uint64_t(run.length));
        if (run.attributes) {
            h = mix(h, reinterpret_cast<uintptr_t>(run.attributes->font.get()));
            h = mix(h, run.attributes->foregroundColor.hash());
        }
    }
    return size_t(h);
}

CoreGraphicsRenderCache::CoreGraphicsRenderCache(std::shared_ptr<const platform::FontFallbackList> fallback)
    : fallback_(std::move(fallback)) {}

ShapedSegmentLineRef CoreGraphicsRenderCache::line(const ViewLineSegment& segment,
                                                   const FontReference& normalFont) {
    if (segment.text.size() > cachedLineMaximumLength) return shape(segment, normalFont);

    // The runs' attribute sets compare their fonts by identity, so the same short text drawn with
    // another host font gets a line of its own.
    CTLineCacheKey key{segment.text, segment.runs, normalFont.get()};
    if (auto it = ctLines_.find(key); it != ctLines_.end()) return it->second;
    if (ctLines_.size() >= lineCacheLimit) ctLines_.clear();
    ShapedSegmentLineRef made = shape(segment, normalFont);
    ctLines_.emplace(std::move(key), made);
    return made;
}

ShapedSegmentLineRef CoreGraphicsRenderCache::shape(const ViewLineSegment& segment,
                                                    const FontReference& normalFont) const {
    auto line = std::make_shared<ShapedSegmentLine>();
    const std::u16string_view text(segment.text);
    // Where each cell's text starts: a cell's glyphs stay its own, whatever the shaper reorders.
    std::vector<size_t> cellStarts;
    const std::vector<int64_t>& ordinals = segment.utf16ToCellOrdinal;
    for (size_t i = 0; i < ordinals.size() && i < text.size(); ++i)
        if (i == 0 || ordinals[i] != ordinals[i - 1]) cellStarts.push_back(i);
    for (size_t r = 0; r < segment.runs.size(); ++r) {
        const ViewLineRun& run = segment.runs[r];
        if (run.length <= 0 || run.location < 0 || size_t(run.location + run.length) > text.size()) continue;
        FontReference runFont = run.attributes && run.attributes->font ? run.attributes->font : normalFont;
        platform::TextFontRef base = TextFontHandle::textFont(runFont);
        if (!base) {
            runFont = normalFont;
            base = TextFontHandle::textFont(normalFont);
        }
        if (!base) {
            // No font to shape with: the run keeps its cells, without glyphs, so its background
            // and decorations are still drawn.
            ShapedSegmentRun unshaped;
            unshaped.attributeRun = r;
            unshaped.font = runFont;
            unshaped.shaped.start = size_t(run.location);
            unshaped.shaped.length = size_t(run.length);
            line->runs.push_back(std::move(unshaped));
            continue;
        }
        const std::u16string_view piece = text.substr(size_t(run.location), size_t(run.length));
        for (const platform::FontPiece& p : platform::splitByFontCoverage(piece, base, fallback_.get())) {
            ShapedSegmentRun shaped;
            shaped.attributeRun = r;
            shaped.isFallback = p.isFallback;
            shaped.font = p.isFallback ? TextFontHandle::make(p.font) : runFont;
            // The whole segment is the shaper's context; clusters index the segment's text.
            shaped.shaped =
                platform::shapeRunInUnits(p.font, text, size_t(run.location) + p.start, p.length, cellStarts);
            shaped.shaped.isFallback = p.isFallback;
            line->runs.push_back(std::move(shaped));
        }
    }
    return line;
}

QColor CoreGraphicsRenderCache::color(const FrameColor& color) {
    if (auto it = cgColors_.find(color); it != cgColors_.end()) return it->second;
    if (cgColors_.size() >= colorCacheLimit) cgColors_.clear();
    const QColor made = toQColor(color);
    cgColors_.emplace(color, made);
    return made;
}

void CoreGraphicsRenderCache::clearColors() {
    cgColors_.clear();
}

} // namespace pallux
