#pragma once

// Lines of plain text as the line loops of the print and scroll paths read them: printable ASCII
// ended by LF or CR LF, how the cursor column moves over them, and how many of them a run holds.
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/screen/ByteRunScanner.h"

namespace pallux {

// A line of plain text: printable ASCII ended by LF or CR LF.
struct PlainLine {
    int64_t length = 0;
    bool carriageReturn = false;
    // The byte after the LF.
    const uint8_t* next = nullptr;
};

// The line ending at `q`, past the printable bytes from `p`, when LF or CR LF follows them.
inline bool endPlainLine(const uint8_t* p, const uint8_t* q, const uint8_t* end, PlainLine& line) {
    line.length = q - p;
    line.carriageReturn = q < end && *q == '\r';
    q += line.carriageReturn;
    if (q == end || *q != '\n') return false;
    line.next = q + 1;
    return true;
}

// The whole plain line at `p`, if there is one before `end`.
inline bool readPlainLine(const uint8_t* p, const uint8_t* end, PlainLine& line) {
    const uint8_t* q = p;
    while (q < end && uint8_t(*q - 0x20) < 0x5F)
        ++q;
    return endPlainLine(p, q, end, line);
}

// The same, the printable bytes found by the vector scan: for lines that are mostly long.
inline bool readLongPlainLine(const uint8_t* p, const uint8_t* end, PlainLine& line) {
    return endPlainLine(p, p + ByteRunScanner::printableAsciiPrefix({p, static_cast<size_t>(end - p)}), end, line);
}

// Finds where the printable ASCII of plain lines stops, 64 bytes at a time: one pass over a window
// of the input marks every byte that is not printable ASCII, and the lines inside the window are
// then found from those marks alone. For runs of many lines, where a byte-by-byte scan of every
// line would cost a branch per byte.
class PlainLineScanner {
public:
    explicit PlainLineScanner(const uint8_t* end) : end_(end), window_(end) {}

    // The first byte at or after `p` (which lies before the end) that is not printable ASCII, or
    // the end.
    const uint8_t* firstStop(const uint8_t* p) {
        while (true) {
            if (p < window_ || p - window_ >= windowBytes) classify(p);
            if (const uint64_t marks = stops_ >> (p - window_)) return p + std::countr_zero(marks);
            if (end_ - window_ <= windowBytes) return end_;
            p = window_ + windowBytes;
        }
    }

private:
    static constexpr int64_t windowBytes = 64;

    // Marks the window of 64 bytes from `p`; bytes past the end count as stops.
    void classify(const uint8_t* p) {
        window_ = p;
        if (end_ - p >= windowBytes) {
            stops_ = stopsOf(p);
            return;
        }
        uint8_t tail[windowBytes] = {};
        std::memcpy(tail, p, static_cast<size_t>(end_ - p));
        stops_ = stopsOf(tail);
    }
    static uint64_t stopsOf(const uint8_t* bytes) {
#if defined(__SSE2__)
        // Moving 0x20...0x7E to -128...-34 makes printable ASCII the bytes below -33, signed.
        const __m128i shift = _mm_set1_epi8(char(0x60));
        const __m128i limit = _mm_set1_epi8(char(-33));
        uint64_t printable = 0;
        for (int part = 0; part < 4; ++part) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
            const __m128i in = _mm_cmpgt_epi8(limit, _mm_add_epi8(v, shift));
            printable |= uint64_t(static_cast<unsigned>(_mm_movemask_epi8(in))) << (16 * part);
        }
        return ~printable;
#else
        uint64_t stops = 0;
        for (int i = 0; i < windowBytes; ++i)
            if (uint8_t(bytes[i] - 0x20) >= 0x5F) stops |= uint64_t(1) << i;
        return stops;
#endif
    }

    const uint8_t* end_;
    const uint8_t* window_;
    uint64_t stops_ = 0;
};

// Where a run of plain lines has got to: the next byte and the cursor column.
struct LinePosition {
    const uint8_t* at = nullptr;
    int64_t x = 0;
};

// How the cursor column moves over plain lines.
struct PlainLineCursor {
    int64_t cols = 0;
    bool lineFeedMode = false;
    // Moves x over a printed line and its line feed; false for a line that would wrap.
    bool advance(int64_t& x, const PlainLine& line) const {
        if (x + line.length > cols) return false;
        x += line.length;
        if (line.carriageReturn || lineFeedMode) x = 0;
        else if (x >= cols) x = cols - 1;
        return true;
    }
    // Moves past one line known to be plain and to fit.
    void skip(LinePosition& position, const uint8_t* end) const {
        PlainLine line;
        readPlainLine(position.at, end, line);
        advance(position.x, line);
        position.at = line.next;
    }
};

constexpr int checkpointShift = 6;

// The number of plain lines from `from` that print without wrapping, with the position of every
// 64th of them (the first included) in `checkpoints`. Whole 64-byte blocks of nothing but printable
// ASCII and LF go by their line feeds; lines with anything else in them are read one by one.
inline int64_t countPlainLines(LinePosition from, const uint8_t* end, const PlainLineCursor& cursor,
                               std::vector<LinePosition>& checkpoints) {
    constexpr int64_t every = int64_t(1) << checkpointShift;
    checkpoints.push_back(from);
    int64_t total = 0;
    const uint8_t* lineStart = from.at;
    int64_t x = from.x;
    for (const uint8_t* block = from.at; end - block >= 64; block += 64) {
        const auto classes = ByteRunScanner::classifyLineBlock(block);
        uint64_t lineFeeds = classes.lineFeeds;
        // Only the line feeds before the first other byte end lines of plain text.
        if (classes.other) lineFeeds &= (classes.other & (~classes.other + 1)) - 1;
        for (; lineFeeds; lineFeeds &= lineFeeds - 1) {
            const uint8_t* lineFeed = block + std::countr_zero(lineFeeds);
            if (!cursor.advance(x, PlainLine{lineFeed - lineStart, false, lineFeed + 1})) return total;
            lineStart = lineFeed + 1;
            if ((++total & (every - 1)) == 0) checkpoints.push_back({lineStart, x});
        }
        if (classes.other) break;
    }
    PlainLine line;
    for (const uint8_t* q = lineStart; readPlainLine(q, end, line) && cursor.advance(x, line); q = line.next)
        if ((++total & (every - 1)) == 0) checkpoints.push_back({line.next, x});
    return total;
}

// Where the first `n` of the lines that `countPlainLines` counted end: from the checkpoint before,
// stepping over the rest one by one.
inline LinePosition positionAfterLines(const std::vector<LinePosition>& checkpoints, int64_t n,
                                       const PlainLineCursor& cursor, const uint8_t* end) {
    LinePosition at = checkpoints[static_cast<size_t>(n >> checkpointShift)];
    for (int64_t k = n & ~((int64_t(1) << checkpointShift) - 1); k < n; ++k)
        cursor.skip(at, end);
    return at;
}

} // namespace pallux
