#include "engine/frame_qt/ColorGlyphPrefetch.h"

#include <algorithm>

#include "engine/screen/PackedCell.h"

namespace pallux {

namespace {

// Whether a scalar alone in its cell may be drawn as a picture: not below the general punctuation
// block (the digits, "#", "*", the copyright and registered signs are pictures only with a selector
// or keycap, which makes their cell a cluster), nor box drawing, block elements or braille, nor a
// letter of the East Asian scripts, though the few emoji among the CJK symbols and enclosed letters
// are.
bool scalarMayBePicture(uint32_t scalar) {
    if (scalar < 0x2000) return false;
    if (scalar >= 0x2500 && scalar < 0x25A0) return false;
    if (scalar >= 0x2800 && scalar < 0x2900) return false;
    if (scalar >= 0x2E80 && scalar < 0x3030) return false;
    if (scalar > 0x303D && scalar < 0x3200) return false;
    if (scalar >= 0x3300 && scalar < 0xA000) return false;
    if (scalar >= 0xAC00 && scalar < 0xD7A4) return false;
    if (scalar >= 0xFF00 && scalar < 0xFFF0) return false;
    return true;
}

} // namespace

bool ColorGlyphPrefetch::mayDrawPictures(const TerminalSnapshot::Row& row) {
    for (const PackedCell cell : row.line().cells()) {
        if (cell.kind() == PackedCell::grapheme) return true;
        if (cell.kind() == PackedCell::scalar && scalarMayBePicture(cell.content())) return true;
    }
    for (const auto& [column, characters] : row.resolvedCharacters())
        for (const char32_t scalar : characters)
            if (scalarMayBePicture(uint32_t(scalar))) return true;
    return false;
}

void ColorGlyphPrefetch::collect(const platform::ShapedRun& run) {
    if (!run.font || !run.font->isColorBitmap()) return;
    for (const platform::ShapedGlyph& glyph : run.glyphs) {
        if (!run.font->needsColorGlyphImage(glyph.glyph)) continue;
        const platform::TextFont::ColorGlyphRequest request{run.font.get(), glyph.glyph};
        const bool asked = std::any_of(requests_.begin(), requests_.end(), [&](const auto& r) {
            return r.glyph == request.glyph && r.font == request.font;
        });
        if (asked) continue;
        requests_.push_back(request);
        if (requestFonts_.empty() || requestFonts_.back() != run.font) requestFonts_.push_back(run.font);
    }
}

void ColorGlyphPrefetch::prefetch(const TerminalSnapshot& snapshot, int64_t startRow, int64_t endRow,
                                  const SnapshotRenderContext& context, const FontReference& normalFont,
                                  SnapshotTextBuilder& textBuilder, CoreGraphicsRenderCache& renderCache) {
    if (!enabled) return;
    if (lookedFont_ != normalFont.get() || !(lookedCell_ == context.cellDimension) ||
        looked_.size() >= rowMemoryLimit) {
        looked_.clear();
        lookedFont_ = normalFont.get();
        lookedCell_ = context.cellDimension;
    }
    requests_.clear();
    requestFonts_.clear();
    const auto& rows = snapshot.rows();
    for (int64_t f = std::max(startRow, snapshot.firstRow()); f <= endRow; ++f) {
        const int64_t index = f - snapshot.firstRow();
        if (index >= int64_t(rows.size())) break;
        const TerminalSnapshot::Row* row = rows[size_t(index)].get();
        if (!row) continue;
        const auto [seen, added] = looked_.try_emplace(row, row->revision());
        if (!added && seen->second == row->revision()) continue;
        seen->second = row->revision();
        if (!mayDrawPictures(*row)) continue;
        ++rowsShaped_;
        textBuilder.buildAttributedString(*row, f, context, info_);
        for (const ViewLineSegment& segment : info_.segments) {
            if (segment.text.empty()) continue;
            renderCache.line(segment, normalFont, slot_);
            for (const ShapedSegmentRun& run : slot_.line().runs)
                collect(run.shaped);
            slot_.reset();
        }
    }
    platform::TextFont::makeColorGlyphImages(requests_);
    requests_.clear();
    requestFonts_.clear();
}

} // namespace pallux
