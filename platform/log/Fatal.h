#pragma once

#include <string_view>

namespace platform {

// Stops the program at once after printing the reason and the place. Used for misuse that only the
// program itself can cause (a lock taken twice, a broken internal invariant), never for bad input.
[[noreturn]] void fatalError(std::string_view message, const char* file = __builtin_FILE(),
                             int line = __builtin_LINE());

} // namespace platform

// An internal invariant; stops the program when it does not hold, in every build type.
#define PLATFORM_PRECONDITION(cond, message)                                                                 \
    do {                                                                                                     \
        if (!(cond)) ::platform::fatalError(message, __FILE__, __LINE__);                                    \
    } while (0)
