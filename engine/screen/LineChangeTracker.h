#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/screen/BufferLine.h"

namespace pallux {

class Buffer;

// An inclusive range of changed rows.
struct UpdateRows {
    int64_t startY = 0;
    int64_t endY = 0;

    constexpr bool operator==(const UpdateRows&) const = default;
};

// Remembers which line object, at which generation, stood on each screen row at the last record,
// so that changes nobody reported (direct line edits, scrolling) still reach the next frame.
// It keeps the lines' identities (never reused), not the lines, so recorded lines may be freed.
class LineChangeTracker final {
public:
    struct Row {
        BufferLine::RenderIdentity identity;
        uint64_t generation = 0;
    };

    LineChangeTracker() = default;
    LineChangeTracker(const LineChangeTracker&) = delete;
    LineChangeTracker& operator=(const LineChangeTracker&) = delete;

    // Remembers screen rows 0 ..< rows of the buffer (nil for rows outside the ring).
    void record(Buffer& buffer, int64_t rows);
    // First and last screen row that differs from the record; everything when the height changed.
    std::optional<UpdateRows> changedScreenRows(Buffer& buffer, int64_t rows);
    // The same as ring indexes, following the lines across scrolling: rows that only moved are
    // unchanged, rows that were not on the screen at record time are changed.
    std::optional<UpdateRows> changedBufferRows(Buffer& buffer, int64_t rows);

    const std::vector<std::optional<Row>>& rows() const { return rows_; }
    int64_t yBase() const { return yBase_; }

private:
    std::vector<std::optional<Row>> rows_;
    int64_t yBase_ = 0;
};

} // namespace pallux
