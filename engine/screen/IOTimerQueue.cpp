#include "engine/screen/IOTimerQueue.h"

namespace pallux::IOTimerQueue {

platform::SerialQueue& shared() {
    // Deliberately leaked; see the header.
    static platform::SerialQueue* const queue =
        new platform::SerialQueue("pallux-io-timers", platform::DispatchQoS::utility);
    return *queue;
}

} // namespace pallux::IOTimerQueue
