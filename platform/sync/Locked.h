#pragma once

#include <mutex>
#include <utility>

namespace platform {

// One value behind a non-recursive mutex. Either run a closure with `withLock`, which gets mutable
// access to the value, or bracket the accesses with `lock()` / `unlock()` and touch `value()` in
// between. Never re-enter the same holder from inside its own closure.
template <typename Value> class Locked {
public:
    Locked() = default;
    explicit Locked(Value initial) : value_(std::move(initial)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    template <typename Body> decltype(auto) withLock(Body&& body) {
        std::lock_guard guard(mutex_);
        return std::forward<Body>(body)(value_);
    }

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    // Only between lock() and unlock().
    Value& value() { return value_; }

private:
    std::mutex mutex_;
    Value value_;
};

} // namespace platform
