#pragma once

#include <QRectF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalValueTypes.h"
#include "engine/frame/FrameDriverSignal.h"
#include "engine/frame/FramePreparation.h"
#include "engine/frame/FrameViewState.h"
#include "engine/frame/SnapshotCursor.h"
#include "engine/frame/TerminalRenderOwner.h"
#include "engine/view/TerminalViewTextBlink.h"
#include "engine/view/TerminalViewTimer.h"

namespace pallux {

// The terminal view's end of the frame pipeline: it turns the frame driver's ticks into prepared
// frames, applies what a frame reports (grid size, changed rows, the scroller, blinking rows),
// places the caret and asks for the repaint of what changed; it keeps the viewport (where the view
// shows the buffer, whether the user scrolled back), the life of a program's progress report and
// the blinking of text. The view owns one, calls it from the driver's callbacks and its own
// events, and lends it the terminal, the render owner, the widgets it draws through and its timers
// through `Host`. Main thread only.
class TerminalViewFrameClient {
public:
    class Host {
    public:
        virtual ~Host() = default;
        // The terminal shown; none before the view made it. The client takes its lock for short
        // sections and never calls the host while holding it, except where a member says so.
        virtual Terminal* terminal() = 0;
        virtual TerminalRenderOwner& renderOwner() = 0;
        virtual FrameDriverSignal& frameSignal() = 0;
        // The view's geometry, fonts and colours as a frame reads them now.
        virtual FrameViewState frameViewState() = 0;
        // The cell in points; none until the font is measured.
        virtual std::optional<FrameSize> cellDimension() = 0;
        // Whether the view is shown and not shutting down.
        virtual bool showsFrames() = 0;
        // Whether the view is still open (not shutting down or shut down).
        virtual bool isActive() = 0;

        // ---- Repaints: a region in the view's coordinates (origin top left, y down), or all of it.
        virtual void repaint(const FrameRect& region) = 0;
        virtual void repaintAll() = 0;
        // A frame was drawn (an overlay that shows frame statistics follows it).
        virtual void frameDrawn() {}
        // Hands the view state to a running render loop and wakes it; false without one, and the
        // tick then prepares the frame itself.
        virtual bool signalRenderLoop(const FrameViewState&) { return false; }
        // Shows a frame prepared for the GPU renderer: drawn now on a surface that needs a draw
        // call, else asked of the surface's own paint.
        virtual void displayMetalFrame() {}

        // ---- The caret
        virtual void hideCaret() = 0;
        // Shows the caret over `cursor`'s cell at `frame` (view points), or hides it when the
        // cursor is hidden.
        virtual void placeCaret(const SnapshotCursor& cursor, const QRectF& frame) = 0;
        // The program changed the caret's style.
        virtual void setCaretStyle(CursorStyle style) = 0;

        // ---- The view's delegate
        virtual void sizeChanged(int64_t cols, int64_t rows) = 0;
        virtual void rangeChanged(int64_t start, int64_t end) = 0;
        virtual void scrolled(double position) = 0;

        // ---- What the terminal's callbacks left on the parse thread (each taken and cleared).
        // The terminal scrolled its content since the last frame.
        virtual bool takeScrolledDirty() = 0;
        // Where synchronized output ended, and the caret style a program set.
        struct PendingViewUpdates {
            std::optional<double> syncEndScrollPosition;
            std::optional<CursorStyle> cursorStyle;
        };
        virtual PendingViewUpdates takePendingViewUpdates() = 0;

        // ---- The scroller widget
        virtual void applyScrollerState(const ScrollerState& state) = 0;
        // The viewport moved by a scroll of the view's own: the overlay scroller shows for a while.
        virtual void viewportScrolled() = 0;
        // Bytes for the program (the page keys on the alternate screen).
        virtual void send(std::span<const uint8_t> data) = 0;

        // ---- The progress bar widget
        virtual void showProgress(ProgressReportState state, std::optional<uint8_t> progress) = 0;
        virtual void hideProgress() = 0;
        // What the view tells its own host: the report shown now, or none once the shown one ended.
        virtual void progressChanged(const std::optional<ProgressReport>& report) = 0;
        // Calls `fire` once after `milliseconds`, until the handle goes.
        virtual std::unique_ptr<TerminalViewTimer> startProgressTimer(int milliseconds, std::function<void()> fire) = 0;
    };

    // How long a progress report stays without a new one, in seconds.
    static constexpr double defaultProgressReportTimeout = 15;

    explicit TerminalViewFrameClient(Host& host);
    ~TerminalViewFrameClient();
    TerminalViewFrameClient(const TerminalViewFrameClient&) = delete;
    TerminalViewFrameClient& operator=(const TerminalViewFrameClient&) = delete;

    // ---- Frames
    // Publishes a redraw.
    void requestRedraw();
    // A scroller refresh with the next frame.
    void requestScrollerUpdate();
    // The frame driver's tick: prepares a frame, applies its side effects, places the caret and
    // asks for the repaint of the frame's region.
    void frameTick();
    // Places the caret from a fresh snapshot, between frames.
    void updateCursorPosition();
    // Runs before a frame when the signal carried the view-update event.
    void applyPendingViewUpdates();
    // The selection the last frame reported.
    const SnapshotSelectionState& accessibilitySelection() const { return accessibilitySelection_; }

    // ---- The viewport. Each takes the terminal lock: not with it held.
    double scrollPosition();
    double scrollThumbsize();
    bool canScroll();
    void scrollToPosition(double position);
    void scrollToRow(int64_t row, bool notifyAccessibility);
    void scrollUp(int64_t lines);
    void scrollDown(int64_t lines);
    // A screen up or down; on the alternate screen the Page Up or Page Down key for the program.
    void pageUp();
    void pageDown();
    // Scrolls so that the cursor row shows, unless synchronized output holds the screen.
    void ensureCaretIsVisible();
    // The normal buffer's scrollback, also while the alternate screen shows: a new length (none for
    // no scrollback), or the history dropped with the screen kept.
    void changeScrollback(std::optional<int64_t> lines);
    void clearScrollback();
    // Whether the view was scrolled back from the bottom; new output leaves it where it is then.
    bool userScrolling() const { return userScrolling_; }

    // ---- Progress reports: shown until removed, replaced, or none came for the timeout.
    void progressReported(const ProgressReport& report);
    const std::optional<double>& progressReportTimeout() const { return progressReportTimeout_; }
    void setProgressReportTimeout(std::optional<double> seconds);
    bool progressShown() const { return progressShown_; }
    // Starts the timeout again (none while the timeout is none).
    void resetProgressReportTimer();
    void clearProgressReport();
    // The running timeout, or null.
    TerminalViewTimer* progressTimer() const { return progressTimer_.get(); }

    // ---- Blinking text
    TerminalViewTextBlink& textBlink() { return *textBlink_; }

    // What a frame drawn elsewhere (on the render thread) leaves for the main thread.
    void applyFrameSideEffects(const MainFrameEffects& effects);

private:
    class BlinkHost;

    void updateCursorPosition(const std::optional<SnapshotCursor>& cursor, int64_t rowCount);
    void submitFrameDraw(const PreparedFrame& frame);
    // Runs `change` on the terminal under its lock, then brings the scrolling state, the scroller,
    // the screen and the host up to the scrollback it left.
    void changeScrollbackWith(const std::function<void(Terminal&)>& change);
    void updateUserScrollingStateLocked(Terminal& terminal, int64_t row);
    // A screen towards older (up) or newer lines, or the page key for a program on the alternate screen.
    void page(bool up);
    double scrollPositionLocked(Terminal& terminal);

    Host& host_;
    SnapshotSelectionState accessibilitySelection_;
    bool userScrolling_ = false;
    std::optional<double> progressReportTimeout_ = defaultProgressReportTimeout;
    std::unique_ptr<TerminalViewTimer> progressTimer_;
    bool progressShown_ = false;
    std::unique_ptr<TerminalViewTextBlink::Host> blinkHost_;
    std::unique_ptr<TerminalViewTextBlink> textBlink_;
};

} // namespace pallux
