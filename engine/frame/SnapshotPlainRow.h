#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/frame/CellColorMapping.h"
#include "engine/frame/FrameColor.h"
#include "engine/frame/SnapshotRenderContext.h"
#include "engine/frame/SnapshotTextBuilder.h"
#include "engine/frame/TerminalSnapshot.h"
#include "engine/screen/Attribute.h"

namespace pallux {

// The columns of the highlighted link on a row, for the hover modes.
std::optional<ColumnRange> linkHoverRange(int64_t absoluteRow, const SnapshotRenderContext& context);
// Whether a cell covering the columns [lower, upper) shows as a highlighted link in the context's
// mode; `hoverRange` is the row's linkHoverRange.
bool cellShowsLink(PackedCell cell, int64_t lower, int64_t upper, const std::optional<ColumnRange>& hoverRange,
                   const SnapshotRenderContext& context);

// An underline of a plain run. `nsStyle` is the line pattern as a bit set: 1 single, 9 double,
// 0x101 single dotted, 0x201 single dashed; `style` the engine's style (never none).
struct PlainUnderline {
    PlainColor color = PlainColor::color({});
    int64_t nsStyle = 1;
    UnderlineStyle style = UnderlineStyle::single;
};

// How a plain run looks, fully resolved.
struct PlainRunStyle {
    // 0 normal, 1 bold, 2 italic, 3 bold-italic: the context's four fonts.
    int64_t fontIndex = 0;
    // The text colour after dim and minimum contrast.
    PlainColor foreground = PlainColor::color({});
    // The foreground after dim, before contrast.
    PlainColor shapeColor = PlainColor::color({});
    // The cell background as drawn (translucent alpha applied).
    PlainColor background = PlainColor::color({});
    bool explicitBackground = false;
    std::optional<FrameColor> selectionBackground;
    std::optional<PlainUnderline> underline;
    std::optional<PlainColor> strikethrough;
};

struct PlainRun {
    int64_t start = 0;
    // One past the last column.
    int64_t end = 0;
    PlainRunStyle style;
};

// A row of single-width printable ASCII: one character code per column (0x20 ... 0x7E) and runs
// covering the columns left to right without gaps.
struct PlainRow {
    std::vector<uint8_t> bytes;
    std::vector<PlainRun> runs;
};

// The GPU renderer's fast path for rows of plain ASCII: per-column codes and resolved run styles
// instead of attributed text, so glyphs come straight from a font's character table. Colours are
// resolved through the renderer's text builder and its caches.
class SnapshotPlainRowBuilder {
public:
    // None for a row that needs more: a bidi layout, or a cell that is wide, a cluster, or a
    // scalar other than NUL and U+0020 ... U+007E.
    std::optional<PlainRow> plainRow(SnapshotTextBuilder& builder, const TerminalSnapshot::Row& row,
                                     int64_t absoluteRow, const SnapshotRenderContext& context);
    // The run style of a cell attribute, before the selection and hidden overlays.
    PlainRunStyle plainStyle(SnapshotTextBuilder& builder, const Attribute& attribute, bool withUrl,
                             const SnapshotRenderContext& context);
    // Whether two styles draw alike (runs that differ only in equal fonts or equal colours merge).
    static bool sameAttributes(SnapshotTextBuilder& builder, const PlainRunStyle& a, const PlainRunStyle& b,
                               const SnapshotRenderContext& context);

private:
    uint64_t invertedColorsContextID_ = UINT64_MAX;
    FrameColor invertedForeground_;
    FrameColor invertedBackground_;
};

} // namespace pallux
