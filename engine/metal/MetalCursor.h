#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <QPointer>
#include <QTimer>

#include "engine/emulation/CursorStyle.h"
#include "engine/frame/SnapshotCursor.h"
#include "engine/frame/SnapshotRenderContext.h"
#include "engine/metal/MetalCustomGlyphs.h"
#include "engine/metal/MetalGlyphStore.h"
#include "engine/metal/MetalRecords.h"

namespace platform {
class FontFallbackList;
}

namespace pallux {

struct MetalRedrawState;
class TerminalSnapshot;

// The cursor's triangles: its shape, and for a block the covered glyph again in the cursor's text
// colour, from either atlas.
struct CursorDrawData {
    std::vector<ColorVertex> colorVertices;
    std::vector<GlyphVertex> glyphVerticesGray;
    std::vector<GlyphVertex> glyphVerticesColor;

    bool empty() const { return colorVertices.empty() && glyphVerticesGray.empty() && glyphVerticesColor.empty(); }
};

// What the cursor is drawn from: the frame's cursor and where the view stands. Cell sizes are
// points, `scale` device pixels per point; rows are absolute buffer rows.
struct MetalCursorFrame {
    const SnapshotCursor* cursor = nullptr;
    CursorStyle style = CursorStyle::blinkBlock;
    int64_t cols = 0;
    bool textBlinkVisible = true;
    double scale = 1;
    double cellWidth = 0;
    double cellHeight = 0;
    int64_t yDisp = 0;
    int64_t firstRow = 0;
    int64_t lastRow = 0;
    // The blink phase in which a blinking cursor shows.
    bool blinkOn = true;

    // The snapshot's cursor over the context's cell size and the snapshot's visible rows.
    static MetalCursorFrame of(const TerminalSnapshot& snapshot, const SnapshotRenderContext& context, double scale,
                               bool blinkOn);
};

// The renderer's glyph sources the cursor draws the covered character with.
struct MetalCursorGlyphs {
    MetalGlyphStore& glyphs;
    MetalCustomGlyphCache& customGlyphs;
    const platform::FontFallbackList* fallback = nullptr;
};

// The cursor in pixels, origin at the view's bottom-left: nothing for a hidden cursor, one outside
// the frame's rows or columns, or a focused blinking one in its off phase; a hollow box while the
// view has no focus; otherwise the style's shape, and over a block the covered glyph clipped to
// the cell. On rows of double width or height that glyph is drawn at the row's doubled size, as
// the row draws it, and the clip keeps the half the row shows.
CursorDrawData buildCursorDrawData(const MetalCursorFrame& frame, const SnapshotRenderContext& context,
                                   MetalCursorGlyphs& sources);

// Flips the blink phase of a renderer's redraw state every `interval` seconds while the cursor is
// meant to blink, and asks for a redraw at each flip. Main thread only. The timer holds the
// lifetime flag and the redraw state but not the controller: after the controller is gone it
// stops and deletes itself at its next tick.
class MetalCursorBlinkController {
public:
    MetalCursorBlinkController(std::shared_ptr<MetalRedrawState> redrawState, double interval);
    ~MetalCursorBlinkController();
    MetalCursorBlinkController(const MetalCursorBlinkController&) = delete;
    MetalCursorBlinkController& operator=(const MetalCursorBlinkController&) = delete;

    // Starts or stops blinking; ignored when the redraw state's wish has changed since.
    void apply(bool shouldBlink);
    // Stops blinking and shows the cursor.
    void shutdown();
    // After typing: shows the cursor at once and starts a full period, when blinking.
    void resetAfterInput();

    bool isBlinking() const { return timer_ != nullptr; }
    QTimer* timer() const { return timer_; }
    double interval() const { return interval_; }

private:
    void stopTimer();

    std::shared_ptr<MetalRedrawState> redrawState_;
    double interval_;
    std::shared_ptr<std::atomic<bool>> lifetime_ = std::make_shared<std::atomic<bool>>(true);
    QPointer<QTimer> timer_;
};

} // namespace pallux
