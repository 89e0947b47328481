#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>

namespace pallux::TerminalPasteControls {

namespace detail {
inline std::bitset<256> byteSet(std::initializer_list<uint8_t> bytes) {
    std::bitset<256> set;
    for (uint8_t b : bytes)
        set.set(b);
    return set;
}
} // namespace detail

// Bytes a paste never passes through, whatever the host says.
inline const std::bitset<256>& fixedDisallowedBytes() {
    static const std::bitset<256> set = detail::byteSet({0x00, 0x04, 0x05, 0x08, 0x1B, 0x7F});
    return set;
}

// The bytes a terminal driver usually treats as control characters (interrupt, flow control,
// suspend, literal-next, ...). Used when a host cannot tell the real set of its pseudo-terminal.
inline const std::bitset<256>& approximateTerminalControlBytes() {
    static const std::bitset<256> set =
        detail::byteSet({0x03, 0x0F, 0x11, 0x12, 0x13, 0x15, 0x16, 0x17, 0x1A, 0x1C});
    return set;
}

} // namespace pallux::TerminalPasteControls
