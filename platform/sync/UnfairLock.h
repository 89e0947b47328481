#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// A light, non-recursive mutex: one atomic word, a short spin, then a futex wait through
// std::atomic::wait. No fairness; meant for state that is held for a handful of instructions.
class UnfairLock {
public:
    UnfairLock() = default;
    UnfairLock(const UnfairLock&) = delete;
    UnfairLock& operator=(const UnfairLock&) = delete;

    void lock() noexcept {
        for (int spin = 0; spin < 64; ++spin) {
            if (tryLock()) return;
        }
        // 2 = held with possible sleepers, so unlock knows to wake someone.
        while (state_.exchange(2, std::memory_order_acquire) != 0) {
            state_.wait(2, std::memory_order_relaxed);
        }
    }

    bool tryLock() noexcept {
        uint32_t expected = 0;
        return state_.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                            std::memory_order_relaxed);
    }

    void unlock() noexcept {
        if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
    }

    // BasicLockable spelling, so std::lock_guard works.
    bool try_lock() noexcept { return tryLock(); }

private:
    std::atomic<uint32_t> state_{0};
};

} // namespace platform
