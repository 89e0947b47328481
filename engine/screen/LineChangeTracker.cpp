/*
 * Finds the rows to redraw by comparing each row's line identity and generation with a stored
 * snapshot. record fills rows_ and yBase_; the two queries only read them, so a difference is
 * reported again until the next record. One query matches rows by screen position, the other by
 * ring index. Both return a single range, which may span unchanged rows.
 */
#include "engine/screen/LineChangeTracker.h"

#include "engine/screen/Buffer.h"

namespace pallux {

namespace {

std::optional<LineChangeTracker::Row> stateAt(Buffer& buffer, int64_t ringIndex) {
    if (ringIndex < 0 || ringIndex >= buffer.lines().count()) return std::nullopt;
    const auto& line = buffer.lines()[ringIndex];
    return LineChangeTracker::Row{line->renderIdentity(), line->generation()};
}

bool differs(const std::optional<LineChangeTracker::Row>& a, const std::optional<LineChangeTracker::Row>& b) {
    if (a.has_value() != b.has_value()) return true;
    if (!a) return false;
    return a->identity != b->identity || a->generation != b->generation;
}

// Widens an optional inclusive range to include one row.
void include(std::optional<UpdateRows>& range, int64_t row) {
    if (!range) {
        range = UpdateRows{row, row};
    } else {
        // Only the end moves, so callers must pass rows in ascending order: 3, then 17, gives
        // 3...17.
        range->endY = row;
    }
}

} // namespace

void LineChangeTracker::record(Buffer& buffer, int64_t rows) {
    rows_.clear();
    if (rows > 0) rows_.reserve(static_cast<size_t>(rows));
    const int64_t base = buffer.yBase();
    for (int64_t i = 0; i < rows; ++i)
        rows_.push_back(stateAt(buffer, base + i));
    yBase_ = base;
}

std::optional<UpdateRows> LineChangeTracker::changedScreenRows(Buffer& buffer, int64_t rows) {
    if (rows <= 0) return std::nullopt;
    if (rows != static_cast<int64_t>(rows_.size())) return UpdateRows{0, rows - 1};
    const int64_t base = buffer.yBase();
    std::optional<UpdateRows> changed;
    for (int64_t i = 0; i < rows; ++i) {
        if (differs(stateAt(buffer, base + i), rows_[static_cast<size_t>(i)])) include(changed, i);
    }
    return changed;
}

std::optional<UpdateRows> LineChangeTracker::changedBufferRows(Buffer& buffer, int64_t rows) {
    if (rows <= 0) return std::nullopt;
    const int64_t base = buffer.yBase();
    if (rows != static_cast<int64_t>(rows_.size())) return UpdateRows{base, base + rows - 1};
    std::optional<UpdateRows> changed;
    for (int64_t i = 0; i < rows; ++i) {
        const int64_t ringIndex = base + i;
        // The slot this line had at record time. With yBase_ 5, base 6 and 25 rows, the top row is
        // ring index 6, slot 1; the bottom one is 30, slot 25, which lies outside the record.
        const int64_t recorded = ringIndex - yBase_;
        const bool wasOnScreen = recorded >= 0 && recorded < rows;
        if (!wasOnScreen || differs(stateAt(buffer, ringIndex), rows_[static_cast<size_t>(recorded)])) {
            include(changed, ringIndex);
        }
    }
    return changed;
}

} // namespace pallux
