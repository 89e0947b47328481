#pragma once

#include <array>
#include <functional>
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
#include "platform/text/FontFallback.h"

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

// What row preparation draws on besides the row: the renderer's glyphs, colours and shaped runs,
// the fonts that stand in for characters the frame's fonts lack, and the atlas entries of
// geometry-drawn glyphs and the textures of pictures (none: left out).
struct MetalRowServices {
    MetalGlyphStore& glyphs;
    MetalColorSIMDCache& colors;
    ShaperCache& shaper;
    const platform::FontFallbackList* fallback = nullptr;
    std::function<std::optional<GlyphEntry>(uint32_t codePoint, int64_t cellWidthPx, int64_t cellHeightPx,
                                            int64_t scale, int64_t baseThicknessPx, bool antiAlias)>
        customGlyphEntry;
    std::function<uint32_t(const SnapshotImage&)> texture;
};

// One attribute run of a segment, shaped.
struct MetalShapedRun {
    std::shared_ptr<const SnapshotTextAttributes> attributes;
    // Where the run starts in the segment's text, and the segment's cells it covers.
    int64_t utf16Offset = 0;
    CellOrdinalRange sourceCells;
    ShaperRun shaperRun;
};

struct MetalShapedSegment {
    const ViewLineSegment* segment = nullptr;
    std::vector<MetalShapedRun> runs;
};

// Shapes every attribute run of the segments through the shaper cache; a segment none of whose
// runs shapes is left out. Runs under a placement policy are shaped apart from other font objects.
std::vector<MetalShapedSegment> buildShapedSegments(const std::vector<ViewLineSegment>& segments,
                                               const SnapshotRenderContext& context, ShaperCache& shaper,
                                               const platform::FontFallbackList* fallback);

// Turns snapshot rows into prepared rows: rows of plain ASCII in plain fonts from the fonts'
// glyph tables, every other row through its attributed segments, shaping, fallback fonts and the
// slot fits of wide, fallback and policy glyphs.
class MetalRowPreparer {
public:
    // `cellWidth` and `cellHeight` in points; `yOffset` the baseline's height above the cell's
    // bottom edge in points.
    PreparedRow prepareRow(const TerminalSnapshot::Row& row, int64_t absoluteRow, const SnapshotRenderContext& context,
                           double cellWidth, double cellHeight, double yOffset, double scale,
                           MetalRowServices& services);
    // The general path alone.
    PreparedRow prepareShapedRow(const TerminalSnapshot::Row& row, int64_t absoluteRow,
                                 const SnapshotRenderContext& context, double cellWidth, double cellHeight,
                                 double scale, MetalRowServices& services);

    MetalPlainRowPreparer plain;
    SnapshotTextBuilder textBuilder{SnapshotTextBuilder::defaultTrueColorCacheCapacity};
    // Rows that took each path, for the tests and the profile.
    int64_t plainRows = 0;
    int64_t shapedRows = 0;
};

} // namespace pallux
