#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>

#include "engine/frame/FrameDisplayLinkBackend.h"

class QScreen;
class QTimer;
class QWidget;
class QWindow;

namespace pallux {

// The frame driver's tick source for a view in a Qt window. It ticks at the refresh rate of the
// window's screen with a precise timer that keeps its phase, so the mean rate matches the screen
// although the timer counts whole milliseconds, and it re-reads the rate when the window moves to
// another screen. It reports the view visible while the view is shown and its window is exposed
// and not minimised; Linux desktops have no hiding of a whole application, so only the window and
// the view count. Main thread only.
class QtFrameDisplayLinkBackend final : public QObject, public FrameDisplayLinkBackend {
public:
    // Used when a screen reports no usable rate.
    static constexpr double fallbackRefreshRate = 60.0;

    explicit QtFrameDisplayLinkBackend(QWidget* view);
    ~QtFrameDisplayLinkBackend() override;

    void start() override;
    void pause() override;
    bool isVisible() const override;

    bool isStarted() const { return started_; }
    // The time between ticks, from the current screen's refresh rate.
    std::chrono::nanoseconds refreshInterval() const { return interval_; }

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
    std::chrono::nanoseconds interval_;
    std::chrono::steady_clock::time_point nextTick_;
    bool started_ = false;
    bool lastVisible_ = false;
    bool remeasureQueued_ = false;
};

} // namespace pallux
