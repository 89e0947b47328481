#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>

namespace pallux {

// Reads the code of an OSC string: one or more decimal digits and nothing else (no sign, no
// spaces), within int64_t. Anything else is not a code, and the string is dropped by the caller.
inline std::optional<int64_t> parseDecimal(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    constexpr int64_t maximum = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (uint8_t byte : bytes) {
        if (byte < '0' || byte > '9') return std::nullopt;
        const int64_t digit = byte - '0';
        if (value > (maximum - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace pallux
