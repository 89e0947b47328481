#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pallux::ByteRunScanner {

// Sixteen spaces: the lowest byte that is not a C0 control, in every lane.
inline constexpr std::array<uint8_t, 16> space = {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
                                                  0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};

// The index of the first byte below 0x20 (ESC included, DEL not) at or after `from`, or the span's
// length when there is none. `from` must not exceed the length.
size_t firstC0Byte(std::span<const uint8_t> bytes, size_t from);

// The number of leading bytes in 0x20...0x7E (printable ASCII: DEL and bytes of 0x80 and up end
// the prefix).
size_t printableAsciiPrefix(std::span<const uint8_t> bytes);

// The bytes of a 64-byte block by kind, bit i standing for byte i.
struct LineBlock {
    uint64_t lineFeeds = 0; // 0x0A
    uint64_t other = 0;     // neither printable ASCII (0x20...0x7E) nor LF
};
// Reads exactly 64 bytes from `block`.
LineBlock classifyLineBlock(const uint8_t* block);

} // namespace pallux::ByteRunScanner
