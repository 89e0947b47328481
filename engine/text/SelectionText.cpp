/*
 * Turns the stored selection ends into the text to copy. A block selection branches off first and
 * is cut row by row from one column range; other modes order the ends, clamp the last row to the
 * buffer and join the fragments the terminal returns. Either way, ends that leave no row inside
 * the buffer give an empty string.
 */
#include <algorithm>
#include <utility>

#include "engine/emulation/Terminal.h"
#include "engine/screen/Buffer.h"
#include "engine/text/SelectionService.h"

namespace pallux {

std::string SelectionService::getSelectedText() {
    if (isBlock()) return blockText();
    // Equal positions count as reversed; it makes no difference to the text.
    auto ordered = [](Position& first, Position& last) {
        if (Position::compare(first, last) != Position::compareResult::before) std::swap(first, last);
    };
    Position first = start();
    Position last = end();
    ordered(first, last);
    // A row selection stores the last column but means the whole of its last row.
    if (selectionMode() == SelectionMode::row) last.col = terminal().cols();
    // Setting the column can undo the order when stored columns lie past the row: with 20 columns,
    // 50 and 60 on one row become 50 and 20.
    ordered(first, last);
    if (first == last) return {};
    Buffer& buffer = terminal().buffer();
    const int64_t count = buffer.lines().count();
    if (first.row < 0 || first.row >= count) return {};
    last.row = std::min(last.row, count - 1);
    std::string text;
    // No separator is added here, so line feeds have to come from the fragments themselves.
    for (const Line& line : terminal().getSelectedLines(first, last, buffer))
        for (const LineFragment& fragment : line.fragments())
            if (fragment.text) text += *fragment.text;
    return text;
}

std::string SelectionService::blockText() {
    Buffer& buffer = terminal().buffer();
    const int64_t firstRow = std::max<int64_t>(0, std::min(start().row, end().row));
    const int64_t lastRow = std::min(std::max(start().row, end().row), buffer.lines().count() - 1);
    if (firstRow > lastRow) return {};
    const auto columns = selectedColumnsRange(firstRow, terminal().cols());
    if (!columns) return {};
    const int64_t a = columns->lowerBound;
    const int64_t b = columns->upperBound;
    std::string text;
    for (int64_t row = firstRow; row <= lastRow; ++row) {
        const BufferLine& line = *buffer.lines()[row];
        const int64_t count = line.count();
        // A wide character cut by either edge of the block is taken whole.
        int64_t lo = a;
        // For a wide character in columns 2 and 3, a block starting at 3 moves back to 2. The
        // bounds keep both reads inside the row.
        if (lo > 0 && lo < count && line.packedCell(lo).widthStateCode() == 2 &&
            line.packedCell(lo - 1).widthStateCode() == 1)
            lo -= 1;
        int64_t hi = std::min(b, count);
        if (hi > 0 && hi < count && line.packedCell(hi - 1).widthStateCode() == 1) hi += 1;
        std::string rowText =
            lo < hi ? terminal().translateBufferLineToString(buffer, row, lo, hi) : std::string();
        // For a row of spaces the search gives npos, and npos + 1 wraps to 0, so everything is
        // erased.
        rowText.erase(rowText.find_last_not_of(' ') + 1);
        if (row > firstRow) text += '\n';
        text += rowText;
    }
    return text;
}

} // namespace pallux
