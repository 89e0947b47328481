#pragma once

#include <string_view>

namespace platform::Graphemes {

// The length, in scalars, of the first extended grapheme cluster of `scalars` by the platform's
// Unicode services (0 for empty input). The engine's own width and joining tables live elsewhere;
// this is for the few places that ask the platform.
size_t firstClusterLength(std::u32string_view scalars);

} // namespace platform::Graphemes
