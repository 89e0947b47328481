#pragma once

namespace platform {

// How urgent a queue's work is, from most to least. On Linux it becomes the nice value of the
// queue's thread.
enum class DispatchQoS { userInteractive, userInitiated, defaultQoS, utility, background };

} // namespace platform
