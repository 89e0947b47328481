#pragma once

// Lines of plain text as the line loops of the print and scroll paths read them: printable ASCII
// ended by LF or CR LF, how the cursor column moves over them, and how many of them a run holds.
#include <algorithm>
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

    // Bit i set for byte i of the 64 from `p` that is not printable ASCII; bytes past the end
    // count as such.
    static uint64_t stopsFrom(const uint8_t* p, const uint8_t* end) {
        if (end - p >= windowBytes) return stopsOf(p);
        uint8_t tail[windowBytes] = {};
        std::memcpy(tail, p, static_cast<size_t>(end - p));
        return stopsOf(tail);
    }

private:
    static constexpr int64_t windowBytes = 64;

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

    // Marks the window of 64 bytes from `p`.
    void classify(const uint8_t* p) {
        window_ = p;
        stops_ = stopsFrom(p, end_);
    }

    const uint8_t* end_;
    const uint8_t* window_;
    uint64_t stops_ = 0;
};

// The ends of lines one after another, each known to be a plain line: like PlainLineScanner, but
// the marks of the window are used up line by line, so that a line's end is the lowest mark left.
class PlainLineEnds {
public:
    PlainLineEnds(const uint8_t* from, const uint8_t* end) : end_(end), window_(from) {}

    // The end of the plain line at `p`, the byte after the previous line's line feed (or `from`):
    // its CR or LF. The marks up to that line feed are used up.
    const uint8_t* lineEnd(const uint8_t* p) {
        if (!marks_) [[unlikely]]
            refill(p);
        const uint8_t* const stop = window_ + std::countr_zero(marks_);
        marks_ &= marks_ - 1;
        // A CR's line feed is the next mark, unless it opens the next window.
        if (*stop == '\r') marks_ &= marks_ - 1;
        return stop;
    }

private:
    static constexpr int64_t windowBytes = 64;

    // Marks from `p` on, window by window until there are some.
    void refill(const uint8_t* p) {
        for (window_ = p; end_ - window_ > 0; window_ += windowBytes)
            if ((marks_ = PlainLineScanner::stopsFrom(window_, end_))) return;
    }

    const uint8_t* end_;
    const uint8_t* window_;
    uint64_t marks_ = 0;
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
        advanceFitting(x, line.length, line.carriageReturn);
        return true;
    }
    // The same for a line known to fit.
    void advanceFitting(int64_t& x, int64_t length, bool carriageReturn) const {
        x += length;
        if (carriageReturn || lineFeedMode) x = 0;
        else if (x >= cols) x = cols - 1;
    }
    // Moves past one line known to be plain and to fit.
    void skip(LinePosition& position, const uint8_t* end) const {
        PlainLine line;
        readPlainLine(position.at, end, line);
        advance(position.x, line);
        position.at = line.next;
    }
};

// A place in a run of plain lines, with the number of lines before it.
struct LineCheckpoint {
    LinePosition position;
    int64_t lines = 0;
};

// Checkpoints are at least this many lines apart, and fewer than twice as many.
constexpr int64_t checkpointLines = 64;

// The bytes of a 64-byte block by kind, bit i standing for byte i.
struct LineBytes {
    uint64_t lineFeeds = 0;       // 0x0A
    uint64_t carriageReturns = 0; // 0x0D
    uint64_t other = 0;           // neither printable ASCII (0x20...0x7E), LF nor CR
};

// Reads exactly 64 bytes from `block`.
inline LineBytes classifyLineBytes(const uint8_t* block) {
    LineBytes kinds;
    uint64_t printable = 0;
#if defined(__SSE2__)
    // Moving 0x20...0x7E to -128...-34 makes printable ASCII the bytes below -33, signed.
    const __m128i shift = _mm_set1_epi8(char(0x60));
    const __m128i limit = _mm_set1_epi8(char(-33));
    const __m128i lineFeed = _mm_set1_epi8(0x0A);
    const __m128i carriageReturn = _mm_set1_epi8(0x0D);
    for (int part = 0; part < 4; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
        const auto bits = [&](__m128i hits) {
            return uint64_t(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * part);
        };
        printable |= bits(_mm_cmpgt_epi8(limit, _mm_add_epi8(v, shift)));
        kinds.lineFeeds |= bits(_mm_cmpeq_epi8(v, lineFeed));
        kinds.carriageReturns |= bits(_mm_cmpeq_epi8(v, carriageReturn));
    }
#else
    for (int i = 0; i < 64; ++i) {
        const uint64_t bit = uint64_t(1) << i;
        if (uint8_t(block[i] - 0x20) < 0x5F) printable |= bit;
        if (block[i] == 0x0A) kinds.lineFeeds |= bit;
        if (block[i] == 0x0D) kinds.carriageReturns |= bit;
    }
#endif
    kinds.other = ~(printable | kinds.lineFeeds | kinds.carriageReturns);
    return kinds;
}

// The number of set bits, without the call the portable builds make for std::popcount.
inline int bitCount(uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555ull;
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return int((v * 0x0101010101010101ull) >> 56);
}

// The bits of `mask` below its lowest set bit (all of them when none is set).
inline uint64_t bitsBelowLowest(uint64_t mask) {
    return mask ? (mask & (~mask + 1)) - 1 : ~uint64_t(0);
}

// The number of plain lines from `from` that print without wrapping, with checkpoints along them
// (the first at `from`) in `checkpoints`. Whole 64-byte blocks of plain lines go by their line
// feeds. Where the cursor column is the same after every line of a block (line feed mode or CR LF
// lines on a row of 64 columns or more, or single characters in the last column), a block's lines
// are counted at once; else line by line. The lines after a block with anything else in it are read
// one by one.
inline int64_t countPlainLines(LinePosition from, const uint8_t* end, const PlainLineCursor& cursor,
                               std::vector<LineCheckpoint>& checkpoints) {
    checkpoints.push_back({from, 0});
    int64_t total = 0;
    // The count at which the next checkpoint is due.
    int64_t due = checkpointLines;
    const uint8_t* lineStart = from.at;
    int64_t x = from.x;
    for (const uint8_t* block = from.at; end - block >= 64; block += 64) {
        const LineBytes kinds = classifyLineBytes(block);
        // What no plain line holds: anything else, and a CR not right before an LF.
        uint64_t stops = kinds.other | (kinds.carriageReturns & ~(kinds.lineFeeds >> 1));
        if ((stops >> 63) && kinds.carriageReturns >> 63 && end - block > 64 && block[64] == '\n')
            stops &= ~(uint64_t(1) << 63);
        // Only the line feeds before the first stop end lines of plain text.
        uint64_t lineFeeds = kinds.lineFeeds & bitsBelowLowest(stops);
        while (lineFeeds) {
            const int at = std::countr_zero(lineFeeds);
            const uint8_t* lineFeed = block + at;
            const bool carriageReturn = lineFeed > lineStart && lineFeed[-1] == '\r';
            const PlainLine line{lineFeed - lineStart - carriageReturn, carriageReturn, lineFeed + 1};
            if (!cursor.advance(x, line)) return total;
            lineStart = lineFeed + 1;
            if (++total == due) {
                checkpoints.push_back({{lineStart, x}, total});
                due += checkpointLines;
            }
            lineFeeds &= lineFeeds - 1;
            if (!lineFeeds) break;
            // The lines after this one lie wholly in the block, between this line feed and the last.
            const int last = 63 - std::countl_zero(lineFeeds);
            const uint64_t region = (~uint64_t(0) >> (63 - last)) & ~(~uint64_t(0) >> (63 - at));
            const uint64_t returns = kinds.carriageReturns & region;
            const bool allReturn = x == 0 && (cursor.lineFeedMode || (lineFeeds >> 1) == returns);
            const uint64_t printable = region & ~kinds.lineFeeds & ~kinds.carriageReturns;
            // Lines of 62 columns at most that start in column 0; or lines of at most one character
            // from the last column, where the cursor stays.
            if (!((allReturn && cursor.cols >= 64) ||
                  (!returns && x == cursor.cols - 1 && (printable & (printable >> 1)) == 0)))
                continue;
            total += bitCount(lineFeeds);
            lineStart = block + last + 1;
            // Fewer lines than a checkpoint's worth: the next one is due within twice that.
            if (total >= due) {
                checkpoints.push_back({{lineStart, x}, total});
                due = total + checkpointLines;
            }
            break;
        }
        if (stops) break;
    }
    PlainLine line;
    for (const uint8_t* q = lineStart; readPlainLine(q, end, line) && cursor.advance(x, line);
         q = line.next) {
        if (++total == due) {
            checkpoints.push_back({{line.next, x}, total});
            due += checkpointLines;
        }
    }
    return total;
}

// Where the first `n` of the lines that `countPlainLines` counted end: from the checkpoint before,
// stepping over the rest one by one.
inline LinePosition positionAfterLines(const std::vector<LineCheckpoint>& checkpoints, int64_t n,
                                       const PlainLineCursor& cursor, const uint8_t* end) {
    const auto after =
        std::upper_bound(checkpoints.begin(), checkpoints.end(), n,
                         [](int64_t lines, const LineCheckpoint& c) { return lines < c.lines; });
    const LineCheckpoint& from = *(after - 1);
    LinePosition at = from.position;
    for (int64_t k = from.lines; k < n; ++k)
        cursor.skip(at, end);
    return at;
}

} // namespace pallux
