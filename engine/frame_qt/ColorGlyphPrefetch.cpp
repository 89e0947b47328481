#include "engine/frame_qt/ColorGlyphPrefetch.h"

#include <algorithm>
#include <span>

#include "engine/screen/CellArena.h"
#include "engine/screen/PackedCell.h"
#include "platform/unicode/EmojiProperties.h"

namespace pallux {

namespace {

// Whether a cell holding these scalars may be drawn from a colour font: some of them are emoji,
// by default pictures or pictures with a selector, or text that only a colour font may have. The
// digits, "#" and "*" count only in a cluster (a keycap).
bool scalarsMayBePicture(std::span<const uint32_t> scalars) {
    for (const uint32_t scalar : scalars)
        if ((scalar >= 0x80 || scalars.size() > 1) && platform::Emoji::hasEmoji(char32_t(scalar))) return true;
    return false;
}

} // namespace

bool ColorGlyphPrefetch::mayDrawPictures(const TerminalSnapshot::Row& row) {
    const CellArena* arena = row.line().arena().get();
    for (const PackedCell cell : row.line().cells()) {
        if (cell.kind() == PackedCell::scalar) {
            const uint32_t scalar = cell.content();
            if (scalarsMayBePicture(std::span(&scalar, 1))) return true;
        } else if (cell.kind() == PackedCell::grapheme) {
            const CellArena::Scalars* scalars = arena ? arena->grapheme(cell.content()) : nullptr;
            if (!scalars || scalarsMayBePicture(*scalars)) return true;
        }
    }
    for (const auto& [column, characters] : row.resolvedCharacters())
        for (const char32_t scalar : characters) {
            const auto value = uint32_t(scalar);
            if (scalarsMayBePicture(std::span(&value, 1))) return true;
        }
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
