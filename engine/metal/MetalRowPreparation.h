#pragma once

#include <array>
#include <memory>
#include <optional>
#include <unordered_map>

#include "engine/frame/SnapshotPlainRow.h"
#include "engine/frame/SnapshotRenderContext.h"
#include "engine/frame/SnapshotTextBuilder.h"
#include "engine/frame/TerminalSnapshot.h"
#include "engine/metal/GlyphCaches.h"
#include "engine/metal/MetalGlyphStore.h"
#include "engine/metal/MetalPreparedRow.h"
#include "engine/metal/PlainTextFont.h"

namespace pallux {

// The line style an underline's bit set asks for: 9 double, bit 0x100 dotted, any of 0x600
// dashed, any other non-zero value single, 0 none. `engineStyle`, when it names a style, wins.
UnderlineStyle resolveUnderlineStyle(int64_t nsStyle, std::optional<int64_t> engineStyle);
// A strike-through's line from its bit set: dotted for bit 0x100, dashed for any of 0x600, else
// single; doubled when both bits of 9 are set.
std::pair<UnderlineStyle, bool> strikethroughStyle(int64_t bits);

// Rows of plain ASCII made ready for drawing from fixed per-font glyph tables, without shaping.
// Owns the per-font plain verdicts (at most 32 fonts, emptied whole) and the plain-row builder.
class MetalPlainRowPreparer {
public:
    static constexpr size_t maxFonts = 32;

    // The verdict for a font, cached by the font object.
    std::shared_ptr<const PlainTextFont> plainTextFont(const FontReference& font);
    // The plain row of a snapshot row when the context's fonts the row uses are all plain; none
    // sends the row to shaping.
    std::optional<PreparedRow> prepare(const TerminalSnapshot::Row& row, int64_t absoluteRow,
                                       const SnapshotRenderContext& context, SnapshotTextBuilder& builder,
                                       MetalGlyphStore& glyphs, MetalColorSIMDCache& colors, double scale);
    // Turns a plain row into a prepared row with the fonts of its slots.
    PreparedRow preparePlainRow(const PlainRow& plainRow, const std::array<std::shared_ptr<const PlainTextFont>, 4>& fonts,
                                const TerminalSnapshot::Row& row, const SnapshotRenderContext& context,
                                SnapshotTextBuilder& builder, MetalGlyphStore& glyphs, MetalColorSIMDCache& colors,
                                double scale);

    bool plainTextEnabled = true;
    size_t cachedFontCount() const { return verdicts_.size(); }

private:
    std::unordered_map<const FontHandle*, std::pair<FontReference, std::shared_ptr<const PlainTextFont>>> verdicts_;
    SnapshotPlainRowBuilder rows_;
};

} // namespace pallux
