#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/sync/UnfairLock.h"

namespace platform {

// A replaceable, optional callback that any thread may call. The callback never runs under the
// holder's lock, so it may replace itself, and a concurrent replace never waits for a running call.
class LockedVoidCallback {
public:
    using Callback = std::function<void()>;

    // The light storage (an unfair lock around a boxed callback) is the normal choice; the plain
    // storage (a std::mutex) behaves the same and exists for systems without the light primitives.
    enum class Storage { light, plain };

    explicit LockedVoidCallback(Callback callback = nullptr, Storage storage = Storage::light);
    LockedVoidCallback(const LockedVoidCallback&) = delete;
    LockedVoidCallback& operator=(const LockedVoidCallback&) = delete;

    void replace(Callback callback);
    // The installed callback, or an empty function.
    Callback current() const;
    // Runs the installed callback, if any, on the calling thread.
    void call() const;

private:
    using Box = std::shared_ptr<const Callback>;
    Box snapshot() const;

    Storage storage_;
    mutable UnfairLock light_;
    mutable std::mutex plain_;
    Box callback_;
};

} // namespace platform
