/*
 * Turns the kernel release that `uname` reports into three comparable numbers and back into short
 * text. Numbers that are absent stay 0, and a failed `uname` gives 0.0.0.
 */
#include "app/services/SystemVersion.h"

#include <sys/utsname.h>

namespace velm {

SystemVersion SystemVersion::fromRelease(std::string_view release) {
    int64_t parts[3] = {0, 0, 0};
    size_t index = 0;
    bool digits = false;
    for (const char c : release) {
        // Growth stops once a part has ten digits, well within 64 bits.
        if (c >= '0' && c <= '9') {
            // Absurd lengths stop growing instead of overflowing.
            if (parts[index] < 1'000'000'000) parts[index] = parts[index] * 10 + (c - '0');
            // A point counts only after a digit, so "6..1" stops at the second point and gives
            // 6.0.0.
            digits = true;
        } else if (c == '.' && digits) {
            if (++index == 3) break;
            digits = false;
        } else {
            break;
        }
    }
    return {parts[0], parts[1], parts[2]};
}

SystemVersion SystemVersion::running() {
    utsname name{};
    if (uname(&name) != 0) return {};
    return fromRelease(name.release);
}

std::string SystemVersion::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor);
    if (patch > 0) out += "." + std::to_string(patch);
    return out;
}

} // namespace velm
