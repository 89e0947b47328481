#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The bytes of the 16 at `at` outside 0x20...0x7E, bit i standing for byte i: where the printable
// ASCII prefix ends, when it ends among them. Inline, for callers whose runs are mostly shorter
// than 16 bytes (text between escape sequences), which a call would cost more than the test.
inline uint32_t nonPrintableBits16(const uint8_t* at) {
#if defined(__SSE2__)
    // Signed compares: bytes from 0x80 up are negative, so below 0x20 as well.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i printable =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
    return ~static_cast<uint32_t>(_mm_movemask_epi8(printable)) & 0xFFFFu;
#else
    uint32_t bits = 0;
    for (unsigned i = 0; i < 16; ++i)
        bits |= uint32_t(at[i] < 0x20 || at[i] > 0x7E) << i;
    return bits;
#endif
}

// The bytes of a 64-byte block by kind, bit i standing for byte i.
struct LineBlock {
    uint64_t lineFeeds = 0; // 0x0A
    uint64_t other = 0;     // neither printable ASCII (0x20...0x7E) nor LF
};
// Reads exactly 64 bytes from `block`.
LineBlock classifyLineBlock(const uint8_t* block);

} // namespace pallux::ByteRunScanner
