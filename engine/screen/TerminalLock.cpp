/*
 * Hands the terminal to threads in ticket order: lock() draws a number and sleeps until
 * nowServing_ reaches it, and unlock() moves nowServing_ on and wakes the sleepers. mutex_ covers
 * just this bookkeeping and is free while the terminal lock is held, so other threads can still
 * queue or ask who the owner is. The recorded owner is what turns wrong use into a program stop.
 */
#include "engine/screen/TerminalLock.h"

#include <string>

#include "platform/log/Fatal.h"

namespace pallux {

using platform::ProfilingEvent;
using platform::ProfilingInterval;
using platform::ProfilingOwner;

namespace {

ProfilingInterval beginInterval(ProfilingEvent event, ProfilingOwner owner) {
    return ProfilingInterval::begin(event, owner, "owner=%{public}@", platform::ProfilingOwners::name(owner));
}

} // namespace

void TerminalLock::lock() {
    const auto self = std::this_thread::get_id();
    // Working out the thread kind reads the thread's name and dictionary: only when measuring.
    const ProfilingOwner owner =
        platform::Profiling::enabled() ? platform::ProfilingOwners::current() : ProfilingOwner::other;

    std::unique_lock guard(mutex_);
    // Comes before the ticket is drawn, because the owner would otherwise sleep for a turn that
    // its own unlock() has to bring.
    if (owner_ == self)
        platform::fatalError("TerminalLock: lock() called by the thread that already holds it");
    const uint64_t ticket = nextTicket_++;
    // With both counters at 5 the caller draws 5 and goes straight on; the next one draws 6 and
    // waits. Tickets are compared for equality alone, so unsigned wrap-around keeps the order.
    if (ticket != nowServing_) {
        const ProfilingInterval wait = beginInterval(ProfilingEvent::lockWait, owner);
        PLATFORM_PRECONDITION(waiters_ < INT64_MAX, "TerminalLock: waiter count overflow");
        ++waiters_;
        condition_.wait(guard, [&] { return nowServing_ == ticket; });
        PLATFORM_PRECONDITION(waiters_ > 0, "TerminalLock: waiter count underflow");
        --waiters_;
        wait.end();
    }
    owner_ = self;
    if (platform::Profiling::enabled()) holdInterval_ = beginInterval(ProfilingEvent::lockHold, owner);
}

void TerminalLock::unlock() {
    const auto self = std::this_thread::get_id();
    std::optional<ProfilingInterval> hold;
    {
        std::lock_guard guard(mutex_);
        if (owner_ != self) {
            platform::fatalError(owner_ ? "TerminalLock: unlock() called by a thread that does not hold it"
                                        : "TerminalLock: unlock() called on a free lock");
        }
        owner_.reset();
        // Moved out under the mutex, since the next owner may fill holdInterval_ as soon as it is
        // served. The interval is ended after the mutex is released.
        hold = std::exchange(holdInterval_, std::nullopt);
        ++nowServing_;
        // A single wake-up could reach a thread whose ticket is not up yet; it would sleep again
        // and the one being served would never wake.
        if (waiters_ > 0) condition_.notify_all();
    }
    if (hold) hold->end();
}

void TerminalLock::preconditionLocked(const char* file, int line) {
    if (!isOwnedByCurrentThread())
        platform::fatalError("TerminalLock: the calling thread must hold the terminal lock", file, line);
}

bool TerminalLock::isOwnedByCurrentThread() {
    std::lock_guard guard(mutex_);
    return owner_ == std::this_thread::get_id();
}

int64_t TerminalLock::waitingThreadCount() {
    std::lock_guard guard(mutex_);
    return waiters_;
}

void TerminalLock::setTicketCountersForTesting(uint64_t ticket) {
    std::lock_guard guard(mutex_);
    // A free owner_ is not enough: between unlock() and the waking of the next thread nobody owns
    // the lock, yet a drawn ticket is outstanding.
    PLATFORM_PRECONDITION(!owner_ && nextTicket_ == nowServing_, "ticket counters reset on a busy lock");
    nextTicket_ = nowServing_ = ticket;
}

} // namespace pallux
