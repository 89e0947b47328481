#include "app/settings/SettingsSyncClock.h"

#include <QTimer>

namespace velm {

namespace {

// One Qt timer; gone with the handle. The timer is deleted later, so a handle dropped from the
// timer's own work does not delete the timer while it is being delivered.
class TimerWork final : public ScheduledWork {
public:
    TimerWork(ModelClock::Duration interval, bool repeating, std::function<void()> work) : timer_(new QTimer) {
        timer_->setTimerType(Qt::CoarseTimer);
        timer_->setSingleShot(!repeating);
        timer_->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
        QObject::connect(timer_, &QTimer::timeout, timer_, std::move(work));
        timer_->start();
    }
    ~TimerWork() override { cancel(); }
    void cancel() override {
        if (!timer_) return;
        timer_->stop();
        timer_->deleteLater();
        timer_ = nullptr;
    }

private:
    QTimer* timer_;
};

} // namespace

ModelClock::Date SettingsSyncClock::now() {
    return std::chrono::system_clock::now();
}

std::unique_ptr<ScheduledWork> SettingsSyncClock::after(Duration delay, std::function<void()> work) {
    return std::make_unique<TimerWork>(delay, false, std::move(work));
}

std::unique_ptr<ScheduledWork> SettingsSyncClock::every(Duration interval, std::function<void()> work) {
    return std::make_unique<TimerWork>(interval, true, std::move(work));
}

} // namespace velm
