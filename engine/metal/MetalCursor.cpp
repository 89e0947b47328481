/*
 * Turns a frame's cursor into coloured and textured triangles in device pixels, and runs the timer
 * that flips its blink phase. buildCursorDrawData rejects a cursor that does not show, works out
 * its cell and adds the shape; a focused block then gets the covered character through either the
 * geometry or the text path, both clipped to that cell. The blink controller keeps the phase in
 * the shared redraw state, under that state's lock. The state's cursorBlinkWanted has to be set
 * before apply is called, since apply ignores a request that disagrees with it.
 */
#include "engine/metal/MetalCursor.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include <QThread>
#include <QTimer>

#include "engine/frame/GeometryGlyphItems.h"
#include "engine/frame/GlyphSlotFit.h"
#include "engine/frame/PowerlineRenderer.h"
#include "engine/frame/TerminalSnapshot.h"
#include "engine/frame_qt/CaretPainter.h"
#include "engine/frame_qt/TextFontHandle.h"
#include "engine/metal/MetalTerminalRenderer.h"

namespace pallux {

namespace {

using Mode = BufferLine::RenderLineMode;

// Edges rather than sizes, y up, so y0 is the bottom. Texture rectangles use it too, as fractions
// of the atlas side.
struct PixelRect {
    double x0, y0, x1, y1;
};

// Two triangles sharing the diagonal from lower right to upper left, six vertices without indices.
// Nothing is clipped here, so callers pass edges already inside the cell.
void addRect(std::vector<ColorVertex>& out, const PixelRect& r, MetalFloat4 color) {
    const auto v = [&](double x, double y) { out.push_back({{float(x), float(y)}, {}, color}); };
    v(r.x0, r.y0);
    v(r.x1, r.y0);
    v(r.x0, r.y1);
    v(r.x1, r.y0);
    v(r.x1, r.y1);
    v(r.x0, r.y1);
}

// A textured quad clipped to `clip`, its texture coordinates cut in proportion; nothing when the
// two do not overlap.
void addClippedQuad(std::vector<GlyphVertex>& out, const PixelRect& quad, const PixelRect& tex, const PixelRect& clip,
                    MetalFloat4 color) {
    const double x0 = std::max(quad.x0, clip.x0);
    const double x1 = std::min(quad.x1, clip.x1);
    const double y0 = std::max(quad.y0, clip.y0);
    const double y1 = std::min(quad.y1, clip.y1);
    // The negated comparisons also reject a quad with a NaN edge, and an empty quad leaves before
    // the divisions below.
    if (!(x1 > x0) || !(y1 > y0) || !(quad.x1 > quad.x0) || !(quad.y1 > quad.y0))
        return;
    // A quad from 10 to 30 with texture 0.2 to 0.4, clipped at x = 20, starts at 0.2 + 0.2 * 10 /
    // 20 = 0.3, so clipping cuts the picture instead of squeezing it.
    const auto u = [&](double x) { return tex.x0 + (tex.x1 - tex.x0) * (x - quad.x0) / (quad.x1 - quad.x0); };
    const auto t = [&](double y) { return tex.y0 + (tex.y1 - tex.y0) * (y - quad.y0) / (quad.y1 - quad.y0); };
    const auto v = [&](double x, double y) { out.push_back({{float(x), float(y)}, {float(u(x)), float(t(y))}, color}); };
    v(x0, y0);
    v(x1, y0);
    v(x0, y1);
    v(x1, y0);
    v(x1, y1);
    v(x0, y1);
}

// Divides atlas pixels by the side: x 64, width 16 in a side of 512 gives 0.125 to 0.15625. The
// region's y goes with the quad's lower edge. A side of zero counts as 1 to keep the division
// defined.
PixelRect texRect(const GlyphEntry& entry, int64_t side) {
    const double s = double(std::max<int64_t>(side, 1));
    const AtlasRegion& r = entry.region;
    return {double(r.x) / s, double(r.y) / s, double(r.x + r.width) / s, double(r.y + r.height) / s};
}

bool isBlinking(CursorStyle style) {
    return style == CursorStyle::blinkBlock || style == CursorStyle::blinkUnderline || style == CursorStyle::blinkBar;
}

// Halves away from zero.
double roundPx(double value) { return std::round(value); }

// Asks for the glyph at the size of a plain cell and stretches the quad for doubled rows, so the
// cached image does not depend on the row's mode. Without an entry the block stays plain.
void addGeometryGlyph(CursorDrawData& out, const MetalCursorFrame& frame, const SnapshotRenderContext& context,
                      MetalCursorGlyphs& sources, uint32_t codePoint, const PixelRect& cell, double lineScale) {
    const SnapshotCursor& cursor = *frame.cursor;
    const double scale = frame.scale;
    const FontReference& normal = context.fonts.normal();
    // Whole pixels, at least one: two columns of 8.4 points at scale 2 are 33.6, so 34.
    const int64_t widthPx =
        std::max<int64_t>(int64_t(roundPx(double(cursor.columnWidth) * frame.cellWidth * scale)), 1);
    const int64_t heightPx = std::max<int64_t>(int64_t(roundPx(frame.cellHeight * scale)), 1);
    const int thickness = geometryBaseLineThicknessPx(scale, normal ? normal->underlineThickness() : 0);
    const auto entry = sources.customGlyphs.entry(codePoint, widthPx, heightPx, scale, thickness, true);
    if (!entry)
        return;
    const Mode mode = cursor.renderMode;
    const double doubled = mode == Mode::doubledTop || mode == Mode::doubledDown ? 2 : 1;
    // On the top row the double-height quad starts one cell lower, so the clip keeps its upper
    // half: a 40-pixel cell at y0 = 100 gets a quad from 60 to 140 and shows 100 to 140.
    const double bottom = mode == Mode::doubledTop ? cell.y0 - frame.cellHeight * scale : cell.y0;
    const PixelRect quad{cell.x0, bottom, cell.x0 + entry->width * lineScale, bottom + entry->height * doubled};
    addClippedQuad(out.glyphVerticesGray, quad, texRect(*entry, sources.glyphs.atlasSide(GlyphAtlasKind::grayscale)),
                   cell, premultipliedColor(cursor.renderData.textColor));
}

void addTextGlyphs(CursorDrawData& out, const MetalCursorFrame& frame, const SnapshotRenderContext& context,
                   MetalCursorGlyphs& sources, const CaretTextLine& line, const PixelRect& cell, double lineScale,
                   int64_t screenRow) {
    const SnapshotCursor& cursor = *frame.cursor;
    const CaretRenderData& data = cursor.renderData;
    const double scale = frame.scale;
    const FontReference& normal = data.normalFont ? data.normalFont : context.fonts.normal();
    if (!normal)
        return;
    const double yOffset =
        cellBaselineOffset(normal->ascent(), normal->descent(), normal->leading(), frame.cellHeight);
    // The caret's own font sets the slot the glyphs are fitted to, as on the row beneath it.
    GlyphFitMetrics view;
    view.cellSize = FrameSize{frame.cellWidth, frame.cellHeight};
    view.ascent = normal->ascent();
    view.descent = normal->descent();
    view.leading = normal->leading();
    // In points, measured up from the view's bottom: with a height of 480 and cells of 20, screen
    // row 0 starts at 460.
    const double rowBottom = context.viewBounds.height - frame.cellHeight * double(screenRow + 1);
    // Lines of double height show one half of a glyph twice the size: the lower half on the
    // bottom row, the upper half on the top row.
    const Mode mode = cursor.renderMode;
    const double doubled = mode == Mode::doubledTop || mode == Mode::doubledDown ? 2 : 1;
    const double glyphBottom = mode == Mode::doubledTop ? rowBottom - frame.cellHeight : rowBottom;
    const MetalFloat4 textColor = premultipliedColor(data.textColor);

    for (const CaretGlyphRun& run : line.runs) {
        const FontReference& runFont = run.font ? run.font : normal;
        const platform::TextFontRef fittingFont = TextFontHandle::textFont(runFont);
        if (!fittingFont)
            continue;
        // Two fonts go on from here: the one scaled for the device supplies the pixels, while the
        // unscaled one is passed along for fitting.
        const platform::TextFontRef rasterFont = sources.glyphs.scaledFontFor(fittingFont, scale);
        const uint32_t token = sources.glyphs.rasterFontToken(rasterFont);
        // Starts empty for each run and is shared by its glyphs, because it belongs to that run's
        // font.
        std::optional<GlyphMetricsFont> metricsFont;
        for (const platform::ShapedGlyph& glyph : run.glyphs) {
            const auto resolved =
                sources.glyphs.glyphEntry(token, rasterFont, fittingFont, scale, metricsFont, glyph.glyph);
            if (!resolved || !(resolved->entry.width > 0) || !(resolved->entry.height > 0))
                continue;
            const GlyphEntry& entry = resolved->entry;
            const GlyphSlotFit fit = sources.glyphs.glyphSlotFit(
                *resolved, glyph.glyph, cursor.columnWidth, view, rasterFont, fittingFont, scale, metricsFont,
                run.glyphPolicy, false);
            const double sx = fit.scaleX * lineScale;
            const double sy = fit.scaleY * doubled;
            // Every glyph starts at the cell's left edge plus its fit; shaping's x is not used.
            const double positionY = -glyph.y;
            // The column and the fit are in points and take the scale; the bearing is in bitmap
            // pixels and takes only sx. Column 3 of 8.5-point cells at scale 2, no fit offset, sx
            // 1 and bearing 1 gives 51 + 1 = 52.
            const double qx0 = roundPx(scale * lineScale * (double(cursor.visualCol) * frame.cellWidth + fit.dx) +
                                       sx * entry.bearing.x());
            // Only the offsets within the row are doubled, not glyphBottom, which already places
            // the row.
            const double qy0 =
                roundPx(scale * (glyphBottom + doubled * (yOffset + positionY + fit.dy)) + sy * entry.bearing.y());
            const PixelRect quad{qx0, qy0, qx0 + entry.width * sx, qy0 + entry.height * sy};
            const bool color = entry.atlasKind == GlyphAtlasKind::color;
            addClippedQuad(color ? out.glyphVerticesColor : out.glyphVerticesGray, quad,
                           texRect(entry, sources.glyphs.atlasSide(entry.atlasKind)), cell,
                           color ? MetalFloat4{1, 1, 1, 1} : textColor);
        }
    }
}

} // namespace

MetalCursorFrame MetalCursorFrame::of(const TerminalSnapshot& snapshot, const SnapshotRenderContext& context,
                                      double scale, bool blinkOn) {
    MetalCursorFrame frame;
    // Only a pointer is kept, so the frame must not be used once the snapshot's cursor is gone.
    frame.cursor = snapshot.cursor() ? &*snapshot.cursor() : nullptr;
    frame.style = snapshot.cursorStyle();
    frame.cols = snapshot.cols();
    frame.textBlinkVisible = snapshot.style().textBlinkVisible;
    frame.scale = scale;
    frame.cellWidth = context.cellDimension.width;
    frame.cellHeight = context.cellDimension.height;
    frame.yDisp = snapshot.yDisp();
    frame.firstRow = snapshot.firstRow();
    // Inclusive: first row 100 with 24 rows ends at 123. With no rows it falls below firstRow, and
    // the range test then rejects any cursor.
    frame.lastRow = snapshot.firstRow() + snapshot.rowCount() - 1;
    frame.blinkOn = blinkOn;
    return frame;
}

CursorDrawData buildCursorDrawData(const MetalCursorFrame& frame, const SnapshotRenderContext& context,
                                   MetalCursorGlyphs& sources) {
    CursorDrawData out;
    const SnapshotCursor* cursor = frame.cursor;
    if (!cursor || cursor->hidden || cursor->absoluteRow < frame.firstRow || cursor->absoluteRow > frame.lastRow ||
        cursor->visualCol < 0 || cursor->visualCol >= frame.cols)
        return out;
    const bool focused = context.cursorHasFocus;
    // The phase counts only with focus, so the hollow box stays steady.
    if (focused && isBlinking(frame.style) && !frame.blinkOn)
        return out;

    const double scale = frame.scale;
    // Every mode but single doubles the width. Height is not doubled in the cell, as each half of
    // a double-height line is a row of its own.
    const double lineScale = cursor->renderMode == Mode::single ? 1 : 2;
    const int64_t screenRow = cursor->absoluteRow - frame.yDisp;
    PixelRect cell;
    cell.x0 = double(cursor->visualCol) * frame.cellWidth * scale * lineScale;
    cell.x1 = cell.x0 + double(cursor->columnWidth) * frame.cellWidth * scale * lineScale;
    cell.y0 = scale * (context.viewBounds.height - frame.cellHeight * double(screenRow + 1));
    cell.y1 = cell.y0 + frame.cellHeight * scale;
    const CaretRenderData& data = cursor->renderData;
    const MetalFloat4 color = MetalColorSIMDCache::convert(data.cursorColor);

    if (!focused) {
        // 1.5 points, at least one pixel: 3 pixels at scale 2. The side strips stop short of the
        // top and bottom ones, so a translucent colour is not laid twice at the corners.
        const double w = std::max(1.5 * scale, 1.0);
        addRect(out.colorVertices, {cell.x0, cell.y0, cell.x1, cell.y0 + w}, color);
        addRect(out.colorVertices, {cell.x0, cell.y1 - w, cell.x1, cell.y1}, color);
        addRect(out.colorVertices, {cell.x0, cell.y0 + w, cell.x0 + w, cell.y1 - w}, color);
        addRect(out.colorVertices, {cell.x1 - w, cell.y0 + w, cell.x1, cell.y1 - w}, color);
        return out;
    }
    const double t = std::max(2 * scale, 1.0);
    switch (frame.style) {
    case CursorStyle::blinkUnderline:
    case CursorStyle::steadyUnderline:
        addRect(out.colorVertices, {cell.x0, cell.y0, cell.x1, cell.y0 + t}, color);
        return out;
    case CursorStyle::blinkBar:
    case CursorStyle::steadyBar:
        addRect(out.colorVertices, {cell.x0, cell.y0, cell.x0 + t, cell.y1}, color);
        return out;
    // Only the block covers its character, so only it goes on to draw the glyph again.
    case CursorStyle::blinkBlock:
    case CursorStyle::steadyBlock:
        break;
    }
    addRect(out.colorVertices, {cell.x0, cell.y0, cell.x1, cell.y1}, color);

    // The covered cell again, as the caret view types it: a hidden or blinked-out cell becomes a
    // space, which draws nothing.
    CaretRenderData covered = data;
    covered.textBlinkVisible = frame.textBlinkVisible;
    CaretRenderFields fields;
    fields.setText(covered, cursor->renderMode, sources.fallback);
    // Returns even if no geometry image was added; the text path is not tried as a substitute.
    if (data.customBlockGlyphs && fields.powerlineCodePoint) {
        addGeometryGlyph(out, frame, context, sources, *fields.powerlineCodePoint, cell, lineScale);
        return out;
    }
    if (fields.ctline)
        addTextGlyphs(out, frame, context, sources, *fields.ctline, cell, lineScale, screenRow);
    return out;
}

MetalCursorBlinkController::MetalCursorBlinkController(std::shared_ptr<MetalRedrawState> redrawState,
                                                       double interval)
    : redrawState_(std::move(redrawState)), interval_(interval) {
    assert(interval > 0);
}

MetalCursorBlinkController::~MetalCursorBlinkController() {
    lifetime_->store(false);
    // On the timer's own thread it goes with the controller (a tick never destroys the controller);
    // elsewhere its next tick sees the flag and ends it.
    if (timer_ && timer_->thread() == QThread::currentThread())
        delete timer_.data();
}

namespace {

// Copies the callback out under the lock so callers run it unlocked, where it may lock the state
// again. It can be empty, so callers test it first.
std::function<void()> redrawCallback(MetalRedrawState& redraw) {
    return redraw.state.withLock([](MetalRedrawState::State& state) { return state.callback; });
}

} // namespace

void MetalCursorBlinkController::apply(bool shouldBlink) {
    const bool wanted =
        redrawState_->state.withLock([](MetalRedrawState::State& state) { return state.cursorBlinkWanted; });
    // Drops a stale request: a start that arrives after the wish has turned to false must not
    // create a timer.
    if (wanted != shouldBlink)
        return;
    if (!shouldBlink) {
        shutdown();
        return;
    }
    // A running timer keeps its period and phase; repeated starts would otherwise keep pushing the
    // next flip back.
    if (timer_)
        return;
    redrawState_->state.withLock([](MetalRedrawState::State& state) { state.cursorBlinkOn = true; });
    // No parent: the timer outlives the controller until its next tick sees the lifetime flag.
    auto* timer = new QTimer;
    // Seconds to milliseconds: 0.5 becomes 500. At least 1, since a zero-interval QTimer fires on
    // every pass of the event loop.
    timer->setInterval(std::max(1, int(std::lround(interval_ * 1000))));
    // Captures shared copies and never the controller, so a tick after its destruction still reads
    // valid memory.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, lifetime = lifetime_, redraw = redrawState_] {
        if (!lifetime->load()) {
            timer->stop();
            // Deferred, because the timer is still emitting the signal that runs this code.
            timer->deleteLater();
            return;
        }
        redraw->state.withLock([](MetalRedrawState::State& state) { state.cursorBlinkOn = !state.cursorBlinkOn; });
        if (auto callback = redrawCallback(*redraw))
            callback();
    });
    timer->start();
    timer_ = timer;
}

void MetalCursorBlinkController::stopTimer() {
    // Never called from the timer's own tick, so it can go at once.
    delete timer_.data();
    timer_ = nullptr;
}

// Leaves the cursor in its shown phase but asks for no redraw, unlike resetAfterInput.
void MetalCursorBlinkController::shutdown() {
    stopTimer();
    redrawState_->state.withLock([](MetalRedrawState::State& state) { state.cursorBlinkOn = true; });
}

void MetalCursorBlinkController::resetAfterInput() {
    const bool wanted =
        redrawState_->state.withLock([](MetalRedrawState::State& state) { return state.cursorBlinkWanted; });
    if (!wanted)
        return;
    // The old timer has to go first, or apply below would find it and return without starting a
    // new period.
    stopTimer();
    redrawState_->state.withLock([](MetalRedrawState::State& state) { state.cursorBlinkOn = true; });
    if (auto callback = redrawCallback(*redrawState_))
        callback();
    // Reads the wish again, so if the callback just withdrew it, no timer starts.
    apply(true);
}

} // namespace pallux
