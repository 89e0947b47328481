#include "engine/screen/ByteRunScanner.h"

#include <bit>
#include <cstring>

#include "platform/log/Fatal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pallux::ByteRunScanner {

namespace {

inline bool isC0(uint8_t b) {
    return b < 0x20;
}

constexpr uint64_t everyByte = 0x0101010101010101ull;
constexpr uint64_t highBits = 0x8080808080808080ull;
constexpr bool wordsAreLittleEndian = std::endian::native == std::endian::little;

inline uint64_t loadWord(const uint8_t* p) {
    uint64_t w = 0;
    std::memcpy(&w, p, 8);
    return w;
}

// The high bit of every byte below 0x20 in a word, and maybe of bytes above such a byte (a borrow
// runs on from it): the lowest bit set is always the first such byte's.
inline uint64_t controlBits(uint64_t w) {
    return (w - 0x20 * everyByte) & ~w & highBits;
}

// The same for bytes outside 0x20...0x7E: below it as above, and from 0x7F up (a carry runs on only
// from a byte that is itself marked).
inline uint64_t nonPrintableBits(uint64_t w) {
    return controlBits(w) | (((w + everyByte) | w) & highBits);
}

// The index in a word of the byte that the lowest set high bit marks.
inline size_t firstMarked(uint64_t bits) {
    return static_cast<size_t>(std::countr_zero(bits)) / 8;
}

// The first byte in [from, n) that `marks` marks, or n, for fewer than 16 bytes: a word at a time,
// the last bytes from a word that ends at n when the bytes before them (back to `floor`) are known
// unmarked; byte by byte when a span is shorter than a word.
template <class Marks, class IsMarked>
inline size_t scanShortTail(const uint8_t* p, size_t from, size_t n, size_t floor, Marks marks,
                            IsMarked isMarked) {
    size_t i = from;
    if constexpr (wordsAreLittleEndian) {
        if (n - i >= 8) {
            if (const uint64_t bits = marks(loadWord(p + i))) return i + firstMarked(bits);
            i += 8;
        }
        if (i < n && n - floor >= 8) {
            // Bytes before i in this word were scanned and hold no marked byte, so none of them is
            // marked here either (false marks only follow a marked byte).
            if (const uint64_t bits = marks(loadWord(p + n - 8))) return n - 8 + firstMarked(bits);
            return n;
        }
    }
    for (; i < n; ++i) {
        if (isMarked(p[i])) return i;
    }
    return n;
}

} // namespace

size_t firstC0Byte(std::span<const uint8_t> bytes, size_t from) {
    const size_t n = bytes.size();
    PLATFORM_PRECONDITION(from <= n, "firstC0Byte: start beyond the end of the bytes");
    const uint8_t* p = bytes.data();
    size_t i = from;
    // Short runs (a word between two escape sequences) end before the vector loop pays off.
    if (n - i < 16) return scanShortTail(p, i, n, from, controlBits, isC0);

#if defined(__SSE2__)
    const __m128i spaces = _mm_loadu_si128(reinterpret_cast<const __m128i*>(space.data()));
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Unsigned: max(v, 0x20) == v exactly where v >= 0x20, so bytes of 0x80 and up are not hits.
        const __m128i printable = _mm_cmpeq_epi8(_mm_max_epu8(v, spaces), v);
        const unsigned hits = ~static_cast<unsigned>(_mm_movemask_epi8(printable)) & 0xFFFFu;
        if (hits != 0) return i + static_cast<size_t>(std::countr_zero(hits));
    }
#else
    for (; n - i >= 16; i += 16) {
        for (size_t lane = 0; lane < 16; ++lane) {
            if (p[i + lane] < space[lane]) return i + lane;
        }
    }
#endif
    return scanShortTail(p, i, n, from, controlBits, isC0);
}

size_t printableAsciiPrefix(std::span<const uint8_t> bytes) {
    const size_t n = bytes.size();
    const uint8_t* p = bytes.data();
    auto nonPrintable = [](uint8_t b) { return b < 0x20 || b > 0x7E; };
    size_t i = 0;
    if (n < 16) return scanShortTail(p, i, n, 0, nonPrintableBits, nonPrintable);

#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x20);
    const __m128i high = _mm_set1_epi8(0x7E);
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Unsigned clamps: a byte is in range exactly when neither bound moves it.
        const __m128i inRange =
            _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, low), v), _mm_cmpeq_epi8(_mm_min_epu8(v, high), v));
        const unsigned misses = ~static_cast<unsigned>(_mm_movemask_epi8(inRange)) & 0xFFFFu;
        if (misses != 0) return i + static_cast<size_t>(std::countr_zero(misses));
    }
#else
    for (; n - i >= 16; i += 16) {
        for (size_t lane = 0; lane < 16; ++lane) {
            if (nonPrintable(p[i + lane])) return i + lane;
        }
    }
#endif
    return scanShortTail(p, i, n, 0, nonPrintableBits, nonPrintable);
}

LineBlock classifyLineBlock(const uint8_t* block) {
    LineBlock classes;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x20);
    const __m128i high = _mm_set1_epi8(0x7E);
    const __m128i lineFeed = _mm_set1_epi8(0x0A);
    uint64_t printable = 0;
    for (int part = 0; part < 4; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
        const __m128i inRange =
            _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, low), v), _mm_cmpeq_epi8(_mm_min_epu8(v, high), v));
        printable |= uint64_t(static_cast<unsigned>(_mm_movemask_epi8(inRange))) << (16 * part);
        classes.lineFeeds |= uint64_t(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lineFeed))))
                             << (16 * part);
    }
    classes.other = ~(printable | classes.lineFeeds);
#else
    for (int i = 0; i < 64; ++i) {
        const uint8_t b = block[i];
        if (b == 0x0A)
            classes.lineFeeds |= uint64_t(1) << i;
        else if (b < 0x20 || b > 0x7E)
            classes.other |= uint64_t(1) << i;
    }
#endif
    return classes;
}

} // namespace pallux::ByteRunScanner
