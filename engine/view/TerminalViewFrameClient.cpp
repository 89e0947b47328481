/*
 * Turns pending changes into drawn frames and moves the viewport through the scrollback. Changes
 * leave flags in the render mailbox and publish a redraw; the next tick takes the flags, has the
 * render owner prepare a frame, and passes its effects, caret and drawing on to the host.
 * Scrolling by row, page or position meets in `scrollToRow`, which limits the row and records
 * whether the view has left the bottom. The buffer is read and changed under the terminal lock,
 * while the host hears of a scroll after its release. Progress reports run apart from this, with a
 * timer that ends them.
 */
#include "engine/view/TerminalViewFrameClient.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/emulation/EscapeSequences.h"
#include "engine/frame/TerminalSnapshot.h"
#include "engine/text/SelectionService.h"
#include "platform/log/Profiling.h"

namespace pallux {

namespace {

// The greatest row the viewport's top can take: 100 lines on 24 rows give 76. A buffer with fewer
// lines than rows gives 0, not a negative row.
int64_t maximumScrollRow(Buffer& buffer) {
    return std::max<int64_t>(buffer.lines().count() - buffer.rows(), 0);
}

} // namespace

// What the text blink borrows: the client's terminal, the view's visibility and the last frame's
// blinking rows.
class TerminalViewFrameClient::BlinkHost final : public TerminalViewTextBlink::Host {
public:
    explicit BlinkHost(TerminalViewFrameClient& client) : client_(client) {}

    Terminal* terminal() override { return client_.host_.terminal(); }
    bool showsFrames() override { return client_.host_.showsFrames(); }
    // The rows are copied while the mailbox state is locked, so the caller can work on them
    // without that lock.
    std::vector<int64_t> lastFrameBlinkRows() override {
        return client_.host_.renderOwner().mailbox().state().withLock(
            [](TerminalRenderMailbox::State& state) { return state.blinkRows; });
    }
    void requestRedraw() override { client_.requestRedraw(); }

private:
    TerminalViewFrameClient& client_;
};

// The text blink borrows `*blinkHost_`, so `blinkHost_` has to be initialized first. That order
// comes from the member declarations in the class, not from this list.
TerminalViewFrameClient::TerminalViewFrameClient(Host& host)
    : host_(host), blinkHost_(std::make_unique<BlinkHost>(*this)),
      textBlink_(std::make_unique<TerminalViewTextBlink>(*blinkHost_)) {}

// Defined here because `BlinkHost` is a complete type only in this file, which deleting it through
// its owning pointer requires.
TerminalViewFrameClient::~TerminalViewFrameClient() = default;

// ---- Frames

void TerminalViewFrameClient::requestRedraw() {
    host_.frameSignal().publish(FrameDriverEvents::redraw);
}

void TerminalViewFrameClient::requestScrollerUpdate() {
    if (!host_.terminal()) return;
    // The flag is set before the redraw is published, so the tick it sets off finds the flag.
    host_.renderOwner().mailbox().state().withLock(
        [](TerminalRenderMailbox::State& state) { state.updateScroller = true; });
    requestRedraw();
}

void TerminalViewFrameClient::frameTick() {
    const auto interval = platform::ProfilingInterval::begin(platform::ProfilingEvent::frameTick);
    if (!host_.terminal()) return interval.end();
    TerminalRenderOwner& owner = host_.renderOwner();
    FramePreparationRequest request{host_.frameViewState(), std::nullopt, true, false};
    // A true result ends the tick before the mailbox is read, so the pending size and the flags
    // stay there untaken.
    if (host_.signalRenderLoop(request.viewState)) return interval.end();
    // Each value is taken and reset within one hold, so it serves a single request. What is set
    // after this waits for a later tick.
    owner.mailbox().state().withLock([&](TerminalRenderMailbox::State& state) {
        request.pendingSize = std::exchange(state.pendingSize, std::nullopt);
        request.notifyAccessibility = !std::exchange(state.suppressAccessibility, false);
        request.updateScroller = std::exchange(state.updateScroller, false);
    });
    const auto frame = owner.prepareFrame(request);
    if (frame) {
        // The order matters to the host: it learns of a new size and scroll state before the caret
        // is placed and the frame is drawn.
        applyFrameSideEffects(frame->mainEffects);
        updateCursorPosition(frame->cursor, frame->cursorRowCount);
        submitFrameDraw(*frame);
        host_.frameDrawn();
    }
    interval.end();
}

void TerminalViewFrameClient::applyFrameSideEffects(const MainFrameEffects& effects) {
    if (effects.resizedTo) {
        host_.sizeChanged(effects.resizedTo->cols, effects.resizedTo->rows);
        // This tick has already taken its scroller flag, so the request is for a later frame.
        requestScrollerUpdate();
    }
    if (effects.rangeChanged) host_.rangeChanged(effects.rangeChanged->start, effects.rangeChanged->end);
    const auto& selection = effects.selection;
    if (selection.active != accessibilitySelection_.active ||
        !(selection.start == accessibilitySelection_.start) ||
        !(selection.end == accessibilitySelection_.end) || selection.isBlock != accessibilitySelection_.isBlock)
        accessibilitySelection_ = selection;
    if (effects.scroller) host_.applyScrollerState(*effects.scroller);
    if (host_.takeScrolledDirty()) {
        requestScrollerUpdate();
        // The position comes with the prepared frame, so the terminal lock is not taken again to
        // read it.
        host_.scrolled(effects.scrollPosition);
    }
    textBlink_->updateLifecycle(effects.blinkRows);
}

void TerminalViewFrameClient::updateCursorPosition(const std::optional<SnapshotCursor>& cursor,
                                                   int64_t rowCount) {
    // Valid rows run from 0 to `rowCount` - 1: on 24 rows, a cursor on row 24 is below the view
    // and its caret is hidden.
    if (!cursor || cursor->screenRow < 0 || cursor->screenRow >= rowCount) return host_.hideCaret();
    const FrameSize cell = host_.cellDimension().value_or(FrameSize{1, 1});
    // Lines in any mode but single have cells twice as wide. With cells 8 wide, visual column 5
    // starts at 80 instead of 40, and a one-column caret is 16 wide. The height is not scaled.
    const double scale = cursor->renderMode == BufferLine::RenderLineMode::single ? 1 : 2;
    host_.placeCaret(*cursor, QRectF(scale * cell.width * double(cursor->visualCol),
                                     cell.height * double(cursor->screenRow),
                                     scale * cell.width * double(cursor->columnWidth), cell.height));
}

void TerminalViewFrameClient::updateCursorPosition() {
    if (!host_.terminal()) return;
    const FrameViewState state = host_.frameViewState();
    TerminalRenderOwner& owner = host_.renderOwner();
    // An installed renderer draws the caret itself, in its next frame.
    if (owner.metalRenderer()) return requestRedraw();
    // The session and its snapshot are used only while the renderer slot is held. The terminal
    // lock is taken inside that hold, for the refresh alone, and is released before the caret is
    // placed; other code that needs both should keep this order.
    owner.withRendererSlotHeld([&] {
        const auto current = owner.session();
        if (!current) return host_.hideCaret();
        TerminalSnapshot& snapshot = current->snapshot();
        current->terminal().terminalLock().withLock([&] {
            const SnapshotSelectionState selection(&current->selection());
            snapshot.refresh(current->terminal(), state, selection, /*deferBidiTypesetting=*/false);
        });
        // The tick that follows no longer sees a style change this refresh took in.
        if (snapshot.appearanceChanged()) host_.repaintAll();
        updateCursorPosition(snapshot.cursor(), snapshot.rowCount());
    });
}

void TerminalViewFrameClient::submitFrameDraw(const PreparedFrame& frame) {
    // A Metal frame is displayed whole, so its region is not looked at. Otherwise a frame without
    // a region has nothing to repaint.
    if (frame.needsMetalDisplay) return host_.displayMetalFrame();
    if (!frame.region) return;
    host_.repaint(*frame.region);
}

void TerminalViewFrameClient::applyPendingViewUpdates() {
    const auto [position, style] = host_.takePendingViewUpdates();
    if (style) host_.setCaretStyle(*style);
    // A pending position is announced like a scroll: the scroller is brought up to date and the
    // host is told.
    if (position) {
        requestScrollerUpdate();
        host_.scrolled(*position);
    }
}

// ---- The viewport

double TerminalViewFrameClient::scrollPositionLocked(Terminal& terminal) {
    terminal.terminalLock().preconditionLocked();
    return TerminalRenderOwner::scrollPosition(terminal);
}

double TerminalViewFrameClient::scrollPosition() {
    platform::ProfilingLockCallers::record("scrollPosition");
    // The viewport methods from here on dereference the terminal without a check, so the host must
    // have one when they are called.
    Terminal& terminal = *host_.terminal();
    return terminal.terminalLock().withLock([&] { return scrollPositionLocked(terminal); });
}

double TerminalViewFrameClient::scrollThumbsize() {
    platform::ProfilingLockCallers::record("scrollThumbsize");
    Terminal& terminal = *host_.terminal();
    return terminal.terminalLock().withLock([&]() -> double {
        // The alternate screen is reported with a thumb of size 0, without asking for the scroller
        // state.
        if (terminal.isCurrentBufferAlternate()) return 0;
        return TerminalRenderOwner::scrollerState(terminal).knobProportion;
    });
}

bool TerminalViewFrameClient::canScroll() {
    platform::ProfilingLockCallers::record("canScroll");
    Terminal& terminal = *host_.terminal();
    return terminal.terminalLock().withLock([&] { return TerminalRenderOwner::scrollerState(terminal).isEnabled; });
}

// Call with the terminal lock held. Any row above the last full screen counts as user scrolling:
// with 100 lines on 24 rows, row 75 does and row 76 does not. The field and the terminal's own
// state are set together so that they agree.
void TerminalViewFrameClient::updateUserScrollingStateLocked(Terminal& terminal, int64_t row) {
    userScrolling_ = row < maximumScrollRow(terminal.buffer());
    terminal.setUserScrolling(userScrolling_);
}

void TerminalViewFrameClient::scrollToRow(int64_t row, bool notifyAccessibility) {
    platform::ProfilingLockCallers::record("scrollTo(row:notifyAccessibility:)");
    Terminal& terminal = *host_.terminal();
    const bool changed = terminal.terminalLock().withLock([&] {
        Buffer& buffer = terminal.buffer();
        // Callers may pass any row: with a maximum of 76, -3 becomes 0 and 500 becomes 76.
        const int64_t target = std::clamp<int64_t>(row, 0, maximumScrollRow(buffer));
        // Done before the early return, because the maximum can have changed since the last call
        // even when the row has not.
        updateUserScrollingStateLocked(terminal, target);
        if (target == buffer.yDisp()) return false;
        buffer.setYDisp(target);
        terminal.updateRange(0, false);
        terminal.updateRange(terminal.rows(), false);
        return true;
    });
    if (!changed) return;
    // Set before the redraw is published, so the tick that draws this scroll sees it. Several
    // scrolls before one tick overwrite each other, and the last one decides.
    host_.renderOwner().mailbox().state().withLock(
        [&](TerminalRenderMailbox::State& state) { state.suppressAccessibility = !notifyAccessibility; });
    requestRedraw();
    // `scrollPosition` takes the terminal lock itself, so it is called after the block above has
    // released it.
    host_.scrolled(scrollPosition());
    requestScrollerUpdate();
    host_.viewportScrolled();
}

void TerminalViewFrameClient::scrollToPosition(double position) {
    Terminal& terminal = *host_.terminal();
    const auto target = terminal.terminalLock().withLock([&]() -> std::optional<int64_t> {
        Buffer& buffer = terminal.buffer();
        const int64_t maximum = maximumScrollRow(buffer);
        // The position is a fraction of the maximum row: 0.5 of 75 is 37.5, cut to row 37. A
        // position that is not a number goes to the top.
        const double scaled = std::isnan(position) ? 0 : position * double(maximum);
        // The limit is applied while the value is still a double, since converting one that does
        // not fit into an integer is undefined.
        const int64_t row = std::clamp<int64_t>(
            int64_t(std::clamp<double>(std::trunc(scaled), 0, double(maximum))), 0, maximum);
        if (row != buffer.yDisp()) return row;
        // An unchanged row needs no scroll or notice, but whether it is the bottom is worked out
        // again.
        updateUserScrollingStateLocked(terminal, row);
        return std::nullopt;
    });
    // The lock was released in between, so `scrollToRow` limits the row again against the buffer
    // as it is then.
    if (target) scrollToRow(*target, true);
}

void TerminalViewFrameClient::scrollUp(int64_t lines) {
    platform::ProfilingLockCallers::record("scrollUp(lines:)");
    Terminal& terminal = *host_.terminal();
    const int64_t row =
        terminal.terminalLock().withLock([&] { return std::max<int64_t>(terminal.buffer().yDisp() - lines, 0); });
    scrollToRow(row, true);
}

void TerminalViewFrameClient::scrollDown(int64_t lines) {
    platform::ProfilingLockCallers::record("scrollDown(lines:)");
    Terminal& terminal = *host_.terminal();
    const int64_t row = terminal.terminalLock().withLock([&] {
        Buffer& buffer = terminal.buffer();
        // From row 70 of 100 lines on 24 rows, 10 lines down would be 80 and is held at 76. The
        // outer maximum covers a buffer shorter than the screen, where the difference is negative.
        return std::max<int64_t>(std::min(buffer.lines().count() - terminal.rows(), buffer.yDisp() + lines), 0);
    });
    scrollToRow(row, true);
}

void TerminalViewFrameClient::pageUp() {
    platform::ProfilingLockCallers::record("pageUp()");
    page(true);
}

void TerminalViewFrameClient::pageDown() {
    platform::ProfilingLockCallers::record("pageDown()");
    page(false);
}

void TerminalViewFrameClient::page(bool up) {
    Terminal& terminal = *host_.terminal();
    const auto [alternate, rows] = terminal.terminalLock().withLock(
        [&] { return std::pair{terminal.isCurrentBufferAlternate(), terminal.rows()}; });
    // On the alternate screen the page key's sequence is sent and the viewport stays put.
    // Elsewhere a page is the full number of rows, with no line of overlap.
    if (alternate)
        host_.send(std::span<const uint8_t>(up ? EscapeSequences::cmdPageUp : EscapeSequences::cmdPageDown));
    else if (up)
        scrollUp(rows);
    else
        scrollDown(rows);
}

void TerminalViewFrameClient::ensureCaretIsVisible() {
    Terminal& terminal = *host_.terminal();
    // While synchronized output holds the screen back, the viewport stays where the program left it.
    const std::optional<int64_t> bottom = terminal.terminalLock().withLock([&]() -> std::optional<int64_t> {
        if (terminal.synchronizedOutputActive()) return std::nullopt;
        const Buffer& buffer = terminal.buffer();
        // The cursor's row counts from `yBase`, the viewport from `yDisp`, so both are compared as
        // buffer rows. With `yBase` 76 and `y` 5 the cursor is on row 81, which shows in 24 rows
        // from top 60, and nothing moves.
        const int64_t cursorRow = buffer.yBase() + buffer.y();
        if (cursorRow >= buffer.yDisp() && cursorRow < buffer.yDisp() + terminal.rows()) return std::nullopt;
        return buffer.yBase();
    });
    if (bottom) scrollToRow(*bottom, true);
}

void TerminalViewFrameClient::changeScrollback(std::optional<int64_t> lines) {
    platform::ProfilingLockCallers::record("changeScrollback(_:)");
    changeScrollbackWith([&](Terminal& terminal) { terminal.changeScrollback(lines); });
}

void TerminalViewFrameClient::clearScrollback() {
    platform::ProfilingLockCallers::record("clearScrollback()");
    changeScrollbackWith([](Terminal& terminal) { terminal.clearScrollback(); });
}

// Runs `change` with the terminal lock held. The host is told and a redraw requested even if the
// top row stayed the same, because the position and the thumb also depend on the number of lines.
void TerminalViewFrameClient::changeScrollbackWith(const std::function<void(Terminal&)>& change) {
    Terminal& terminal = *host_.terminal();
    terminal.terminalLock().withLock([&] {
        change(terminal);
        // A shorter history can leave the view at its bottom: from there it follows the output again.
        updateUserScrollingStateLocked(terminal, terminal.buffer().yDisp());
    });
    requestScrollerUpdate();
    host_.scrolled(scrollPosition());
    requestRedraw();
}

// ---- Progress reports

void TerminalViewFrameClient::progressReported(const ProgressReport& report) {
    // A closed view shows no progress any more.
    if (!host_.isActive()) return;
    if (report.state == ProgressReportState::remove) return clearProgressReport();
    progressShown_ = true;
    host_.showProgress(report.state, report.progress);
    // Each report restarts the timer, so the timeout counts from the latest one.
    resetProgressReportTimer();
    host_.progressChanged(report);
}

void TerminalViewFrameClient::setProgressReportTimeout(std::optional<double> seconds) {
    progressReportTimeout_ = seconds;
    // A progress already showing gets the new timeout in full, counted from now.
    if (progressShown_) resetProgressReportTimer();
}

void TerminalViewFrameClient::resetProgressReportTimer() {
    // The old timer goes first, so with no timeout set none is left running and the progress stays
    // until a report removes it.
    progressTimer_.reset();
    if (!progressReportTimeout_) return;
    // Seconds become whole milliseconds: 1.5 gives 1500, and any finer fraction is dropped.
    progressTimer_ = host_.startProgressTimer(static_cast<int>(*progressReportTimeout_ * 1000),
                                              [this] { clearProgressReport(); });
}

// Both a remove report and the timer end here. The flag is cleared as it is read, so a second call
// hides the progress again but does not repeat the notice.
void TerminalViewFrameClient::clearProgressReport() {
    progressTimer_.reset();
    const bool wasShown = std::exchange(progressShown_, false);
    host_.hideProgress();
    // Only a report that showed has an end to tell.
    if (wasShown) host_.progressChanged(std::nullopt);
}

} // namespace pallux
