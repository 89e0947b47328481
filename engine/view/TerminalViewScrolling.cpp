// Moving the view's window onto the buffer (to a row, by lines and pages, to a fraction), the
// values that describe it, whether the user scrolled back, changing and clearing the scrollback,
// and the scroller at the right edge in its overlay and legacy looks.

#include <QStyle>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/emulation/EscapeSequences.h"
#include "engine/view/TerminalScroller.h"
#include "engine/view/TerminalView.h"
#include "platform/log/Profiling.h"

namespace pallux {

namespace {

int64_t maximumScrollRow(Buffer& buffer) {
    return std::max<int64_t>(buffer.lines().count() - buffer.rows(), 0);
}

// How long the overlay knob stays after scrolling, and how long it takes to fade.
constexpr int overlayHideDelayMilliseconds = 1500;
constexpr int overlayFadeMilliseconds = 250;

} // namespace

double TerminalView::scrollPosition() {
    platform::ProfilingLockCallers::record("scrollPosition");
    return terminal_->terminalLock().withLock([&] { return scrollPositionLocked(); });
}

double TerminalView::scrollPositionLocked() {
    terminal_->terminalLock().preconditionLocked();
    return TerminalRenderOwner::scrollPosition(*terminal_);
}

double TerminalView::scrollThumbsize() {
    platform::ProfilingLockCallers::record("scrollThumbsize");
    return terminal_->terminalLock().withLock([&] { return scrollThumbsizeLocked(); });
}

double TerminalView::scrollThumbsizeLocked() {
    terminal_->terminalLock().preconditionLocked();
    if (terminal_->isCurrentBufferAlternate()) return 0;
    return TerminalRenderOwner::scrollerState(*terminal_).knobProportion;
}

bool TerminalView::canScroll() {
    platform::ProfilingLockCallers::record("canScroll");
    return terminal_->terminalLock().withLock([&] { return canScrollLocked(); });
}

bool TerminalView::canScrollLocked() {
    terminal_->terminalLock().preconditionLocked();
    return TerminalRenderOwner::scrollerState(*terminal_).isEnabled;
}

void TerminalView::updateUserScrollingStateLocked(int64_t row, Buffer& in) {
    scrolling_.userScrolling = row < maximumScrollRow(in);
    terminal_->setUserScrolling(scrolling_.userScrolling);
}

void TerminalView::scrollToRow(int64_t row, bool notifyAccessibility) {
    platform::ProfilingLockCallers::record("scrollTo(row:notifyAccessibility:)");
    const bool changed = terminal_->terminalLock().withLock([&] {
        Terminal& terminal = *terminal_;
        Buffer& buffer = terminal.buffer();
        const int64_t target = std::clamp<int64_t>(row, 0, maximumScrollRow(buffer));
        updateUserScrollingStateLocked(target, buffer);
        if (target == buffer.yDisp()) return false;
        buffer.setYDisp(target);
        terminal.updateRange(0, false);
        terminal.updateRange(terminal.rows(), false);
        return true;
    });
    if (!changed) return;
    renderOwner_->mailbox().state().withLock(
        [&](TerminalRenderMailbox::State& state) { state.suppressAccessibility = !notifyAccessibility; });
    frameSignal_->publish(FrameDriverEvents::redraw);
    if (terminalDelegate_) terminalDelegate_->scrolled(*this, scrollPosition());
    requestScrollerUpdate();
    showOverlayScroller();
}

void TerminalView::scrollToPosition(double position) {
    const auto target = terminal_->terminalLock().withLock([&]() -> std::optional<int64_t> {
        Buffer& buffer = terminal_->buffer();
        const int64_t maximum = maximumScrollRow(buffer);
        const double scaled = std::isnan(position) ? 0 : position * double(maximum);
        const int64_t row = std::clamp<int64_t>(
            int64_t(std::clamp<double>(std::trunc(scaled), 0, double(maximum))), 0, maximum);
        if (row != buffer.yDisp()) return row;
        updateUserScrollingStateLocked(row, buffer);
        return std::nullopt;
    });
    if (target) scrollToRow(*target, true);
}

void TerminalView::scrollUp(int64_t lines) {
    platform::ProfilingLockCallers::record("scrollUp(lines:)");
    const int64_t row = terminal_->terminalLock().withLock(
        [&] { return std::max<int64_t>(terminal_->buffer().yDisp() - lines, 0); });
    scrollToRow(row, true);
}

void TerminalView::scrollDown(int64_t lines) {
    platform::ProfilingLockCallers::record("scrollDown(lines:)");
    const int64_t row = terminal_->terminalLock().withLock([&] {
        Buffer& buffer = terminal_->buffer();
        return std::max<int64_t>(std::min(buffer.lines().count() - terminal_->rows(), buffer.yDisp() + lines),
                                 0);
    });
    scrollToRow(row, true);
}

void TerminalView::changeScrollback(std::optional<int64_t> lines) {
    platform::ProfilingLockCallers::record("changeScrollback(_:)");
    changeScrollbackWith([&](Terminal& terminal) { terminal.changeScrollback(lines); });
}

void TerminalView::clearScrollback() {
    platform::ProfilingLockCallers::record("clearScrollback()");
    changeScrollbackWith([](Terminal& terminal) { terminal.clearScrollback(); });
}

void TerminalView::changeScrollbackWith(const std::function<void(Terminal&)>& change) {
    terminal_->terminalLock().withLock([&] {
        change(*terminal_);
        // A shorter history can leave the view at its bottom: from there it follows the output again.
        Buffer& buffer = terminal_->buffer();
        updateUserScrollingStateLocked(buffer.yDisp(), buffer);
    });
    requestScrollerUpdate();
    if (terminalDelegate_) terminalDelegate_->scrolled(*this, scrollPosition());
    requestRedraw();
}

void TerminalView::pageUp() {
    platform::ProfilingLockCallers::record("pageUp()");
    const auto [alternate, rows] = terminal_->terminalLock().withLock([&] {
        return std::pair{terminal_->isCurrentBufferAlternate(), terminal_->rows()};
    });
    if (alternate)
        send(std::span<const uint8_t>(EscapeSequences::cmdPageUp));
    else
        scrollUp(rows);
}

void TerminalView::pageDown() {
    platform::ProfilingLockCallers::record("pageDown()");
    const auto [alternate, rows] = terminal_->terminalLock().withLock([&] {
        return std::pair{terminal_->isCurrentBufferAlternate(), terminal_->rows()};
    });
    if (alternate)
        send(std::span<const uint8_t>(EscapeSequences::cmdPageDown));
    else
        scrollDown(rows);
}

// ---- The scroller

ScrollerStyle TerminalView::preferredScrollerStyle() const {
    // Styles that draw transient scroll bars (they appear while scrolling) ask for the overlay;
    // the others, Fusion among them, show a scroll bar all the time.
    return style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, scrolling_.scroller)
               ? ScrollerStyle::overlay
               : ScrollerStyle::legacy;
}

double TerminalView::scrollerReservedWidth() const {
    if (scrolling_.scrollerStyle != ScrollerStyle::legacy) return 0;
    if (!scrolling_.scroller) return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    if (scrolling_.scroller->isHidden()) return 0;
    return scrolling_.scroller->sizeHint().width();
}

void TerminalView::setupScroller() {
    if (!scrolling_.scroller) {
        auto* scroller = new TerminalScroller(this);
        scroller->setCursor(Qt::ArrowCursor);
        QPointer<TerminalView> self(this);
        scroller->trackingChanged = [self](bool tracking) {
            if (!self) return;
            self->scrolling_.overlayScrollerIsTracking = tracking;
            self->showOverlayScroller();
        };
        QObject::connect(scroller, &QAbstractSlider::actionTriggered, this,
                         [this](int action) { scrollerActivated(action); });
        auto* indicator = new OverlayScrollerIndicator(scroller, this);
        scrolling_.scroller = scroller;
        scrolling_.overlayScrollerIndicator = indicator;
    }
    TerminalScroller& scroller = *scrolling_.scroller;
    const bool overlay = scrolling_.scrollerStyle == ScrollerStyle::overlay;
    scroller.overlayStyle = overlay;
    scroller.setVisible(!overlay);
    scrolling_.overlayScrollerIndicator->hide();
    scrolling_.overlayScrollerIndicator->setOpacity(0);
    scroller.setKnobProportion(0.1);
    scroller.setEnabled(false);
    layoutScroller();
}

void TerminalView::layoutScroller() {
    TerminalScroller* scroller = scrolling_.scroller;
    if (!scroller) return;
    const int width = scroller->sizeHint().width();
    scroller->setGeometry(this->width() - width, 0, width, height());
    scrolling_.overlayScrollerIndicator->setGeometry(scroller->geometry());
    scrolling_.overlayScrollerIndicator->raise();
}

void TerminalView::setScrollerStyle(ScrollerStyle style) {
    const ScrollerStyle old = std::exchange(scrolling_.scrollerStyle, style);
    if (scrolling_.scroller) {
        const bool overlay = style == ScrollerStyle::overlay;
        scrolling_.scroller->overlayStyle = overlay;
        scrolling_.scroller->setVisible(!overlay);
        scrolling_.scroller->update();
        scrolling_.overlayScrollerIndicator->setOpacity(0);
        scrolling_.overlayScrollerIndicator->hide();
    }
    if (scrolling_.overlayScrollerHideTimer) scrolling_.overlayScrollerHideTimer->stop();
    if (old != style && cellDimension_ && width() > 0 && height() > 0) processSizeChange(size());
}

void TerminalView::scrollerActivated(int action) {
    TerminalScroller* scroller = scrolling_.scroller;
    if (!scroller) return;
    switch (action) {
    case QAbstractSlider::SliderMove:
        scrollToPosition(scroller->doubleValue());
        break;
    case QAbstractSlider::SliderPageStepSub:
        pageUp();
        scroller->setSliderPosition(int(std::lround(scrollPosition() * TerminalScroller::resolution)));
        break;
    case QAbstractSlider::SliderPageStepAdd:
        pageDown();
        scroller->setSliderPosition(int(std::lround(scrollPosition() * TerminalScroller::resolution)));
        break;
    case QAbstractSlider::SliderNoAction:
        std::printf("Scroller .noPart clicked\n");
        break;
    case QAbstractSlider::SliderSingleStepSub:
        std::printf("Scroller .decrementLine clicked\n");
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        std::printf("Scroller .incrementLine clicked\n");
        break;
    default:
        std::printf("Scroller: New value introduced\n");
        break;
    }
    std::fflush(stdout);
}

void TerminalView::applyScrollerState(const ScrollerState& state) {
    TerminalScroller* scroller = scrolling_.scroller;
    if (!scroller) return;
    scroller->setEnabled(state.isEnabled);
    scroller->setKnobProportion(state.knobProportion);
    scroller->setDoubleValue(state.doubleValue);
    scrolling_.overlayScrollerIndicator->update();
    if (!state.isEnabled && scrolling_.scrollerStyle == ScrollerStyle::overlay) hideOverlayScroller(false);
}

void TerminalView::stopOverlayScrollerHideTimer() {
    if (!scrolling_.overlayScrollerHideTimer) return;
    scrolling_.overlayScrollerHideTimer->stop();
    scrolling_.overlayScrollerHideTimer->deleteLater();
    scrolling_.overlayScrollerHideTimer = nullptr;
}

void TerminalView::showOverlayScroller() {
    TerminalScroller* scroller = scrolling_.scroller;
    // A closed view starts no timers again.
    if (uiShutdownState_ != UIShutdownState::active) return;
    if (scrolling_.scrollerStyle != ScrollerStyle::overlay || !scroller || !scroller->isEnabled()) return;
    if (scrolling_.overlayScrollerHideTimer) scrolling_.overlayScrollerHideTimer->stop();
    ++scrolling_.overlayScrollerFadeGeneration;
    // Shown but drawing nothing: it takes the mouse while the indicator draws the knob.
    scroller->show();
    OverlayScrollerIndicator* indicator = scrolling_.overlayScrollerIndicator;
    indicator->show();
    indicator->raise();
    indicator->setOpacity(1);
    indicator->repaint();
    if (scrolling_.overlayScrollerIsTracking) return;
    if (!scrolling_.overlayScrollerHideTimer) {
        scrolling_.overlayScrollerHideTimer = new QTimer(this);
        scrolling_.overlayScrollerHideTimer->setSingleShot(true);
        QObject::connect(scrolling_.overlayScrollerHideTimer, &QTimer::timeout, this,
                         [this] { hideOverlayScroller(true); });
    }
    scrolling_.overlayScrollerHideTimer->start(overlayHideDelayMilliseconds);
}

void TerminalView::hideOverlayScroller(bool animated) {
    if (scrolling_.overlayScrollerHideTimer) scrolling_.overlayScrollerHideTimer->stop();
    const int64_t generation = ++scrolling_.overlayScrollerFadeGeneration;
    QPointer<OverlayScrollerIndicator> indicator = scrolling_.overlayScrollerIndicator.data();
    QPointer<TerminalScroller> scroller = scrolling_.scroller.data();
    if (!indicator || !scroller) return;
    // Reduce-motion has no query here and reads as off.
    if (animated) {
        auto* fade = new QVariantAnimation(this);
        fade->setDuration(overlayFadeMilliseconds);
        fade->setStartValue(indicator->opacity());
        fade->setEndValue(0.0);
        QPointer<TerminalView> self(this);
        QObject::connect(fade, &QVariantAnimation::valueChanged, indicator,
                         [self, generation, indicator, fade](const QVariant& value) {
                             if (!self || self->scrolling_.overlayScrollerFadeGeneration != generation) {
                                 fade->stop();
                                 return;
                             }
                             if (indicator) indicator->setOpacity(value.toDouble());
                         });
        QObject::connect(fade, &QVariantAnimation::finished, this, [self, generation, indicator, scroller] {
            // A show during the fade keeps them.
            if (!self || self->scrolling_.overlayScrollerFadeGeneration != generation) return;
            if (indicator) indicator->hide();
            if (scroller) scroller->hide();
        });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    indicator->setOpacity(0);
    indicator->hide();
    scroller->hide();
}

} // namespace pallux
