/*
 * Keeps the callback in a shared, immutable box that is copied or swapped under the lock and used
 * after it is released. Both call() and current() start from snapshot(), whose reference keeps a
 * callback alive while it runs, even if replace() has swapped in another.
 */
#include "platform/sync/LockedVoidCallback.h"

namespace platform {

namespace {
std::shared_ptr<const LockedVoidCallback::Callback> box(LockedVoidCallback::Callback callback) {
    // An empty function becomes a null box, so a null check on the pointer is enough before using
    // it.
    if (!callback) return nullptr;
    return std::make_shared<const LockedVoidCallback::Callback>(std::move(callback));
}
} // namespace

LockedVoidCallback::LockedVoidCallback(Callback callback, Storage storage)
    : storage_(storage), callback_(box(std::move(callback))) {}

void LockedVoidCallback::replace(Callback callback) {
    Box fresh = box(std::move(callback));
    // The old box is released after the lock, so its destructor never runs under it.
    if (storage_ == Storage::light) {
        std::lock_guard guard(light_);
        callback_.swap(fresh);
    } else {
        std::lock_guard guard(plain_);
        callback_.swap(fresh);
    }
}

LockedVoidCallback::Box LockedVoidCallback::snapshot() const {
    if (storage_ == Storage::light) {
        std::lock_guard guard(light_);
        return callback_;
    }
    std::lock_guard guard(plain_);
    return callback_;
}

LockedVoidCallback::Callback LockedVoidCallback::current() const {
    Box copy = snapshot();
    return copy ? *copy : Callback();
}

void LockedVoidCallback::call() const {
    if (Box copy = snapshot()) (*copy)();
}

} // namespace platform
