#include "engine/frame_qt/CoreGraphicsRenderCache.h"

#include <algorithm>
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
                                                    const FontReference& normalFont) {
    auto line = std::make_shared<ShapedSegmentLine>();
    line->runs.reserve(segment.runs.size());
    const std::u16string_view text(segment.text);
    // Where each cell's text starts: a cell's glyphs stay its own, whatever the shaper reorders.
    cellStarts_.clear();
    const std::vector<int64_t>& ordinals = segment.utf16ToCellOrdinal;
    for (size_t i = 0; i < ordinals.size() && i < text.size(); ++i)
        if (i == 0 || ordinals[i] != ordinals[i - 1]) cellStarts_.push_back(i);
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
        shapeRun(segment, r, runFont, base, cellStarts_, *line);
    }
    return line;
}

namespace {

// Characters whose shape does not depend on the text around them beyond their neighbours: Latin,
// Greek and Cyrillic letters without combining marks, punctuation, and the ideographs, kana and
// hangul syllables of East Asian text. Marks, joiners, selectors and scripts that join their
// letters are shaped with their whole segment every time.
bool isContextFree(char16_t unit) {
    return (unit >= 0x20 && unit < 0x300) || (unit >= 0x370 && unit < 0x483) || (unit >= 0x48A && unit < 0x530) ||
           (unit >= 0x2010 && unit < 0x2028) || (unit >= 0x3041 && unit < 0x3097) ||
           (unit >= 0x30A1 && unit < 0x30FB) || (unit >= 0x4E00 && unit < 0xA000) ||
           (unit >= 0xAC00 && unit < 0xD7A4);
}

void appendPointer(std::u16string& key, const void* pointer) {
    auto value = uint64_t(reinterpret_cast<uintptr_t>(pointer));
    for (int i = 0; i < 4; ++i, value >>= 16)
        key.push_back(char16_t(value & 0xFFFF));
}

} // namespace

void CoreGraphicsRenderCache::shapeRun(const ViewLineSegment& segment, size_t r, const FontReference& runFont,
                                       const platform::TextFontRef& base, std::span<const size_t> cellStarts,
                                       ShapedSegmentLine& out) {
    const ViewLineRun& run = segment.runs[r];
    const std::u16string_view text(segment.text);
    const auto location = size_t(run.location);
    const auto length = size_t(run.length);
    const std::u16string_view piece = text.substr(location, length);
    const char16_t before = location > 0 ? text[location - 1] : u' ';
    const char16_t after = location + length < text.size() ? text[location + length] : u' ';
    const bool contextFree = isContextFree(before) && isContextFree(after) &&
                             std::all_of(piece.begin(), piece.end(), isContextFree);
    if (!contextFree) return shapeRunAfresh(segment, r, runFont, base, cellStarts, out);

    // One character in one cell, which the font has: its glyph from the character map.
    if (length == 1) {
        if (const uint32_t glyph = base->glyphIndex(char32_t(piece[0]))) {
            ShapedSegmentRun shaped;
            shaped.attributeRun = r;
            shaped.font = runFont;
            shaped.shaped.font = base;
            shaped.shaped.start = location;
            shaped.shaped.length = 1;
            shaped.shaped.glyphs.push_back({glyph, location, 0, 0, base->advance(glyph)});
            out.runs.push_back(std::move(shaped));
            return;
        }
    }

    // The key: the font handle (which keeps the face), the neighbours, the cell starts inside the
    // run (the shaper keeps each cell's glyphs its own) and the text.
    runKey_.clear();
    appendPointer(runKey_, runFont.get());
    runKey_.push_back(before);
    runKey_.push_back(after);
    const auto firstCell = std::lower_bound(cellStarts.begin(), cellStarts.end(), location);
    const auto endCell = std::lower_bound(firstCell, cellStarts.end(), location + length);
    runKey_.push_back(char16_t(endCell - firstCell));
    for (auto it = firstCell; it != endCell; ++it)
        runKey_.push_back(char16_t(*it - location));
    runKey_.append(piece);

    auto found = shapedRuns_.find(runKey_);
    if (found == shapedRuns_.end()) {
        if (shapedRuns_.size() >= runCacheLimit) shapedRuns_.clear();
        ShapedSegmentLine made;
        shapeRunAfresh(segment, r, runFont, base, cellStarts, made);
        for (ShapedSegmentRun& shaped : made.runs) {
            shaped.shaped.start -= location;
            for (platform::ShapedGlyph& glyph : shaped.shaped.glyphs)
                glyph.cluster -= location;
        }
        found = shapedRuns_.emplace(runKey_, std::move(made.runs)).first;
    }
    for (const ShapedSegmentRun& cached : found->second) {
        ShapedSegmentRun& shaped = out.runs.emplace_back(cached);
        shaped.attributeRun = r;
        shaped.shaped.start += location;
        for (platform::ShapedGlyph& glyph : shaped.shaped.glyphs)
            glyph.cluster += location;
    }
}

void CoreGraphicsRenderCache::shapeRunAfresh(const ViewLineSegment& segment, size_t r,
                                             const FontReference& runFont, const platform::TextFontRef& base,
                                             std::span<const size_t> cellStarts, ShapedSegmentLine& out) const {
    const ViewLineRun& run = segment.runs[r];
    const std::u16string_view text(segment.text);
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
        out.runs.push_back(std::move(shaped));
    }
}

QColor CoreGraphicsRenderCache::color(const FrameColor& color) {
    if (auto it = cgColors_.find(color); it != cgColors_.end()) return it->second;
    if (cgColors_.size() >= colorCacheLimit) cgColors_.clear();
    const QColor made = toQColor(color);
    cgColors_.emplace(color, made);
    return made;
}

size_t CoreGraphicsRenderCache::PenKeyHash::operator()(const PenKey& key) const noexcept {
    return size_t(mix(mix(uint64_t(key.color), uint64_t(key.kind)), std::hash<double>()(key.thickness)));
}

const QPen& CoreGraphicsRenderCache::pen(const QColor& color, double thickness, PenKind kind) {
    const PenKey key{color.rgba(), thickness, kind};
    if (auto found = pens_.find(key); found != pens_.end()) return found->second;
    if (pens_.size() >= penCacheLimit) pens_.clear();
    // Qt measures dash patterns in pen widths.
    const double t1 = std::max(1.0, thickness);
    const double dashLength = std::max(2.0, 2 * thickness);
    QPen made;
    switch (kind) {
    case PenKind::dottedLine:
        made = QPen(color, thickness, Qt::CustomDashLine, Qt::RoundCap);
        made.setDashPattern({t1 / thickness, 2 * t1 / thickness});
        made.setDashOffset(0);
        break;
    case PenKind::dashedLine:
        made = QPen(color, thickness, Qt::CustomDashLine, Qt::FlatCap);
        made.setDashPattern({dashLength / thickness, dashLength / thickness});
        made.setDashOffset(0);
        break;
    case PenKind::text:
        made = QPen(color);
        break;
    case PenKind::solidLine:
        made = QPen(color, thickness, Qt::SolidLine, Qt::FlatCap);
        break;
    }
    return pens_.emplace(key, std::move(made)).first->second;
}

size_t CoreGraphicsRenderCache::GlyphFitKeyHash::operator()(const GlyphFitKey& key) const noexcept {
    return size_t(mix(mix(reinterpret_cast<uintptr_t>(key.font), key.glyph), uint64_t(key.columnWidth)));
}

const GlyphSlotFit* CoreGraphicsRenderCache::keptGlyphFit(const platform::TextFont* font, uint32_t glyph,
                                                          int64_t columnWidth, const FontHandle* normalFont,
                                                          const GlyphFitMetrics& metrics) {
    const bool sameMetrics = glyphFitsMetrics_.cellSize == metrics.cellSize &&
                             glyphFitsMetrics_.ascent == metrics.ascent &&
                             glyphFitsMetrics_.descent == metrics.descent &&
                             glyphFitsMetrics_.leading == metrics.leading;
    if (normalFont != glyphFitsNormalFont_ || !sameMetrics) {
        glyphFits_.clear();
        glyphFitsNormalFont_ = normalFont;
        glyphFitsMetrics_ = metrics;
    }
    const auto found = glyphFits_.find(GlyphFitKey{font, glyph, columnWidth});
    return found == glyphFits_.end() ? nullptr : &found->second.fit;
}

void CoreGraphicsRenderCache::keepGlyphFit(const platform::TextFontRef& font, uint32_t glyph, int64_t columnWidth,
                                           GlyphSlotFit fit) {
    if (glyphFits_.size() >= glyphFitCacheLimit) glyphFits_.clear();
    glyphFits_.emplace(GlyphFitKey{font.get(), glyph, columnWidth}, KeptGlyphFit{font, fit});
}

void CoreGraphicsRenderCache::clearColors() {
    cgColors_.clear();
}

} // namespace pallux
