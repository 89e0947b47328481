#pragma once

#include <QPen>
#include <QPointF>
#include <QTransform>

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
#include "engine/frame_qt/RasterGlyphBlit.h"
#include "engine/frame_qt/TerminalImagePainter.h"
#include "engine/frame_qt/TerminalPainterHost.h"

class QPainter;
class QPen;

namespace pallux {

// One glyph run of a prepared segment with what the painter reads of its attributes.
struct PreparedRun {
    const ShapedSegmentRun* run = nullptr;
    // The segment's attribute run the glyphs belong to.
    const ViewLineRun* source = nullptr;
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
    ShapedSegmentLineSlot line;
    std::vector<PreparedRun> runs;
};

// A straight decoration line waiting to be drawn: the solid lines of neighbouring cells in one
// style, colour and place are drawn as one line once no further cell continues them.
struct PendingDecorationLine {
    enum class Kind : uint8_t { underline, doubleUnderline, strikethrough };
    Kind kind = Kind::underline;
    // Kept by the render cache for the frame: lines of one pen share the object.
    const CachedPen* pen = nullptr;
    // The line's y (for a double underline, the first line's).
    double y = 0;
    double thickness = 0;
    double x0 = 0;
    double x1 = 0;
    // The left edge of the last cell and the width of a cell, which the next cell must touch.
    double lastCellX = 0;
    double cellWidth = 0;
};

// A cell background to fill straight into the image: device pixels and premultiplied colour.
using BackgroundFill = DirectRasterTarget::Fill;

// What a painter keeps from row to row; the render cache holds it across frames.
struct TerminalContentPainterStorage {
    ViewLineInfo info;
    std::vector<PreparedSegment> prepared;
    std::vector<int64_t> glyphOrdinals;
    std::vector<uint32_t> glyphIndexes;
    std::vector<QPointF> glyphPositions;
    std::vector<QPoint> glyphOrigins;
    std::vector<BackgroundFill> backgroundFills;
    std::vector<QPointF> decorationCells;
    std::vector<PendingDecorationLine> pendingLines;
    std::vector<PendingDecorationLine> runLines;
    RunGlyphFits singleFits;
    RunGlyphFits runFits;
    std::vector<RunGlyph> runGlyphs;
    // The pixels the frame's system clip leaves out of the direct target's clip, put back at the end.
    std::vector<uint32_t> leftOutPixels;
    // Whether the last run's fits are `runFits` rather than `singleFits`.
    bool runFitsInUse = false;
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

    // The fits of a run's glyphs: from the render cache, glyph by glyph, for a run of one glyph
    // in each of its cells without a placement policy, else made for the run.
    const RunGlyphFits& fitsOfRun(const PreparedSegment& segment, const PreparedRun& run,
                                  const SnapshotRenderContext& context);
    double underlineThickness() const;
    // The solid decoration lines of a run's cells, one per kind, into `lines`.
    void solidLinesOfRun(const SnapshotTextAttributes& attributes, const CachedPen& underlinePen,
                         std::span<const QPointF> cells, double cellWidth, std::vector<PendingDecorationLine>& lines);
    // Whether a glyph of the run's first cell may reach into the pixels of lines drawn left of it.
    bool firstCellInkMayReachLeft(const PreparedSegment& segment, const PreparedRun& run, double cellLeft,
                                  double bandTop, double bandBottom) const;
    void drawPendingLines(QPainter& painter);
    // Curly, dotted and dashed underlines, one cell at a time.
    void drawPatternedUnderline(const SnapshotTextAttributes& attributes, std::span<const QPointF> glyphPositions,
                                double cellWidth, QPainter& painter);
    void drawLine(QPainter& painter, const PendingDecorationLine& line);
    // The whole device pixels of the first `count` positions, into the glyph origins' storage; false
    // when one does not lie on one.
    bool wholeDeviceOrigins(std::span<const QPointF> positions, size_t count);
    // The run's glyphs blended straight into the target's pixels in `color` (premultiplied); false,
    // with nothing drawn, when a glyph does not lie on a whole device pixel.
    bool blitGlyphs(const platform::TextFontRef& font, std::span<const uint32_t> glyphs,
                    std::span<const QPointF> positions, const RunGlyphFits& fits, uint32_t color);
    // The run's colour glyphs (of a colour bitmap font) blended straight into the target's pixels
    // from their pictures at the device size; false, with nothing drawn, when a glyph does not lie
    // on a whole device pixel or its picture is too large to keep.
    bool blitColorGlyphs(const platform::TextFontRef& font, std::span<const uint32_t> glyphs,
                         std::span<const QPointF> positions, const RunGlyphFits& fits);
    // The anti-aliasing the painter is to draw with next, and the painter made to have it: only
    // painter draws need the hint, so a row drawn straight into the image leaves it alone.
    void setAntialiasing(QPainter& painter, bool on);
    void syncAntialiasing(QPainter& painter);

    const TerminalPainterHost& host_;
    SnapshotTextBuilder& textBuilder_;
    CoreGraphicsRenderCache& renderCache_;
    // What a row needs while it is painted; the render cache keeps it across frames.
    TerminalContentPainterStorage& storage_;
    // Whether the row's glyphs are drawn under a transform of its own (double-size rows).
    bool transformedRow_ = false;
    // The row's transform to device pixels and back, read once per row for the pixel snapping.
    QTransform toDevice_;
    QTransform fromDevice_;
    bool snaps_ = false;
    // The painter's pen and anti-aliasing while a row's glyphs are drawn, so that they change
    // only where they differ: each change costs the raster engine work beyond the change itself.
    bool antialiased_ = false;
    bool wantAntialiased_ = false;
    bool callerAntialiased_ = false;
    double underlineThickness_ = 0;
    // Read when a draw starts.
    FrameSize cell_;
    GlyphFitMetrics fitMetrics_;
    double baselineOffset_ = 0;
    double scale_ = 1;
    // The image under the painter when its pixels are written directly, for the frame's draw.
    std::optional<DirectRasterTarget> direct_;
    // The painter is clipped to the dirty rectangle (its state saved) before anything is drawn
    // through it; when fills and glyphs go straight into the image, only once something is, as
    // saving the painter's state and clipping allocate.
    void clipPainter(QPainter& painter);
    QRectF dirty_;
    bool painterClipped_ = false;
    // The frame's clear of the image: the device pixels it covers, its colour, and the first row
    // not yet cleared. Nothing is written at or below that row before it is cleared, unless the
    // row's backgrounds replace every pixel of it.
    void clearTo(int deviceRowEnd);
    void flushClear();
    QRect clearArea_;
    uint32_t clearColor_ = 0;
    int clearedTo_ = 0;
    bool clearPending_ = false;
    // Kitty placements, placeholder cells and picture strips (TerminalImagePainter.cpp).
    TerminalImagePainter images_;
};

} // namespace pallux
