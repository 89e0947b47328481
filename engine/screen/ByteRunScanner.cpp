#include "engine/screen/ByteRunScanner.h"

#include "platform/log/Fatal.h"

#if defined(__SSE2__)
#include <bit>
#include <emmintrin.h>
#endif

namespace pallux::ByteRunScanner {

namespace {

inline bool isC0(uint8_t b) {
    return b < 0x20;
}

// Short runs (a word between two escape sequences) end before the vector loop pays off.
constexpr size_t scalarPrefix = 8;

} // namespace

size_t firstC0Byte(std::span<const uint8_t> bytes, size_t from) {
    const size_t n = bytes.size();
    PLATFORM_PRECONDITION(from <= n, "firstC0Byte: start beyond the end of the bytes");
    const uint8_t* p = bytes.data();
    size_t i = from;

    const size_t prefixEnd = n - i < scalarPrefix ? n : i + scalarPrefix;
    for (; i < prefixEnd; ++i) {
        if (isC0(p[i])) return i;
    }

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

    for (; i < n; ++i) {
        if (isC0(p[i])) return i;
    }
    return n;
}

size_t printableAsciiPrefix(std::span<const uint8_t> bytes) {
    const size_t n = bytes.size();
    const uint8_t* p = bytes.data();
    auto printable = [](uint8_t b) { return b >= 0x20 && b <= 0x7E; };
    size_t i = 0;
    const size_t prefixEnd = n < scalarPrefix ? n : scalarPrefix;
    for (; i < prefixEnd; ++i) {
        if (!printable(p[i])) return i;
    }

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
#endif

    for (; i < n; ++i) {
        if (!printable(p[i])) return i;
    }
    return n;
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
