#include "engine/frame/SynchronizedOutputWatchdog.h"

#include <chrono>
#include <cmath>

#include "engine/emulation/Terminal.h"
#include "engine/screen/IOTimerQueue.h"
#include "platform/log/Fatal.h"

namespace pallux {

namespace {

// A time-out the host set to something absurd still gives a deadline the clock can hold.
constexpr double longestTimeoutSeconds = 1e9;

SynchronizedOutputWatchdog::Clock::duration timeoutDuration(double seconds) {
    if (!(seconds > 0)) seconds = 0; // negative and NaN alike
    seconds = std::min(seconds, longestTimeoutSeconds);
    return std::chrono::duration_cast<SynchronizedOutputWatchdog::Clock::duration>(
        std::chrono::duration<double>(seconds));
}

} // namespace

void SynchronizedOutputWatchdog::Target::fire() {
    std::shared_ptr<Terminal> terminal;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        State& s = state_;
        if (s.invalidated || !s.terminal || !s.armedGeneration || !s.armedDeadline) return;
        // A firing left over from before a re-arm finds the deadline later than now.
        if (now_() < *s.armedDeadline) return;
        generation = *s.armedGeneration;
        s.armedGeneration.reset();
        s.armedDeadline.reset();
        ++s.callsInFlight;
        ++s.counters.fired;
        terminal = s.terminal;
    }
    // Our lock is released first: a parsing thread holds the terminal lock and then reports to us.
    terminal->terminalLock().withLock([&] { terminal->synchronizedOutputWatchdogFired(generation); });
    // Let go of the terminal before invalidate() may return, so the owner's release is the last one.
    terminal.reset();
    {
        std::lock_guard lock(mutex_);
        --state_.callsInFlight;
    }
    condition_.notify_all();
}

SynchronizedOutputWatchdog::SynchronizedOutputWatchdog() : SynchronizedOutputWatchdog(Clock::now) {}

SynchronizedOutputWatchdog::SynchronizedOutputWatchdog(Now now)
    : target_(std::make_shared<Target>(std::move(now))), source_(IOTimerQueue::shared()) {
    source_.setEventHandler([target = target_] { target->fire(); });
    disarmTimer();
    source_.resume();
}

SynchronizedOutputWatchdog::~SynchronizedOutputWatchdog() {
    invalidate();
}

void SynchronizedOutputWatchdog::attach(std::shared_ptr<Terminal> terminal) {
    std::unique_lock lock(target_->mutex_);
    Target::State& s = target_->state_;
    if (s.invalidated || s.terminal == terminal) return;
    if (s.armedGeneration) ++s.counters.cancelled;
    std::swap(s.terminal, terminal);
    s.armedGeneration.reset();
    s.armedDeadline.reset();
    disarmTimer();
    lock.unlock();
    // `terminal` now holds the previous one, released outside the lock.
}

void SynchronizedOutputWatchdog::update(bool active, uint64_t generation, double timeout) {
    std::lock_guard lock(target_->mutex_);
    Target::State& s = target_->state_;
    if (s.invalidated || !s.terminal) return;
    PLATFORM_PRECONDITION(!s.terminal->terminalLock().isOwnedByCurrentThread(),
                          "SynchronizedOutputWatchdog::update called with the terminal lock held");
    if (active) {
        if (!s.armedGeneration) {
            ++s.counters.armed;
        } else {
            // Generations are compared with wrap-around: only a later start moves the deadline.
            if (static_cast<int64_t>(generation - *s.armedGeneration) <= 0) return;
            ++s.counters.rearmed;
        }
        const TimePoint deadline = target_->now_() + timeoutDuration(timeout);
        s.armedGeneration = generation;
        s.armedDeadline = deadline;
        scheduleTimer(deadline);
        return;
    }
    if (s.armedGeneration != generation) return;
    s.armedGeneration.reset();
    s.armedDeadline.reset();
    ++s.counters.cancelled;
    disarmTimer();
}

void SynchronizedOutputWatchdog::invalidate() {
    std::shared_ptr<Terminal> released;
    {
        std::unique_lock lock(target_->mutex_);
        Target::State& s = target_->state_;
        if (s.invalidated) return;
        // A firing in flight waits for the terminal lock; waiting for it while holding that lock
        // would never end.
        PLATFORM_PRECONDITION(!s.terminal || !s.terminal->terminalLock().isOwnedByCurrentThread(),
                              "SynchronizedOutputWatchdog::invalidate called with the terminal lock held");
        s.invalidated = true;
        released = std::move(s.terminal);
        s.terminal.reset();
        s.armedGeneration.reset();
        s.armedDeadline.reset();
        disarmTimer();
        source_.cancel();
        target_->condition_.wait(lock, [&] { return s.callsInFlight == 0; });
    }
}

SynchronizedOutputWatchdog::Counters SynchronizedOutputWatchdog::counters() {
    std::lock_guard lock(target_->mutex_);
    return target_->state_.counters;
}

SynchronizedOutputWatchdog::Target::State SynchronizedOutputWatchdog::stateForTesting() {
    std::lock_guard lock(target_->mutex_);
    return target_->state_;
}

void SynchronizedOutputWatchdog::scheduleTimer(TimePoint deadline) {
    source_.schedule(deadline);
}

void SynchronizedOutputWatchdog::disarmTimer() {
    source_.schedule(TimePoint::max());
}

} // namespace pallux
