#pragma once

#include <QPointF>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/frame/FrameGeometry.h"
#include "engine/frame/GlyphSlotFit.h"
#include "engine/frame/SnapshotRenderContext.h"
#include "engine/frame/SnapshotTextAttributes.h"
#include "engine/frame/SnapshotTextBuilder.h"
#include "engine/frame/TerminalSnapshot.h"
#include "engine/frame/ViewLineInfo.h"
#include "engine/frame_qt/CoreGraphicsRenderCache.h"
#include "engine/frame_qt/TerminalImagePainter.h"
#include "engine/frame_qt/TerminalPainterHost.h"

class QPainter;
class QPen;

namespace pallux {

// One glyph run of a prepared segment with what the painter reads of its attributes.
struct PreparedRun {
    const ShapedSegmentRun* run = nullptr;
    FontReference font;
    std::optional<FrameColor> foregroundColor;
    // The selection fill of a selected run, else the cell background.
    std::optional<FrameColor> backgroundColor;
    bool hasExplicitBackground = false;
    std::optional<TerminalGlyphPlacementPolicy> glyphPolicy;
    bool hasDecorations = false;
    // The cell ordinals of the segment that the run covers.
    CellOrdinalRange sourceCells;
    const SnapshotTextAttributes* attributes = nullptr;
};

// A segment with its shaped line and the line's runs in order.
struct PreparedSegment {
    const ViewLineSegment* segment = nullptr;
    ShapedSegmentLineRef line;
    std::vector<PreparedRun> runs;
};

// Paints the rows of a snapshot that a dirty rectangle touches, into any QPainter (a widget's or an
// image's), in the view's coordinates: points, y down, screen line L from y = cellH x L. Per row,
// in this order: cell backgrounds (selection included), the cells drawn by geometry, then each
// run's glyphs followed by its underlines and strike-throughs. The caret is drawn elsewhere.
class TerminalContentPainter {
public:
    TerminalContentPainter(const TerminalPainterHost& host, SnapshotTextBuilder& textBuilder,
                           CoreGraphicsRenderCache& renderCache);

    // The view's draw of a dirty rectangle: with the snapshot's drawing context, or one made from
    // the host's view state when the snapshot has none. Nothing is painted without a cell size.
    void drawTerminalContents(QPainter& painter, const FrameRect& dirtyRect, TerminalSnapshot& snapshot);
    // The row painter proper.
    void paintRows(QPainter& painter, const TerminalSnapshot& snapshot, const SnapshotRenderContext& context,
                   const FrameRect& dirtyRect);

    // Underlines and strike-throughs of a run, one cell at each position (the cell's left edge on
    // the baseline), each cell `cellWidth` points wide.
    void drawRunAttributes(const SnapshotTextAttributes& attributes, std::span<const QPointF> glyphPositions,
                           double cellWidth, QPainter& painter);

    // The height of the baseline above a cell's bottom edge for the normal font's metrics.
    static double baselineOffset(double ascent, double descent, double leading, double cellHeight);

private:
    void paintRow(QPainter& painter, const TerminalSnapshot::Row& row, int64_t absoluteRow, double lineTop,
                  const SnapshotRenderContext& context, const FrameRect& dirtyRect);
    void paintRun(QPainter& painter, const PreparedSegment& segment, const PreparedRun& run, double lineTop,
                  const SnapshotRenderContext& context);

    // The fits of a run's glyphs: from the render cache for a run of one glyph in one cell
    // without a placement policy, else made for the run.
    const RunGlyphFits& fitsOfRun(const PreparedSegment& segment, const PreparedRun& run,
                                  const SnapshotRenderContext& context);
    // The pen of a single or double underline of `attributes`; null for other decorations.
    const QPen* solidUnderlinePen(const SnapshotTextAttributes& attributes);
    double underlineThickness() const;

    const TerminalPainterHost& host_;
    SnapshotTextBuilder& textBuilder_;
    CoreGraphicsRenderCache& renderCache_;
    // What a row needs while it is painted, kept from row to row of a draw, so that only the
    // first rows of a draw allocate for them; what lasts across frames is in the render cache.
    std::vector<PreparedSegment> prepared_;
    std::vector<int64_t> glyphOrdinals_;
    std::vector<uint32_t> glyphIndexes_;
    std::vector<QPointF> glyphPositions_;
    std::vector<QPointF> decorationCells_;
    RunGlyphFits singleFits_;
    RunGlyphFits runFits_;
    // Whether the row's glyphs are drawn under a transform of its own (double-size rows).
    bool transformedRow_ = false;
    // Read when a draw starts.
    FrameSize cell_;
    GlyphFitMetrics fitMetrics_;
    double baselineOffset_ = 0;
    double scale_ = 1;
    // Kitty placements, placeholder cells and picture strips (TerminalImagePainter.cpp).
    TerminalImagePainter images_;
};

} // namespace pallux
