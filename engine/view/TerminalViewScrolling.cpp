// The scroller at the view's right edge in its overlay and legacy looks: what it shows of the
// viewport (which the frame client keeps), what its parts do, and the fading overlay knob.

#include <QStyle>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/view/TerminalScroller.h"
#include "engine/view/TerminalView.h"

namespace pallux {

namespace {

// How long the overlay knob stays after scrolling, and how long it takes to fade.
constexpr int overlayHideDelayMilliseconds = 1500;
// Added to the delay above, the knob is gone about 1750 ms after the last call that showed it.
constexpr int overlayFadeMilliseconds = 250;

} // namespace

// ---- The scroller

ScrollerStyle TerminalView::preferredScrollerStyle() const {
    // Styles that draw transient scroll bars (they appear while scrolling) ask for the overlay;
    // the others, Fusion among them, show a scroll bar all the time.
    return style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, scroller_)
               ? ScrollerStyle::overlay
               : ScrollerStyle::legacy;
}

// Only the legacy look takes width from the view; the overlay floats above the content and
// reserves 0. Before the scroller is made, the style's own extent stands in for its size hint. The
// test is isHidden(), not isVisible(), because a child of a view that is not yet on screen is not
// visible either, yet still needs its room.
double TerminalView::scrollerReservedWidth() const {
    if (scrollerStyle_ != ScrollerStyle::legacy) return 0;
    if (!scroller_) return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    if (scroller_->isHidden()) return 0;
    return scroller_->sizeHint().width();
}

// The two widgets are made on the first call only. A later call keeps them and puts them back to
// the starting state: disabled, a knob of one tenth, and the visibility the current style wants,
// until applyScrollerState() brings real values.
void TerminalView::setupScroller() {
    if (!scroller_) {
        auto* scroller = new TerminalScroller(this);
        scroller->setCursor(Qt::ArrowCursor);
        QPointer<TerminalView> self(this);
        scroller->trackingChanged = [self](bool tracking) {
            if (!self) return;
            // The flag has to change before the call, because showOverlayScroller() reads it:
            // while tracking it starts no hide timer, and on release the same call starts one.
            self->overlayScrollerIsTracking_ = tracking;
            self->showOverlayScroller();
        };
        QObject::connect(scroller, &QAbstractSlider::actionTriggered, this,
                         [this](int action) { scrollerActivated(action); });
        auto* indicator = new OverlayScrollerIndicator(scroller, this);
        scroller_ = scroller;
        overlayScrollerIndicator_ = indicator;
    }
    TerminalScroller& scroller = *scroller_;
    const bool overlay = scrollerStyle_ == ScrollerStyle::overlay;
    scroller.setOverlayStyle(overlay);
    scroller.setVisible(!overlay);
    overlayScrollerIndicator_->hide();
    overlayScrollerIndicator_->setOpacity(0);
    scroller.setKnobProportion(0.1);
    scroller.setEnabled(false);
    layoutScroller();
}

// The indicator gets the same rectangle as the scroller and is raised over it, so the drawn knob
// lies where the mouse is taken. The place depends on the view's width and height, so it has to be
// worked out again when they change.
void TerminalView::layoutScroller() {
    TerminalScroller* scroller = scroller_;
    if (!scroller) return;
    const int width = scroller->sizeHint().width();
    scroller->setGeometry(this->width() - width, 0, width, height());
    overlayScrollerIndicator_->setGeometry(scroller->geometry());
    overlayScrollerIndicator_->raise();
}

// The field is replaced first, so that whatever follows, including scrollerReservedWidth(),
// already sees the new style.
void TerminalView::setScrollerStyle(ScrollerStyle style) {
    const ScrollerStyle old = std::exchange(scrollerStyle_, style);
    if (scroller_) {
        const bool overlay = style == ScrollerStyle::overlay;
        scroller_->setOverlayStyle(overlay);
        scroller_->setVisible(!overlay);
        scroller_->update();
        overlayScrollerIndicator_->setOpacity(0);
        overlayScrollerIndicator_->hide();
    }
    if (overlayScrollerHideTimer_) overlayScrollerHideTimer_->stop();
    // A change of style changes the reserved width, so the size is processed again although the
    // view itself kept its size. Setting the same style again skips this, as does a view with no
    // cell size or no area yet.
    if (old != style && cellDimension_ && width() > 0 && height() > 0) processSizeChange(size());
}

// QAbstractSlider emits actionTriggered after it has moved the slider position but before that
// becomes the value, so a position set in here replaces the one Qt worked out.
void TerminalView::scrollerActivated(int action) {
    TerminalScroller* scroller = scroller_;
    if (!scroller) return;
    switch (action) {
    case QAbstractSlider::SliderMove:
        scrollToPosition(scroller->doubleValue());
        break;
    case QAbstractSlider::SliderPageStepSub:
        pageUp();
        // Qt moved the slider by its own page step, which need not match what pageUp() did. The
        // position is therefore read back from the viewport: a scroll position of 0.5 becomes half
        // of the resolution, rounded to the nearest step.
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

// Brings both widgets in line with the state handed in. The indicator is updated separately
// because it is a widget of its own. When there is nothing to scroll, an overlay knob goes at
// once, without the fade.
void TerminalView::applyScrollerState(const ScrollerState& state) {
    TerminalScroller* scroller = scroller_;
    if (!scroller) return;
    scroller->setEnabled(state.isEnabled);
    scroller->setKnobProportion(state.knobProportion);
    scroller->setDoubleValue(state.doubleValue);
    overlayScrollerIndicator_->update();
    if (!state.isEnabled && scrollerStyle_ == ScrollerStyle::overlay) hideOverlayScroller(false);
}

void TerminalView::stopOverlayScrollerHideTimer() {
    if (!overlayScrollerHideTimer_) return;
    overlayScrollerHideTimer_->stop();
    // deleteLater() keeps this usable from within the timer's own timeout. Clearing the pointer
    // lets showOverlayScroller() make a new timer if it is still allowed to.
    overlayScrollerHideTimer_->deleteLater();
    overlayScrollerHideTimer_ = nullptr;
}

void TerminalView::showOverlayScroller() {
    TerminalScroller* scroller = scroller_;
    // A closed view starts no timers again.
    if (uiShutdownState_ != UIShutdownState::active) return;
    if (scrollerStyle_ != ScrollerStyle::overlay || !scroller || !scroller->isEnabled()) return;
    if (overlayScrollerHideTimer_) overlayScrollerHideTimer_->stop();
    // A fade in progress compares this number with the one it started with; raising it here makes
    // that fade stop instead of hiding the knob just shown.
    ++overlayScrollerFadeGeneration_;
    // Shown but drawing nothing: it takes the mouse while the indicator draws the knob.
    scroller->show();
    OverlayScrollerIndicator* indicator = overlayScrollerIndicator_;
    indicator->show();
    indicator->raise();
    indicator->setOpacity(1);
    indicator->repaint();
    if (overlayScrollerIsTracking_) return;
    if (!overlayScrollerHideTimer_) {
        overlayScrollerHideTimer_ = new QTimer(this);
        overlayScrollerHideTimer_->setSingleShot(true);
        QObject::connect(overlayScrollerHideTimer_, &QTimer::timeout, this,
                         [this] { hideOverlayScroller(true); });
    }
    // Starting again restarts the countdown, so steady scrolling keeps the knob up: calls at 0 and
    // 1000 ms begin the fade at 2500 ms.
    overlayScrollerHideTimer_->start(overlayHideDelayMilliseconds);
}

// Takes a new generation even when nothing is animated, so an older fade cannot go on touching the
// widgets. Both ways end with opacity 0 and both widgets hidden.
void TerminalView::hideOverlayScroller(bool animated) {
    if (overlayScrollerHideTimer_) overlayScrollerHideTimer_->stop();
    const int64_t generation = ++overlayScrollerFadeGeneration_;
    QPointer<OverlayScrollerIndicator> indicator = overlayScrollerIndicator_.data();
    QPointer<TerminalScroller> scroller = scroller_.data();
    if (!indicator || !scroller) return;
    // Reduce-motion has no query here and reads as off.
    if (animated) {
        auto* fade = new QVariantAnimation(this);
        fade->setDuration(overlayFadeMilliseconds);
        // Fading from the present opacity avoids a jump: a hide that comes when the knob is at 0.4
        // goes on from 0.4, not from 1.
        fade->setStartValue(indicator->opacity());
        fade->setEndValue(0.0);
        QPointer<TerminalView> self(this);
        QObject::connect(fade, &QVariantAnimation::valueChanged, indicator,
                         [self, generation, indicator, fade](const QVariant& value) {
                             if (!self || self->overlayScrollerFadeGeneration_ != generation) {
                                 // The animation was overtaken by a later show or hide, so it
                                 // leaves the opacity to that one. Stopping also frees it, since
                                 // it is started with DeleteWhenStopped.
                                 fade->stop();
                                 return;
                             }
                             if (indicator) indicator->setOpacity(value.toDouble());
                         });
        QObject::connect(fade, &QVariantAnimation::finished, this, [self, generation, indicator, scroller] {
            // A show during the fade keeps them.
            if (!self || self->overlayScrollerFadeGeneration_ != generation) return;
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
