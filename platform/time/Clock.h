#pragma once

#include <cstdint>

namespace platform {

// Nanoseconds of the monotonic clock that does not advance while the machine sleeps, the same
// clock the dispatch deadlines use.
uint64_t uptimeNanoseconds();

} // namespace platform
