#pragma once

#include <cstdint>
#include <mutex>

#include "engine/emulation/KittyClipboardTypes.h"

namespace pallux {

// What the view's delegate grants the kitty clipboard, cached so that the terminal can ask from
// any thread, with its lock held, without waiting for the main thread.
class ViewKittyClipboardBridge {
public:
    KittyClipboardCapabilities capabilities() const {
        std::lock_guard guard(mutex_);
        return capabilities_;
    }
    void setCapabilities(KittyClipboardCapabilities capabilities) {
        std::lock_guard guard(mutex_);
        capabilities_ = capabilities;
    }

    // Raised each time the system clipboard of the location changes owner or content; a paste
    // event's snapshot keeps it to tell whether the clipboard changed since. Main thread.
    static uint64_t changeCount(KittyClipboardLocation location);

private:
    mutable std::mutex mutex_;
    KittyClipboardCapabilities capabilities_ = KittyClipboardCapabilities::none;
};

} // namespace pallux
