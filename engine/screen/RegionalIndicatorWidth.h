#pragma once

#include <cstdint>

namespace pallux {

// How many cells a regional-indicator letter takes.
enum class RegionalIndicatorWidth : uint8_t { wide, narrow };

} // namespace pallux
