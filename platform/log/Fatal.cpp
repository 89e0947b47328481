/*
 * Reports the reason and place on standard error, then aborts without unwinding the stack.
 */
#include "platform/log/Fatal.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void fatalError(std::string_view message, const char* file, int line) {
    // The precision bounds the read, since a string_view need not be null-terminated.
    std::fprintf(stderr, "Fatal error: %.*s (%s:%d)\n", static_cast<int>(message.size()), message.data(),
                 file ? file : "?", line);
    std::fflush(stderr);
    std::abort();
}

} // namespace platform
