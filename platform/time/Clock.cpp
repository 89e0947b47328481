/*
 * Folds seconds and nanoseconds into one count: 2 s and 5 ns give 2,000,000,005.
 */
#include "platform/time/Clock.h"

#include <time.h>

namespace platform {

uint64_t uptimeNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

} // namespace platform
