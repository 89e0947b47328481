// The view's edge of the frame pipeline and of its colours: what the frame client and the colours
// borrow of the widget, the view state a frame captures, the repaint and the painter's questions.

#include <QGuiApplication>
#include <QInputMethod>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>

#include "engine/frame_qt/GlyphFitting.h"
#include "engine/frame_qt/TerminalContentPainter.h"
#include "engine/frame_qt/TextFontHandle.h"
#include "engine/metal/MetalSurfaceTargets.h"
#include "engine/metal/MetalViewDiagnostics.h"
#include "engine/metal/RenderLoop.h"
#include "engine/view/TerminalDebugView.h"
#include "engine/view/TerminalProgressBarView.h"
#include "engine/view/TerminalView.h"

#include "platform/log/Profiling.h"
#include "platform/time/Clock.h"

namespace pallux {

// Lends the widget to the frame client: its overrides read the view's private state or pass a call
// on to it. The caret, the scroller, the progress bar, the debug overlay, the Metal target and the
// delegate may each be absent, so they are checked at the time of the call, and a call for a
// missing one has no effect.
class TerminalViewFrameClientHost final : public TerminalViewFrameClient::Host {
public:
    explicit TerminalViewFrameClientHost(TerminalView& view) : view_(view) {}

    Terminal* terminal() override { return view_.terminal_.get(); }
    TerminalRenderOwner& renderOwner() override { return *view_.renderOwner_; }
    FrameDriverSignal& frameSignal() override { return *view_.frameSignal_; }
    FrameViewState frameViewState() override { return view_.captureFrameViewState(); }
    std::optional<FrameSize> cellDimension() override { return view_.cellDimension_; }
    // Asks for both, as a view can be hidden and still open.
    bool showsFrames() override { return view_.isVisible() && isActive(); }
    bool isActive() override { return view_.uiShutdownState_ == TerminalView::UIShutdownState::active; }

    void repaint(const FrameRect& region) override {
        // Rounds outwards to whole pixels, so no fractional row edge is left unpainted: with cells
        // 17.5 high, row 1 spans 17.5 to 35 and the rectangle covers 17 to 35.
        QRect rect = QRectF(region.x, region.y, region.width, region.height).toAlignedRect();
        // No cell lies under a legacy scroll bar, which paints its own strip: a frame's rows leave
        // it out, so the bar is painted only when it changes.
        const TerminalScroller* scroller = view_.scroller_;
        // An overlay bar lies over the cells, so their rows are repainted at full width. A visible
        // legacy bar at x = 808 cuts a region 820 wide down to 808.
        if (scroller && !scroller->overlayStyle() && scroller->isVisible())
            rect &= QRect(0, 0, scroller->x(), view_.height());
        // A region wholly under the bar comes out empty and must not enter the holding and band
        // logic of repaintFrame.
        if (!rect.isEmpty()) view_.repaintFrame(rect);
    }
    // Goes past repaintFrame, so a repaint of everything is neither held back nor split into
    // bands.
    void repaintAll() override { view_.update(); }
    void frameDrawn() override {
        if (view_.debug_) view_.debug_->update();
    }
    bool signalRenderLoop(const FrameViewState& state) override {
        if (!view_.isUsingRenderLoop()) return false;
        // The state is stored before the loop is woken, so the pass it wakes for finds this state
        // and not the one before. The mailbox lock is released before viewStateLock_ is taken, so
        // the two are not nested here.
        view_.renderOwner_->mailbox().state().withLock(
            [&](TerminalRenderMailbox::State& mailbox) { mailbox.latestViewState = state; });
        std::lock_guard guard(view_.viewStateLock_);
        // The storage may be empty even though a render loop is in use. The answer is true all the
        // same, and the tick leaves the frame to the loop.
        if (view_.renderLoopStorage_) view_.renderLoopStorage_->signal();
        return true;
    }
    void displayMetalFrame() override {
        MetalRenderTarget* target = view_.metalTarget_;
        if (!target) return;
        // A surface with its own paint is only asked for one. The rest of the method is for a
        // surface that has to be drawn from here.
        if (!target->needsExternalDrawCall()) return target->requestDisplay();
        // Draws with the renderer as the render owner lends it. The surface's context is let go
        // afterwards, since the drawing needs it.
        view_.renderOwner_->withMetalRenderer([](FrameRenderer& renderer) { renderer.render(nullptr); });
        if (view_.metalLayerView_) view_.metalLayerView_->detachedRenderSurface()->releaseContext();
    }

    void hideCaret() override {
        if (view_.caretView_) view_.caretView_->hide();
    }
    void placeCaret(const SnapshotCursor& cursor, const QRectF& frame) override {
        CaretView* caret = view_.caretView_;
        if (!caret) return;
        // The GPU renderer draws the cursor itself.
        caret->setVisible(!cursor.hidden && !view_.metalWidget_);
        // The frame, text and mode are set for a hidden caret too, so it is up to date when it
        // shows again and the input method still has a place to go by.
        caret->setFrame(frame);
        caret->setPowerlineRenderMode(cursor.renderMode);
        caret->setText(cursor.renderData);
        // An input method places its candidates at the caret.
        if (view_.QWidget::hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
    }
    void setCaretStyle(CursorStyle style) override {
        CaretView* caret = view_.caretView_;
        if (!caret) return;
        caret->setStyle(style);
        caret->updateCursorStyle();
        // Keeps the corner and gives the caret a whole cell again; the style is then applied once
        // more, now to the new frame. The cell size is read without a check, so the font must be
        // measured before a style arrives for an existing caret.
        caret->setFrame(
            QRectF(caret->frame().topLeft(), QSizeF(view_.cellDimension_->width, view_.cellDimension_->height)));
        caret->updateCursorStyle();
    }

    void sizeChanged(int64_t cols, int64_t rows) override {
        if (view_.terminalDelegate_) view_.terminalDelegate_->sizeChanged(view_, cols, rows);
    }
    void rangeChanged(int64_t start, int64_t end) override {
        if (view_.terminalDelegate_) view_.terminalDelegate_->rangeChanged(view_, start, end);
    }
    void scrolled(double position) override {
        if (view_.terminalDelegate_) view_.terminalDelegate_->scrolled(view_, position);
    }

    // Read and cleared under one lock. With two separate steps, a scroll flagged by the parse
    // thread in between would be lost.
    bool takeScrolledDirty() override {
        return view_.crossThreadState_.withLock(
            [](TerminalViewCrossThreadState& state) { return std::exchange(state.scrolledDirty, false); });
    }
    // Both values leave in the same locked step, so they belong to the same moment and each is
    // handed over once.
    PendingViewUpdates takePendingViewUpdates() override {
        return view_.crossThreadState_.withLock([](TerminalViewCrossThreadState& state) {
            return PendingViewUpdates{std::exchange(state.pendingSyncEndScrollPosition, std::nullopt),
                                      std::exchange(state.pendingCursorStyle, std::nullopt)};
        });
    }

    void applyScrollerState(const ScrollerState& state) override { view_.applyScrollerState(state); }
    void viewportScrolled() override { view_.showOverlayScroller(); }
    void send(std::span<const uint8_t> data) override { view_.send(data); }

    void showProgress(ProgressReportState state, std::optional<uint8_t> progress) override {
        // The overlays are laid out first, so that the bar has its place before it shows the
        // report.
        view_.layoutOverlays();
        if (view_.progressBarView_) view_.progressBarView_->apply(state, progress);
    }
    void hideProgress() override {
        // The bar takes the removal state as its order to hide, through the same call that shows a
        // report.
        if (view_.progressBarView_) view_.progressBarView_->apply(ProgressReportState::remove, std::nullopt);
    }
    void progressChanged(const std::optional<ProgressReport>& report) override {
        if (view_.terminalDelegate_) view_.terminalDelegate_->progressChanged(view_, report);
    }
    std::unique_ptr<TerminalViewTimer> startProgressTimer(int milliseconds, std::function<void()> fire) override {
        return view_.startProgressTimer(milliseconds, std::move(fire));
    }

private:
    TerminalView& view_;
};

// Lends the view to its colours in the same way. The caret view keeps the caret's colours, so
// without one the getters give a default colour or none, and the setters drop the value.
class TerminalViewColorsHost final : public TerminalViewColors::Host {
public:
    explicit TerminalViewColorsHost(TerminalView& view) : view_(view) {}

    Terminal* terminal() override { return view_.terminal_.get(); }
    void requestRedraw() override { view_.requestRedraw(); }
    void refreshCachedViewState() override { view_.refreshCachedViewState(); }
    void backgroundChanged() override {
        // The background lies behind all cells, so the whole view repaints. The caret is a view of
        // its own and is told separately.
        view_.update();
        if (view_.caretView_) view_.caretView_->cellChanged();
    }
    void clearColorCache() override { view_.coreGraphicsRenderCache_->clearColors(); }
    bool reverseColorsActive() const override { return view_.reverseColorsActive(); }
    void setReverseColorsActive(bool active) override {
        // Takes the same lock as the reader, because this state is shared between threads.
        view_.crossThreadState_.withLock(
            [&](TerminalViewCrossThreadState& state) { state.reverseColorsActive = active; });
    }
    FrameColor caretColor() const override {
        return view_.caretView_ ? view_.caretView_->caretColor() : FrameColor{};
    }
    void setCaretColor(const FrameColor& color) override {
        if (view_.caretView_) view_.caretView_->setCaretColor(color);
    }
    std::optional<FrameColor> caretTextColor() const override {
        return view_.caretView_ ? view_.caretView_->caretTextColor() : std::nullopt;
    }
    void setCaretTextColor(std::optional<FrameColor> color) override {
        if (view_.caretView_) view_.caretView_->setCaretTextColor(color);
    }
    FrameColor defaultCaretColor() const override {
        return view_.caretView_ ? view_.caretView_->defaultCaretColor() : FrameColor{};
    }
    std::optional<FrameColor> defaultCaretTextColor() const override {
        return view_.caretView_ ? view_.caretView_->defaultCaretTextColor() : std::nullopt;
    }
    void updateCursorPosition() override { view_.updateCursorPosition(); }

private:
    TerminalView& view_;
};

// Each host is made before the client that takes it by reference, and has to outlive it.
// captureFrameViewState uses both clients, so no frame can be captured before this has run.
void TerminalView::setupFrameClient() {
    framesHost_ = std::make_unique<TerminalViewFrameClientHost>(*this);
    frames_ = std::make_unique<TerminalViewFrameClient>(*framesHost_);
    colorsHost_ = std::make_unique<TerminalViewColorsHost>(*this);
    colors_ = std::make_unique<TerminalViewColors>(*colorsHost_, palette());
}

// Gathers in one value what a frame needs of the view, so that a frame prepared on the render
// thread works from this copy and not from the widget. Both clients and the pointer handling must
// exist by now.
FrameViewState TerminalView::captureFrameViewState() const {
    FrameViewState state;
    state.fonts = frameFonts_;
    // Until the font is measured a cell counts as 1 by 1, so that dividing by the cell size never
    // meets zero.
    state.cellDimension = cellDimension_.value_or(FrameSize{1, 1});
    state.viewBounds = FrameRect{0, 0, double(width()), double(height())};
    state.viewFrameHeight = height();
    // Kept at 1 or above, while the pixel counts below use the factor as it is: at 0.5 the
    // rendering scale is 1, but the cell's pixels are counted at 0.5.
    state.renderingScale = std::max(1.0, backingScaleFactor());
    state.cellPixelWidth = FrameViewState::cellPixelCount(state.cellDimension.width, backingScaleFactor());
    state.cellPixelHeight = FrameViewState::cellPixelCount(state.cellDimension.height, backingScaleFactor());
    // Images are taken at scale 1 until the window has a native handle.
    state.imageScale = window()->windowHandle() ? backingScaleFactor() : 1.0;
    state.fontSmoothing = fontSmoothing_;
    state.metalBufferingMode = metalBufferingMode_;
    // The caret view's own idea of focus goes first; the widget's focus counts only when there is
    // no caret view.
    state.cursorHasFocus = caretView_ ? caretView_->caretHasFocus() : hasFocus();
    state.textBlinkVisible = frames_->textBlink().visible();
    // Comes before the link colours, which are written into the state afterwards, so the pointer's
    // values stand whatever this call leaves there.
    colors_->describe(state);
    state.linkHighlightRange = pointer_->linkHighlightRange();
    state.linkHighlightMode = pointer_->linkHighlightMode();
    state.commandActive = pointer_->commandActive();
    state.appearance.linkColor = pointer_->linkColor();
    state.appearance.linkUnderlineColor = pointer_->linkUnderlineColor();
    return state;
}

namespace {

// The terminal views inside `window` (the view class has no meta-object of its own, so Qt's typed
// child search cannot tell them from other widgets).
template <typename Body> void forEachPaneOf(QWidget* window, Body body) {
    // The search goes through all levels of children and includes hidden panes, so a caller that
    // cares must check visibility. A view that is itself the window is not its own child and is
    // not visited.
    for (QWidget* child : window->findChildren<QWidget*>())
        if (auto* pane = dynamic_cast<TerminalView*>(child)) body(*pane);
}

} // namespace

// Decides when a frame's region is painted, so that a pane with streaming output does not hold up
// one being typed in. In a continuous run the region is split into bands while another pane is
// typed in, held back while another awaits its paint, and otherwise given out with all that was
// kept. Unpainted parts live in heldRepaint_ and bandsOwed_; each path must put the region there
// or into update, or rows would stay stale.
void TerminalView::repaintFrame(const QRect& rect) {
    const uint64_t now = platform::uptimeNanoseconds();
    if (!frameDriver_ || !frameDriver_->continuousFrame()) {
        // Noted before the update, as the other panes look at this through otherPanes and hold
        // their repaints until this one has painted.
        repaintPrecedence_.promptRepaintRequested(now);
        update(rect);
        return;
    }
    const OtherPanes others = otherPanes(now);
    // A program that synchronizes its output has each update shown whole: no bands, which could
    // show part of one update beside the rest of the one before.
    const bool whole = (!bandsOwed_.isEmpty() || others.typing) && programSynchronizesOutput();
    // The owed bands join the held region, so they come out in one update with this frame's rows.
    // That leaves bandsOwed_ empty, and the band branch below is passed over.
    if (whole) {
        heldRepaint_ += bandsOwed_;
        bandsOwed_ = QRegion();
    }
    // Bands still owed of the last frame join this one's: the bands go round the view from where
    // they stopped, so every row owed is painted within a round however often frames come.
    if (!bandsOwed_.isEmpty() || (others.typing && !whole)) {
        // What was held moves into the bands and the hold ends. From here the rows are kept in one
        // place, and releaseHeldRepaint finds nothing to do.
        bandsOwed_ += heldRepaint_ + rect;
        heldRepaint_ = QRegion();
        repaintPrecedence_.release();
        continueBands();
        return;
    }
    // A true answer must mean that another pane awaits a paint, as the deadline is read without a
    // check right after.
    if (repaintPrecedence_.holdBack(others.awaitUntilNs.has_value())) {
        heldRepaint_ += rect;
        waitForOtherPanes(now, *others.awaitUntilNs);
        return;
    }
    giveOutEverythingHeld(rect);
}

// Takes the terminal lock for the read. The client does not hold that lock when it asks for a
// repaint, which is what allows repaintFrame to call this.
bool TerminalView::programSynchronizesOutput() {
    if (!terminal_) return false;
    return terminal_->terminalLock().withLock([&] { return terminal_->synchronizedOutputGeneration() != 0; });
}

// Ends every kind of waiting at once. The region is put together before the two stores are
// cleared, and the timer is stopped because nothing is left for it to give out.
void TerminalView::giveOutEverythingHeld(const QRect& rect) {
    if (heldRepaintTimer_) heldRepaintTimer_->stop();
    repaintPrecedence_.release();
    const QRegion region = heldRepaint_ + bandsOwed_ + rect;
    heldRepaint_ = QRegion();
    bandsOwed_ = QRegion();
    update(region);
}

// One single-shot timer, made on first use, serves held repaints and owed bands alike, and
// starting it again replaces the earlier deadline. untilNs must not lie before nowNs, as the
// difference is unsigned. A wait of 2,300,000 ns becomes 3 ms.
void TerminalView::waitForOtherPanes(uint64_t nowNs, uint64_t untilNs) {
    if (!heldRepaintTimer_) {
        heldRepaintTimer_ = new QTimer(this);
        heldRepaintTimer_->setSingleShot(true);
        heldRepaintTimer_->setTimerType(Qt::PreciseTimer);
        // The first call does nothing without a hold and the second nothing without bands, so the
        // timeout need not know what it was started for.
        connect(heldRepaintTimer_, &QTimer::timeout, this, [this] {
            releaseHeldRepaint();
            continueBands();
        });
    }
    // Rounded up: the timer gives out what is held once the other pane has stopped waiting.
    heldRepaintTimer_->start(int((untilNs - nowNs + 999'999) / 1'000'000));
}

// Sums up the other visible panes of this window. Typing in one of them is enough, and of several
// deadlines the latest counts: with 5 ms and 8 ms to go, the wait is 8 ms, so that each of them
// has had its time.
TerminalView::OtherPanes TerminalView::otherPanes(uint64_t nowNs) const {
    OtherPanes others;
    forEachPaneOf(window(), [&](TerminalView& other) {
        if (&other == this || !other.isVisible()) return;
        others.typing = others.typing || other.repaintPrecedence_.typing(nowNs);
        if (!other.repaintPrecedence_.awaitsPromptPaint(nowNs)) return;
        others.awaitUntilNs = std::max(others.awaitUntilNs.value_or(0), other.repaintPrecedence_.awaitUntilNs());
    });
    return others;
}

// Gives out one band of what is owed and leaves the rest. Painting that band makes paintEvent
// queue the next call, so the bands follow each other with room for other panes between them. If
// another pane awaits its paint, the timer continues the bands later.
void TerminalView::continueBands() {
    if (bandsOwed_.isEmpty()) return;
    const uint64_t now = platform::uptimeNanoseconds();
    if (const auto until = otherPanes(now).awaitUntilNs) return waitForOtherPanes(now, *until);
    // The program may begin to synchronize its output while bands are still owed; the remainder
    // then goes out whole.
    if (programSynchronizesOutput()) {
        update(bandsOwed_);
        bandsOwed_ = QRegion();
        return;
    }
    // The next band a whole number of cells high, from the first owed row at or below where the
    // last band ended, or from the top.
    const int cell = std::max(1, int(std::ceil(cellDimension_.value_or(FrameSize{1, 1}).height)));
    // Shares the view's rows among the bands, rounded up so that no row is left over: 50 rows in 4
    // bands would give (50 + 3) / 4 = 13. At least one row, or a view lower than a cell would
    // never make progress.
    const int rows = std::max(1, (height() / cell + bandsPerFrame - 1) / bandsPerFrame);
    // Nothing owed below the cursor means that this round is over, and the next band starts at the
    // topmost owed row.
    const QRegion below = bandsOwed_ & QRect(0, bandCursorY_, width(), std::max(0, height() - bandCursorY_));
    const int top = below.isEmpty() ? bandsOwed_.boundingRect().top() : below.boundingRect().top();
    const QRect band(bandsOwed_.boundingRect().left(), top, bandsOwed_.boundingRect().width(), rows * cell);
    const QRegion part = bandsOwed_ & band;
    // Taken off before the update, so rows that change again later are owed anew and not lost with
    // this band.
    bandsOwed_ -= band;
    // QRect's bottom is the last row of pixels inside it, so the next band starts one below.
    bandCursorY_ = band.bottom() + 1;
    update(part);
}

// Called by the timer and by another pane that has painted, whichever comes first; the later call
// finds no hold and returns. The timer is stopped so that it does not fire for a region already
// given out.
void TerminalView::releaseHeldRepaint() {
    if (!repaintPrecedence_.holding()) return;
    repaintPrecedence_.release();
    if (heldRepaintTimer_) heldRepaintTimer_->stop();
    update(heldRepaint_);
    heldRepaint_ = QRegion();
}

void TerminalView::paintEvent(QPaintEvent* event) {
    {
        // Lives in a block of its own, so painting on the widget has ended before the follow-up
        // calls are queued.
        QPainter painter(this);
        const auto interval = platform::ProfilingInterval::begin(platform::ProfilingEvent::frameDraw);
        diagnosticsState_->withLock([](Diagnostics& counters) { ++counters.renders; });
        // Parts far apart (a band of rows and the place the caret left) are painted each on its
        // own, as when each was the whole repaint, rather than everything between them too.
        const QRegion& region = event->region();
        const QRect bounds = event->rect();
        int64_t area = 0;
        for (const QRect& part : region)
            area += int64_t(part.width()) * part.height();
        // Compares the painted area with the rectangle around it. A band of 800 by 17 and a caret
        // of 8 by 17 at opposite ends of 800 by 600 make 13,736 pixels; twice that is far below
        // 480,000, so each is painted alone. The sums are 64-bit because a product of two sides
        // can outgrow an int.
        if (region.rectCount() > 1 && 2 * area < int64_t(bounds.width()) * bounds.height()) {
            for (const QRect& part : region) {
                // The clip keeps one part's drawing off the pixels between the parts, and
                // restoring removes it before the next part sets its own.
                painter.save();
                painter.setClipRect(part);
                paintContents(painter, part);
                painter.restore();
            }
        } else {
            paintContents(painter, bounds);
        }
        interval.end();
    }
    // The next band once this paint pass is over, when the other panes have had their turn.
    if (!bandsOwed_.isEmpty()) QMetaObject::invokeMethod(this, [this] { continueBands(); }, Qt::QueuedConnection);
    // Painted what it awaited: the panes that held their repaints back for it give them out once
    // this paint pass is over.
    if (!repaintPrecedence_.painted(platform::uptimeNanoseconds())) return;
    // Queued, so the window may be gone when the call runs; the QPointer is then null. If this
    // view goes first, Qt drops the call.
    QMetaObject::invokeMethod(
        this,
        [top = QPointer<QWidget>(window())] {
            if (!top) return;
            forEachPaneOf(top, [](TerminalView& pane) {
                pane.releaseHeldRepaint();
                pane.continueBands();
            });
        },
        Qt::QueuedConnection);
}

void TerminalView::paintContents(QPainter& painter, const QRect& dirty) {
    if (const auto background = layerBackgroundColor()) {
        // Source mode replaces the pixels, so a translucent background does not mix with what was
        // there before. The usual mode is set again for the text drawn on top.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(dirty, coreGraphicsRenderCache_->color(*background));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // The snapshot is read with the renderer slot held, as frame preparation writes it.
    renderOwner_->withRendererSlotHeld([&] {
        // Without a session the painting ends with the background alone. The return leaves only
        // the lambda, so the slot is still given back.
        const auto current = session();
        if (!current) return;
        TerminalContentPainter contents(*this, *textBuilder_, *coreGraphicsRenderCache_);
        contents.drawTerminalContents(
            painter,
            FrameRect{double(dirty.x()), double(dirty.y()), double(dirty.width()), double(dirty.height())},
            current->snapshot());
    });
}

// Puts together counts kept in several places: the view's own, the frame driver's, the render
// loop's and the Metal renderer's. Whatever does not exist leaves its fields as they were in the
// view's own counters.
TerminalView::Diagnostics TerminalView::diagnostics() {
    Diagnostics result = diagnosticsState_->withLock([](Diagnostics& counters) { return counters; });
    if (frameDriver_) {
        const FrameDriverCounters& driver = frameDriver_->counters();
        result.ticks = driver.ticks;
        result.frames = driver.frames;
        result.idleTicks = driver.idleTicks;
        result.pauses = driver.pauses;
        result.immediateTicks = driver.immediateTicks;
    }
    // Added to the widget's paints, so renders counts the drawing done both ways.
    result.renders += renderOwner_->completedMetalRenders();
    // The loop is copied under the lock and asked for its counters after the release, so
    // viewStateLock_ is held only for the copy.
    if (const auto loop = [&] {
            std::lock_guard guard(viewStateLock_);
            return renderLoopStorage_;
        }()) {
        const RenderLoopCounters counters = loop->counters();
        result.renderLoopFrames = counters.frames;
        result.renderLoopCoalesced = counters.coalesced;
    }
    if (const auto counters = renderOwner_->metalProfileCounters()) fillMetalDiagnostics(result, *counters);
    return result;
}

// Clears the view's and the driver's counts. The render loop's and the Metal renderer's are not
// reset here, so they carry on in the next diagnostics.
void TerminalView::resetDiagnostics() {
    diagnosticsState_->withLock([](Diagnostics& counters) { counters = {}; });
    if (frameDriver_) frameDriver_->resetCounters();
}

// ---- Painter and caret host

FrameSize TerminalView::boundsSize() const {
    return {double(width()), double(height())};
}

double TerminalView::backingScaleFactor() const {
    // A ratio of zero or below would give cells no pixels, so it counts as 1.
    const double ratio = devicePixelRatioF();
    return ratio > 0 ? ratio : 1;
}

bool TerminalView::reverseColorsActive() const {
    // Taking the lock needs a non-const object, though the flag itself is only read.
    return const_cast<TerminalView*>(this)->crossThreadState_.withLock(
        [](TerminalViewCrossThreadState& state) { return state.reverseColorsActive; });
}

std::optional<FrameColor> TerminalView::layerBackgroundColor() const {
    return colors_->layerBackgroundColor();
}

// A bare pointer into the list the render cache holds, good only while the cache keeps that list.
// A caller that needs it longer takes a share through fallbackFonts.
const platform::FontFallbackList* TerminalView::fallbackList() const {
    return coreGraphicsRenderCache_->fallbackList().get();
}

std::shared_ptr<const platform::FontFallbackList> TerminalView::fallbackFonts() const {
    return coreGraphicsRenderCache_->fallbackList();
}

// A handle that holds no text font gives the default fit, here and in the two methods below. The
// metrics are made afresh from the current fonts and cell size, so a font change needs no reset
// here.
GlyphSlotFit TerminalView::glyphSlotFit(const FontHandle& font, uint32_t glyph, int64_t columnWidth) const {
    const auto text = TextFontHandle::textFont(font);
    if (!text) return {};
    return pallux::glyphSlotFit(GlyphFitMetrics::of(frameFonts_, cellDimension_), *text, glyph, columnWidth);
}

GlyphSlotFit TerminalView::glyphSlotFit(const FontHandle& font, uint32_t glyph, int64_t columnWidth,
                                        const TerminalGlyphPlacementPolicy& policy) const {
    const auto text = TextFontHandle::textFont(font);
    if (!text) return {};
    return pallux::glyphSlotFit(GlyphFitMetrics::of(frameFonts_, cellDimension_), *text, glyph, columnWidth,
                                policy);
}

GlyphSlotFit TerminalView::fallbackGlyphFit(const FontHandle& font, uint32_t glyph) const {
    const auto text = TextFontHandle::textFont(font);
    if (!text) return {};
    return pallux::fallbackGlyphFit(GlyphFitMetrics::of(frameFonts_, cellDimension_), *text, glyph);
}

void TerminalView::fullRedraw() {
    // The rows are marked under the terminal lock, and the redraw is requested after its release,
    // so the frame that follows finds them all changed. The terminal must exist.
    terminal_->terminalLock().withLock([&] { markAllRowsChanged(*terminal_); });
    requestRedraw();
}

TerminalDebugView* TerminalView::debug() const {
    return debug_;
}

// Null detaches the overlay, and frameDrawn then skips it.
void TerminalView::setDebug(TerminalDebugView* view) {
    debug_ = view;
}

} // namespace pallux
