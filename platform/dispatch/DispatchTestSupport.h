#pragma once

#include <chrono>

namespace platform::test_support {

// How long a dispatch test waits for work it expects to run: far longer than the work ever takes,
// so only a lost block reaches it.
inline constexpr std::chrono::seconds generous{10};

} // namespace platform::test_support
