#pragma once

#include <cstdint>
#include <string>

namespace pallux {

// A cell coordinate. Whether the row counts from the screen top or the buffer top is fixed by the
// operation that takes it.
struct Position {
    enum class compareResult { before, after, equal };

    int64_t col = 0;
    int64_t row = 0;

    // Reading order: the row decides, then the column.
    static constexpr compareResult compare(const Position& a, const Position& b) {
        if (a.row != b.row) return a.row < b.row ? compareResult::before : compareResult::after;
        if (a.col != b.col) return a.col < b.col ? compareResult::before : compareResult::after;
        return compareResult::equal;
    }

    std::string debugDescription() const {
        return "col=" + std::to_string(col) + " row=" + std::to_string(row);
    }

    constexpr bool operator==(const Position&) const = default;
};

} // namespace pallux
