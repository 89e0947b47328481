#pragma once

// Lines of plain text as the line loops of the print and scroll paths read them: printable ASCII
// ended by LF or CR LF, how the cursor column moves over them, and how many of them a run holds.
#include <bit>
#include <cstdint>
#include <vector>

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
