#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

#include "engine/frame/FrameDisplayLinkBackend.h"

class QScreen;
class QTimer;
class QWidget;
class QWindow;

namespace pallux {

// The frame driver's tick source for a view in a Qt window. It ticks at the refresh rate of the
// window's screen with a precise timer on a fixed grid of refresh times, so the mean rate matches
// the screen although the timer counts whole milliseconds, and it re-reads the rate when the window
// moves to another screen. The grid runs on while the source is paused, like a screen's refresh:
// a start fires its first tick at the next refresh time, never a whole interval after the start. It reports the view visible while the view is shown and its window is exposed
// and not minimised; Linux desktops have no hiding of a whole application, so only the window and
// the view count. Main thread only.
class QtFrameDisplayLinkBackend final : public QObject, public FrameDisplayLinkBackend {
public:
    // Used when a screen reports no usable rate.
    static constexpr double fallbackRefreshRate = 60.0;
    using TimePoint = std::chrono::steady_clock::time_point;
    // The monotonic clock the grid is laid on; tests move one by hand.
    using NowFunction = std::function<TimePoint()>;

    explicit QtFrameDisplayLinkBackend(QWidget* view);
    QtFrameDisplayLinkBackend(QWidget* view, NowFunction now);
    ~QtFrameDisplayLinkBackend() override;

    void start() override;
    void pause() override;
    bool isVisible() const override;

    bool isStarted() const { return started_; }
    // The time between ticks, from the current screen's refresh rate.
    std::chrono::nanoseconds refreshInterval() const { return interval_; }
    // When the next tick is due while started.
    TimePoint nextTickTime() const { return nextTick_; }

    // The first refresh time at or after `now` on the grid through `origin` with steps of
    // `interval` (which must be positive).
    static TimePoint nextRefreshAt(TimePoint now, TimePoint origin, std::chrono::nanoseconds interval);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Watches the view's top-level widget and its native window, which change when the view is
    // re-parented or its window is created.
    void followWindow();
    void readRefreshRate(QScreen* screen);
    void armTimer();
    void timerFired();
    // Visibility events arrive before every flag they change is set: measure once they are handled.
    void remeasureVisibilitySoon();
    void remeasureVisibility();

    QPointer<QWidget> view_;
    QPointer<QWidget> topLevel_;
    QPointer<QWindow> window_;
    QMetaObject::Connection screenConnection_;
    QTimer* timer_;
    NowFunction now_;
    std::chrono::nanoseconds interval_;
    // A refresh time of the current screen: the grid's phase.
    TimePoint gridOrigin_;
    TimePoint nextTick_;
    bool started_ = false;
    bool lastVisible_ = false;
    bool remeasureQueued_ = false;
};

} // namespace pallux
