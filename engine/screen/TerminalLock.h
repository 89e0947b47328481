#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/log/Profiling.h"

namespace pallux {

// The one lock that guards a terminal's whole state. A fair ticket lock: threads get it strictly in
// the order they asked. Not re-entrant, and it checks its owner: taking it twice on one thread or
// releasing it without holding it stops the program.
class TerminalLock {
public:
    TerminalLock() = default;
    TerminalLock(const TerminalLock&) = delete;
    TerminalLock& operator=(const TerminalLock&) = delete;

    void lock();
    void unlock();

    // Runs `body` with the lock held; the lock is released on return and when it throws.
    template <typename Body> decltype(auto) withLock(Body&& body) {
        lock();
        struct Release {
            TerminalLock* self;
            ~Release() { self->unlock(); }
        } release{this};
        return std::forward<Body>(body)();
    }

    // Returns when the calling thread holds the lock; stops the program otherwise.
    void preconditionLocked(const char* file = __builtin_FILE(), int line = __builtin_LINE());

    // Whether the calling thread holds the lock, for callers that take it only when they do not.
    bool isOwnedByCurrentThread();

    // Threads sleeping for their turn, for diagnostics.
    int64_t waitingThreadCount();

    // Starts both ticket counters at `ticket`, so wrap-around can be exercised. Only on a free lock.
    void setTicketCountersForTesting(uint64_t ticket);

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    uint64_t nextTicket_ = 0;
    uint64_t nowServing_ = 0;
    int64_t waiters_ = 0;
    std::optional<std::thread::id> owner_;
    std::optional<platform::ProfilingInterval> holdInterval_;
};

} // namespace pallux
