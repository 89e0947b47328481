#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace platform {

// A shared integer with a load and a store that are each safe from any thread. There is no
// increment: a load followed by a store is not one atomic step.
class LockedCount {
public:
    // `atomic` is the normal storage (relaxed atomic loads and stores); `locked` takes a mutex for
    // each access and behaves the same.
    enum class Storage { atomic, locked };

    explicit LockedCount(Storage storage = Storage::atomic) : storage_(storage) {}
    LockedCount(const LockedCount&) = delete;
    LockedCount& operator=(const LockedCount&) = delete;

    int64_t load() const {
        if (storage_ == Storage::atomic) return atomic_.load(std::memory_order_relaxed);
        std::lock_guard guard(mutex_);
        return plain_;
    }

    void store(int64_t value) {
        if (storage_ == Storage::atomic) {
            atomic_.store(value, std::memory_order_relaxed);
            return;
        }
        std::lock_guard guard(mutex_);
        plain_ = value;
    }

private:
    Storage storage_;
    std::atomic<int64_t> atomic_{0};
    mutable std::mutex mutex_;
    int64_t plain_ = 0;
};

} // namespace platform
