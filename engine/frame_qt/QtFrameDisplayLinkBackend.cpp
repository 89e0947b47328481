/*
 * Paces frames with a single-shot timer that is re-armed for successive refresh times on a grid,
 * which is held as an origin and an interval. start() and timerFired() pick the next grid time
 * with nextRefreshAt(), armTimer() turns it into a wait, and the timeout delivers the tick. Beside
 * that, an event filter on the view, its top-level widget and its native window keeps track of
 * where the view lives. followWindow() moves the filter and the screen connection, and a queued
 * remeasureVisibility() reports visibility when it differs from the last known state.
 */
#include "engine/frame_qt/QtFrameDisplayLinkBackend.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace pallux {

namespace {

using Clock = std::chrono::steady_clock;

// Turns a rate into a whole number of nanoseconds: 60 Hz gives 16,666,667. A rate that is not
// finite or lies below 1 takes the fallback, which avoids a division by zero and keeps the
// interval to at most a second.
std::chrono::nanoseconds intervalForRate(double hertz) {
    if (!std::isfinite(hertz) || hertz < 1.0) hertz = QtFrameDisplayLinkBackend::fallbackRefreshRate;
    return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(1e9 / hertz)));
}

} // namespace

QtFrameDisplayLinkBackend::QtFrameDisplayLinkBackend(QWidget* view)
    : QtFrameDisplayLinkBackend(view, [] { return Clock::now(); }) {}

QtFrameDisplayLinkBackend::QtFrameDisplayLinkBackend(QWidget* view, NowFunction now)
    : view_(view), timer_(new QTimer), now_(std::move(now)), interval_(intervalForRate(fallbackRefreshRate)),
      gridOrigin_(now_()), nextTick_(gridOrigin_) {
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setSingleShot(true);
    QObject::connect(timer_, &QTimer::timeout, this, [this] { timerFired(); });
    if (view_) view_->installEventFilter(this);
    followWindow();
    // followWindow() reads a rate only from a native window, and a widget that was not shown yet
    // may have none.
    if (!window_) readRefreshRate(view_ ? view_->screen() : QGuiApplication::primaryScreen());
    // Recorded without a report, so that the first delivery is a real change.
    lastVisible_ = isVisible();
}

QtFrameDisplayLinkBackend::~QtFrameDisplayLinkBackend() {
    // The driver may drop its backend from inside a tick, that is inside the timer's own signal:
    // the timer goes once that has returned.
    timer_->stop();
    QObject::disconnect(timer_, nullptr, this, nullptr);
    timer_->deleteLater();
    QObject::disconnect(screenConnection_);
}

QtFrameDisplayLinkBackend::TimePoint QtFrameDisplayLinkBackend::nextRefreshAt(TimePoint now, TimePoint origin,
                                                                              std::chrono::nanoseconds interval) {
    // The division drops the remainder, so the step back stops at or after `now`: with origin 100,
    // interval 10 and `now` 75, 25 / 10 is 2 and the result is 80.
    if (now <= origin) return origin - ((origin - now) / interval) * interval;
    const auto elapsed = now - origin;
    // Rounds up unless `now` is on the grid: 25 past the origin with interval 10 makes 3 steps, 20
    // past makes 2.
    const auto steps = elapsed / interval + (elapsed % interval != elapsed.zero() ? 1 : 0);
    return origin + steps * interval;
}

void QtFrameDisplayLinkBackend::start() {
    if (started_) return;
    started_ = true;
    // The grid kept its phase while paused: the first tick is the next refresh.
    nextTick_ = nextRefreshAt(now_(), gridOrigin_, interval_);
    armTimer();
}

void QtFrameDisplayLinkBackend::pause() {
    if (!started_) return;
    started_ = false;
    timer_->stop();
}

bool QtFrameDisplayLinkBackend::isVisible() const {
    if (!view_) return false;
    const QWidget* top = view_->window();
    const QWindow* window = top->windowHandle();
    return view_->isVisible() && window && window->isExposed() && !(top->windowState() & Qt::WindowMinimized);
}

bool QtFrameDisplayLinkBackend::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::WinIdChange:
        if (watched == view_ || watched == topLevel_) followWindow();
        remeasureVisibilitySoon();
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
        remeasureVisibilitySoon();
        break;
    default:
        break;
    }
    return false;
}

void QtFrameDisplayLinkBackend::followWindow() {
    QWidget* top = view_ ? view_->window() : nullptr;
    if (top != topLevel_) {
        // The view has had its own filter since the constructor. Removing it here when the view
        // was its own top level would leave the view unwatched.
        if (topLevel_ && topLevel_ != view_) topLevel_->removeEventFilter(this);
        topLevel_ = top;
        if (topLevel_ && topLevel_ != view_) topLevel_->installEventFilter(this);
    }
    QWindow* window = top ? top->windowHandle() : nullptr;
    if (window == window_) return;
    if (window_) window_->removeEventFilter(this);
    QObject::disconnect(screenConnection_);
    window_ = window;
    if (!window_) return;
    window_->installEventFilter(this);
    screenConnection_ = QObject::connect(window_, &QWindow::screenChanged, this,
                                         [this](QScreen* screen) { readRefreshRate(screen); });
    readRefreshRate(window_->screen());
}

void QtFrameDisplayLinkBackend::readRefreshRate(QScreen* screen) {
    const auto interval = intervalForRate(screen ? screen->refreshRate() : fallbackRefreshRate);
    if (interval == interval_) return;
    interval_ = interval;
    // Another screen refreshes in a phase of its own, which a timer cannot see: the grid starts
    // at its first tick.
    gridOrigin_ = started_ ? nextTick_ : now_();
    if (started_) armTimer();
}

void QtFrameDisplayLinkBackend::armTimer() {
    // Rounding to the nearest millisecond can make the timer fire up to half a millisecond early,
    // which timerFired() allows for. A time already past gives a wait of zero.
    const auto wait = std::chrono::round<std::chrono::milliseconds>(nextTick_ - now_());
    timer_->start(std::max(wait, std::chrono::milliseconds(0)));
}

void QtFrameDisplayLinkBackend::timerFired() {
    if (!started_) return;
    // Ticks keep their phase; ticks missed while the thread was busy are skipped, not caught up.
    const auto now = now_();
    // An early timeout must not choose the same refresh again. With a 16.667 ms interval, a tick
    // due at 33.333 may fire at 33.0; searching from 33.333 + 8.333 = 41.667 finds 50.0 instead of
    // 33.333.
    nextTick_ = nextRefreshAt(std::max(now, nextTick_ + interval_ / 2), gridOrigin_, interval_);
    armTimer();
    // Last: the driver may pause or drop this backend from inside the tick.
    deliverTick();
}

void QtFrameDisplayLinkBackend::remeasureVisibilitySoon() {
    if (remeasureQueued_) return;
    remeasureQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] { remeasureVisibility(); }, Qt::QueuedConnection);
}

void QtFrameDisplayLinkBackend::remeasureVisibility() {
    // Cleared first, so that an event arriving during the delivery below can queue another
    // measurement.
    remeasureQueued_ = false;
    followWindow();
    const bool visible = isVisible();
    if (visible == lastVisible_) return;
    lastVisible_ = visible;
    deliverVisibilityChange();
}

} // namespace pallux
