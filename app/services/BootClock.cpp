/*
 * Runs delayed and repeating work on the Qt event loop, timed by a timerfd that goes on counting
 * during sleep. The clock hands out one BootTimer per request, and the caller keeps it for as long
 * as the work should stay pending, since destroying it cancels the work.
 */
#include "app/services/BootClock.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

namespace velm {

namespace {

// One timerfd on CLOCK_BOOTTIME watched by the event loop. Cancelling or destroying it closes the
// descriptor, so the work cannot run afterwards.
class BootTimer final : public ScheduledWork {
public:
    BootTimer(ModelClock::Duration delay, std::optional<ModelClock::Duration> interval, std::function<void()> work)
        : work_(std::move(work)), repeats_(interval.has_value()) {
        fd_ = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd_ < 0) {
            // Without timerfd the event loop's own timer stands in; it stops while the computer sleeps.
            fallback_ = std::make_unique<QTimer>();
            fallback_->setSingleShot(!repeats_);
            fallback_->setTimerType(Qt::CoarseTimer);
            QObject::connect(fallback_.get(), &QTimer::timeout, [this] { fire(); });
            fallback_->start(int(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()));
            return;
        }
        itimerspec timer{};
        // A zero it_value would disarm the timer, so a delay of zero or less becomes one tick.
        timer.it_value = toTimespec(std::max(delay, ModelClock::Duration(1)));
        if (interval) timer.it_interval = toTimespec(*interval);
        timerfd_settime(fd_, 0, &timer, nullptr);
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            uint64_t expirations = 0;
            // Reading clears the descriptor's readiness; otherwise the notifier would fire again
            // at once. The count is not used, so several intervals missed during sleep run the
            // work once.
            if (read(fd_, &expirations, sizeof expirations) != sizeof expirations) return;
            fire();
        });
    }
    ~BootTimer() override { cancel(); }

    void cancel() override {
        // Either may be the sender of the signal that got here: disabled now, deleted later.
        if (notifier_) {
            notifier_->setEnabled(false);
            notifier_.release()->deleteLater();
        }
        if (fallback_) {
            fallback_->stop();
            fallback_.release()->deleteLater();
        }
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        work_ = nullptr;
    }

private:
    // Splits 1.5 seconds into 1 second and 500000000 nanoseconds. The remainder is passed on
    // unscaled, so Duration has to count nanoseconds.
    static timespec toTimespec(ModelClock::Duration span) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
        return timespec{time_t(seconds.count()), long((span - seconds).count())};
    }
    void fire() {
        // The copy outlives cancel(), which clears work_. The work may also destroy this timer, so
        // no member is touched after the call.
        auto work = work_;
        if (!repeats_) cancel();
        if (work) work();
    }

    std::function<void()> work_;
    bool repeats_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> fallback_;
};

class BootModelClock final : public ModelClock {
public:
    Date now() override { return std::chrono::system_clock::now(); }
    std::unique_ptr<ScheduledWork> after(Duration delay, std::function<void()> work) override {
        return std::make_unique<BootTimer>(delay, std::nullopt, std::move(work));
    }
    std::unique_ptr<ScheduledWork> every(Duration interval, std::function<void()> work) override {
        // The first run comes after one full interval, not at once.
        return std::make_unique<BootTimer>(interval, interval, std::move(work));
    }
};

} // namespace

std::shared_ptr<ModelClock> bootClock() {
    static const auto clock = std::make_shared<BootModelClock>();
    return clock;
}

} // namespace velm
