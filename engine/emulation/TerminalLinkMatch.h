#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "engine/screen/Position.h"

namespace pallux {

// A half-open range of columns.
struct ColumnRange {
    int64_t lowerBound = 0;
    int64_t upperBound = 0;

    bool isEmpty() const { return upperBound <= lowerBound; }
    bool contains(int64_t col) const { return col >= lowerBound && col < upperBound; }
    bool operator==(const ColumnRange&) const = default;
};

// A link found at one cell: its text, the looked-up row with the link's columns there, and every
// row the link touches.
struct TerminalLinkMatch {
    // A row of the buffer's line ring and the link's columns on it.
    struct RowRange {
        int64_t row = 0;
        ColumnRange range;

        bool operator==(const RowRange&) const = default;
    };

    std::string text;
    int64_t row = 0;
    ColumnRange range;
    bool isExplicit = false;
    // Ascending rows.
    std::vector<RowRange> rowRanges;

    bool operator==(const TerminalLinkMatch&) const = default;
};

// Where a link is looked up: a buffer position (rows from the top of the scrollback), or a screen
// position (rows from the top of the viewport).
struct TerminalLinkLookupLocation {
    enum class Kind : uint8_t { buffer, screen };

    Kind kind = Kind::buffer;
    Position position;

    static TerminalLinkLookupLocation buffer(Position p) { return {Kind::buffer, p}; }
    static TerminalLinkLookupLocation screen(Position p) { return {Kind::screen, p}; }
};

} // namespace pallux
