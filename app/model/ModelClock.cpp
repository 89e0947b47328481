/*
 * Implements the standard clock on the main dispatch queue. One-off work is a queued block that
 * checks a shared flag before it runs, while repeating work is a timer owned by its handle.
 * Callers have to keep the returned handle, since destroying it cancels the work.
 */
#include "app/model/ModelClock.h"

#include <atomic>

#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/MainQueue.h"

namespace velm {

namespace {

class MainQueueWork final : public ScheduledWork {
public:
    explicit MainQueueWork(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
    ~MainQueueWork() override { cancel(); }
    void cancel() override { cancelled_->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

class TimerWork final : public ScheduledWork {
public:
    TimerWork(ModelClock::Duration interval, std::function<void()> work)
        : timer_(platform::DispatchQueue::main()) {
        timer_.setEventHandler(std::move(work));
        // The first firing is one interval from now, not at once.
        timer_.schedule(platform::DispatchQueue::Clock::now() + interval, interval);
        timer_.resume();
    }
    void cancel() override { timer_.cancel(); }

private:
    platform::DispatchTimer timer_;
};

class StandardClock final : public ModelClock {
public:
    Date now() override { return std::chrono::system_clock::now(); }

    std::unique_ptr<ScheduledWork> after(Duration delay, std::function<void()> work) override {
        // Shared by the block and the handle, because either may outlive the other. A cancelled
        // block still comes up on the queue but does nothing.
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        platform::DispatchQueue::main().asyncAfter(platform::DispatchQueue::Clock::now() + delay,
                                                   [cancelled, work = std::move(work)] {
                                                       if (!cancelled->load()) work();
                                                   });
        return std::make_unique<MainQueueWork>(std::move(cancelled));
    }

    std::unique_ptr<ScheduledWork> every(Duration interval, std::function<void()> work) override {
        return std::make_unique<TimerWork>(interval, std::move(work));
    }
};

} // namespace

std::shared_ptr<ModelClock> ModelClock::standard() {
    static const auto clock = std::make_shared<StandardClock>();
    return clock;
}

} // namespace velm
