// Erase, insert and delete: cells, lines and columns of the active buffer.
#include <algorithm>
#include <array>
#include <span>

#include "engine/emulation/Terminal.h"

namespace pallux {

const BufferLinePointer& Terminal::screenLine(int64_t y) {
    return buffer_->lines()[buffer_->yBase() + y];
}

void Terminal::dropImages(int64_t y) {
    const int64_t row = buffer_->yBase() + y;
    if (buffer_->lines()[row]->hasImages()) buffer_->clearImagesFromLine(row);
}

// Erases the half-open range from start up to but not including end, so erasing through the cursor
// at column 4 takes end 5. Both edges are repaired before the overwrite, since an edge can fall
// between the two columns of a wide character. It does not call updateRange; the callers do.
void Terminal::eraseInBufferLine(int64_t y, int64_t start, int64_t end, bool clearWrap, bool clearRenderMode) {
    // One ring lookup for what dropImages and screenLine would each look up.
    const int64_t row = buffer_->yBase() + y;
    const auto& line = buffer_->lines()[row];
    if (line->hasImages()) buffer_->clearImagesFromLine(row);
    line->repairWideSeam(start);
    line->repairWideSeam(end);
    line->replacePackedCells(start, end, currentEraseBlankCell_);
    if (clearWrap) line->setIsWrapped(false);
    if (clearRenderMode) line->setRenderMode(BufferLine::RenderLineMode::single);
}

// An empty bidiState leaves the line's own state as it is; the cells, the wrap flag and the render
// mode are reset either way.
void Terminal::resetBufferLine(int64_t y, const std::optional<BidiPresentationState>& bidiState) {
    eraseInBufferLine(y, 0, cols_, true, true);
    if (bidiState) screenLine(y)->setBidiState(*bidiState);
    updateRange(y, false);
}

// Protected cells split the range into runs, and each run is erased with its own edge repairs.
// With columns 4 and 5 protected in 0 to 10, the runs are 0 to 4 and 6 to 10, ends excluded.
// Unlike eraseInBufferLine it clamps its bounds, and it leaves the wrap flag and render mode
// alone.
void Terminal::eraseUnprotectedInBufferLine(int64_t y, int64_t start, int64_t end) {
    end = std::min(cols_, end);
    start = std::max<int64_t>(start, 0);
    if (start < end) {
        const auto& line = screenLine(y);
        // The loop reads cells one by one, so end must also stay within the cells the line holds,
        // whatever cols_ says.
        end = std::min(end, line->count());
        int64_t col = start;
        while (col < end) {
            if (line->packedCell(col).isProtected()) {
                ++col;
                continue;
            }
            int64_t runEnd = col + 1;
            while (runEnd < end && !line->packedCell(runEnd).isProtected())
                ++runEnd;
            // Reached only when an unprotected cell was found, so a range that is wholly protected
            // keeps the line's images.
            dropImages(y);
            line->repairWideSeam(col);
            line->repairWideSeam(runEnd);
            line->replacePackedCells(col, runEnd, currentEraseBlankCell_);
            col = runEnd;
        }
    }
    updateRange(y, false);
}

// Takes ring indexes, not screen rows. After a shift, a row may follow a different row than the
// one it continued, so the wrap flag is cleared at each seam: the first changed row, the first
// moved row if there is one, and the row just after the region.
void Terminal::hardenBidiLineShiftBoundaries(int64_t firstChangedRow, std::optional<int64_t> firstMovedRow,
                                             int64_t lastChangedRow) {
    auto& ring = buffer_->lines();
    auto unwrap = [&](int64_t row) {
        // The row after the region can lie past the end of the ring when the region reaches the
        // last line.
        if (row >= 0 && row < ring.count()) ring[row]->setIsWrapped(false);
    };
    unwrap(firstChangedRow);
    if (firstMovedRow) unwrap(*firstMovedRow);
    unwrap(lastChangedRow + 1);
}

// In iso protection mode even a plain erase spares protected cells; in any other mode the sequence
// needs the '?' prefix.
bool Terminal::selectiveErase(Collect collect) const {
    return characterProtectionMode_ == CharacterProtectionMode::iso || collectIs(collect, '?');
}

// With 80 columns and the cursor at column 4, 0 erases columns 4 to 79, 1 erases 0 to 4 and 2 the
// whole row. Other values erase nothing. The wrap flag stays in all cases, even when the whole row
// is erased.
void TerminalPerformer::cmdEraseInLine(Pars pars, Collect collect) {
    Terminal& t = terminal_;
    const int64_t ps = pars.valueOr(0);
    const int64_t x = t.buffer_->x();
    const int64_t y = t.buffer_->y();
    if (t.selectiveErase(collect)) {
        if (ps == 0)
            t.eraseUnprotectedInBufferLine(y, x, t.cols_);
        else if (ps == 1)
            t.eraseUnprotectedInBufferLine(y, 0, x + 1);
        else if (ps == 2)
            t.eraseUnprotectedInBufferLine(y, 0, t.cols_);
        return;
    }
    if (ps == 0)
        t.eraseInBufferLine(y, x, t.cols_, false, false);
    else if (ps == 1)
        t.eraseInBufferLine(y, 0, x + 1, false, false);
    else if (ps == 2)
        t.eraseInBufferLine(y, 0, t.cols_, false, false);
    t.updateRange(y, false);
}

void TerminalPerformer::cmdEraseInDisplay(Pars pars, Collect collect) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    const int64_t ps = pars.valueOr(0);
    const int64_t x = b.x();
    const int64_t y = b.y();
    // The test on ps lets 3 through to the switch, so the history is dropped even in iso mode.
    if (ps <= 2 && t.selectiveErase(collect)) {
        if (ps == 0) {
            t.eraseUnprotectedInBufferLine(y, x, t.cols_);
            for (int64_t r = y + 1; r < t.rows_; ++r)
                t.eraseUnprotectedInBufferLine(r, 0, t.cols_);
        } else if (ps == 1) {
            for (int64_t r = 0; r < y; ++r)
                t.eraseUnprotectedInBufferLine(r, 0, t.cols_);
            t.eraseUnprotectedInBufferLine(y, 0, x + 1);
        } else {
            for (int64_t r = 0; r < t.rows_; ++r)
                t.eraseUnprotectedInBufferLine(r, 0, t.cols_);
        }
        return;
    }
    switch (ps) {
    case 0: {
        t.updateRange(y, false);
        // The row's link to the one above is cut only when the erase starts at column 0. From
        // column 5, the first five cells remain and still continue that row.
        t.eraseInBufferLine(y, x, t.cols_, x == 0, false);
        int64_t last = y;
        for (int64_t r = y + 1; r < t.rows_; ++r) {
            t.resetBufferLine(r, t.currentBidiState_);
            last = r;
        }
        t.updateRange(last, false);
        return;
    }
    case 1: {
        t.updateRange(y, false);
        t.eraseInBufferLine(y, 0, x + 1, true, false);
        // When the erase reaches the last column, nothing is left in the cursor row for the next
        // row to continue, so that row's wrap flag goes too.
        if (x + 1 >= t.cols_ && y + 1 < t.rows_) t.screenLine(y + 1)->setIsWrapped(false);
        for (int64_t r = y - 1; r >= 0; --r)
            t.resetBufferLine(r, t.currentBidiState_);
        t.updateRange(0, false);
        return;
    }
    case 2:
        t.updateRange(t.rows_ - 1, false);
        for (int64_t r = t.rows_ - 1; r >= 0; --r)
            t.resetBufferLine(r, t.currentBidiState_);
        t.updateRange(0, false);
        t.clearAllKittyImages();
        return;
    case 3: {
        // The count includes the screen and is read before the trim, because the selection
        // adjustment below needs the old last index. With 1000 lines and 24 rows, 976 are dropped.
        const int64_t count = b.lines().count();
        const int64_t excess = count - t.rows_;
        if (excess > 0 && b.hasScrollback()) {
            b.lines().trimStart(excess);
            b.setLinesTop(0);
            b.setYBase(std::max<int64_t>(b.yBase() - excess, 0));
            // A view scrolled back into the dropped lines would go negative: yDisp 500 less 976 is
            // held at 0.
            b.setYDisp(std::max<int64_t>(b.yDisp() - excess, 0));
            // As when the host drops the history: a selection on the screen moves up with its text.
            t.adjustSelectionsForInPlaceScroll(0, count - 1, excess);
        }
        return;
    }
    default:
        return;
    }
}

void TerminalPerformer::cmdEraseChars(Pars pars, Collect) {
    Terminal& t = terminal_;
    const int64_t n = std::max<int64_t>(pars.valueOr(0), 1);
    const int64_t x = t.buffer_->x();
    const int64_t y = t.buffer_->y();
    if (t.characterProtectionMode_ == CharacterProtectionMode::iso) {
        // n is capped before it is added to x, so a huge parameter cannot overflow the sum; the
        // helper then clips the end to the row.
        t.eraseUnprotectedInBufferLine(y, x, x + std::min(t.cols_, n));
        return;
    }
    t.dropImages(y);
    const auto& line = t.screenLine(y);
    // At column 78 of an 80-cell line, a request for 10 erases only 78 and 79.
    const int64_t end = std::min(x + n, line->count());
    line->repairWideSeam(x);
    line->repairWideSeam(end);
    line->replacePackedCells(x, end, t.currentEraseBlankCell_);
}

void TerminalPerformer::cmdInsertChars(Pars pars, Collect) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    const int64_t x = b.x();
    if (t.marginMode_ && (x < b.marginLeft() || x > b.marginRight())) return;
    if (x >= t.cols_) return;
    const int64_t n = std::max<int64_t>(pars.valueOr(0), 1);
    // right is inclusive: the last column that takes part in the shift. Cells pushed beyond it are
    // lost, and columns to its right stay put.
    const int64_t right = t.marginMode_ ? b.marginRight() : t.cols_ - 1;
    t.screenLine(b.y())->insertPackedCells(x, n, right, t.currentEraseBlankCell_);
    t.updateRange(b.y(), false);
}

void TerminalPerformer::cmdDeleteChars(Pars pars, Collect) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    const int64_t x = b.x();
    int64_t n = std::max<int64_t>(pars.valueOr(0), 1);
    if (t.marginMode_) {
        if (x < b.marginLeft() || x > b.marginRight()) return;
        // At most the cells from the cursor through the right margin can go: at column 10 with the
        // margin at 19, a request for 50 becomes 10.
        n = std::min(n, b.marginRight() - x + 1);
    }
    if (x >= t.cols_) return;
    const int64_t right = t.marginMode_ ? b.marginRight() : t.cols_ - 1;
    t.screenLine(b.y())->deletePackedCells(x, n, right, t.currentEraseBlankCell_);
    t.updateRange(b.y(), false);
}

// The character is read back from the cell left of the cursor, not remembered from the input. At
// column 0 there is no such cell, and the zero cell is what gets inserted.
void TerminalPerformer::cmdRepeatPrecedingCharacter(Pars pars, Collect) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    const int64_t ps = pars.valueOr(0);
    // Caps the work one sequence can demand at two screens of cells, 3840 for 80 by 24.
    const int64_t limit = 2 * t.cols_ * t.rows_;
    const int64_t count = ps > 1 ? std::min(ps, limit) : 1;
    PackedCell cell{0};
    if (b.x() > 0) {
        const auto& line = t.screenLine(b.y());
        const int64_t at = std::min(b.x() - 1, line->count() - 1);
        cell = line->packedCell(at);
        // The second column of a wide character is part of that character: the character repeats,
        // wide, rather than its empty second half on its own.
        if (cell.widthStateCode() == 2 && at > 0) {
            // The step back is taken only if that cell really is a first half; otherwise the cell
            // already read is repeated.
            const PackedCell first = line->packedCell(at - 1);
            if (first.widthStateCode() == 1) cell = first;
        }
    }
    int64_t left = count;
    if (cell.kind() == PackedCell::scalar && cell.widthStateCode() == 0 && !cell.isProtected() &&
        cell.content() >= 0x20 && cell.content() < 0x7F) {
        // Printable ASCII repeats through the row writer, which fills rows with what a character at
        // a time would store; what it leaves (insert mode, protection, the right edge without
        // auto-wrap) goes on a character at a time.
        left -= b.insertRepeatedAsciiCell(static_cast<uint8_t>(cell.content()), left, cell.styleId(),
                                          cell.payloadCode());
    }
    for (; left > 0; --left)
        b.insertCharacter(cell);
}

// The line gets the buffer's default bidi state, whereas rows reset by a display erase get the
// current one.
BufferLinePointer Terminal::makeErasedLine() {
    return buffer_->makeBlankLine(cols_, currentEraseBlankCell_, false, buffer_->defaultBidiState());
}

void Terminal::markLinesAfterShift() {
    Buffer& b = *buffer_;
    updateRange(b.y(), false);
    updateRange(b.scrollBottom(), false);
    // Insert and delete lines change nothing above the cursor row, so a full-screen region needs
    // no mark at its top.
    if (b.scrollTop() != 0 || b.scrollBottom() != rows_ - 1) updateRange(b.scrollTop(), false);
}

// top and bottom are inclusive ring indexes, and n must be at least 1. Only the cells between the
// margins may move, so they are copied from row to row while the lines keep their places in the
// ring.
void Terminal::shiftMarginSpan(int64_t top, int64_t bottom, int64_t n, bool down) {
    Buffer& b = *buffer_;
    auto& ring = b.lines();
    const int64_t left = b.marginLeft();
    const int64_t width = b.marginRight() - left + 1;
    // Done for all rows before any copy, so that no margin cuts through a wide character while
    // spans move.
    for (int64_t row = top; row <= bottom; ++row)
        repairWideCellsForColumnRestrictedShift(row);
    // Past the region's height every further step only copies blanks.
    const int64_t steps = std::min(n, bottom - top + 1);
    // Semantic marks and continuation groups travel with the span one row per step, and a step can
    // drop one that meets a mark of its kind, so rows that carry any take the steps one by one.
    bool stepwise = false;
    // A single step is the same either way, so the scan is skipped for it.
    for (int64_t row = top; row <= bottom && !stepwise && steps > 1; ++row) {
        const auto& line = ring[row];
        stepwise = !line->semanticMarks().empty() || line->semanticHardContinuationGroup().has_value();
    }
    // Each row takes the span of the row `by` rows above (down) or below it, and the rows that
    // nothing moves into are blanked.
    auto shift = [&](int64_t by) {
        if (down) {
            // Runs from the bottom up so each source is read before it is overwritten. For rows 10
            // to 14 moved by 2: 14 takes 12, 13 takes 11, 12 takes 10, then 10 and 11 are blanked.
            for (int64_t row = bottom; row >= top + by; --row)
                ring[row]->copyFrom(*ring[row - by], left, left, width);
            for (int64_t row = top; row < top + by; ++row)
                ring[row]->fill(currentEraseBlankCell_, left, width);
        } else {
            // Moving up needs the opposite order: 10 takes 12, 11 takes 13, 12 takes 14, then 13
            // and 14 are blanked.
            for (int64_t row = top; row <= bottom - by; ++row)
                ring[row]->copyFrom(*ring[row + by], left, left, width);
            for (int64_t row = bottom - by + 1; row <= bottom; ++row)
                ring[row]->fill(currentEraseBlankCell_, left, width);
        }
    };
    if (stepwise) {
        for (int64_t i = 0; i < steps; ++i)
            shift(1);
    } else {
        shift(steps);
    }
    selectionsInvalidateForColumnRestrictedScroll(top, bottom, left, b.marginRight());
}

void TerminalPerformer::cmdInsertLines(Pars pars, Collect) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    const int64_t y = b.y();
    if (y < b.scrollTop() || y > b.scrollBottom()) return;
    // The region test above keeps the upper bound at 1 or more, which std::clamp requires. With
    // the cursor on row 20 and the region ending at 23, n is at most 4.
    const int64_t n = std::clamp<int64_t>(pars.valueOr(0), 1, b.scrollBottom() - y + 1);
    const int64_t top = b.yBase() + y;
    const int64_t bottom = b.yBase() + b.scrollBottom();
    if (t.marginMode_) {
        if (b.marginLeft() <= b.x() && b.x() <= b.marginRight()) t.shiftMarginSpan(top, bottom, n, true);
    } else {
        // The bottom lines are lost, not scrolled into the history.
        t.moveRegionLines(top, bottom, n, false);
        // The count is negative because the text moves down; cmdDeleteLines passes it positive.
        t.adjustSelectionsForInPlaceScroll(top, bottom, -n);
        // The old cursor row lands at top + n. For ring rows 110 to 115 and n 2, the seams are
        // 110, 112 and 116. If n fills the region, no moved row is left to unwrap.
        t.hardenBidiLineShiftBoundaries(
            top, top + n <= bottom ? std::optional<int64_t>(top + n) : std::nullopt, bottom);
    }
    t.markLinesAfterShift();
}

void TerminalPerformer::cmdDeleteLines(Pars pars, Collect) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    // Must come before y and the margin tests read the cursor, as it may move it.
    t.restrictCursor(true);
    const int64_t y = b.y();
    // The region is tested only later, so a bound taken from it could fall below 1 here. n can
    // therefore exceed the rows left in the region; shiftMarginSpan cuts it down itself.
    const int64_t n = std::clamp<int64_t>(pars.valueOr(0), 1, t.rows_ + 1);
    const int64_t top = b.yBase() + y;
    const int64_t bottom = b.yBase() + b.scrollBottom();
    const bool inRegion = b.scrollTop() <= y && y <= b.scrollBottom();
    if (t.marginMode_) {
        if (inRegion && b.marginLeft() <= b.x() && b.x() <= b.marginRight())
            t.shiftMarginSpan(top, bottom, n, false);
    } else if (inRegion) {
        // More lines than the region holds only blank it.
        t.moveRegionLines(top, bottom, n, true);
        t.adjustSelectionsForInPlaceScroll(top, bottom, n);
        // The rows moved up start at top itself, so there is no separate first moved row.
        t.hardenBidiLineShiftBoundaries(top, std::nullopt, bottom);
    }
    t.markLinesAfterShift();
}

// Columns

void TerminalPerformer::csiCloseBrace(Pars pars, Collect collect) {
    Terminal& t = terminal_;
    // Only the quote intermediate selects column insertion; anything else is logged and changes
    // nothing.
    if (!Terminal::collectIs(collect, '\'')) {
        t.log([&] { return "CSI # } not implemented- XTPOPSGR with " + Terminal::parameterListText(pars); });
        return;
    }
    // DECIC
    Buffer& b = *t.buffer_;
    const int64_t x = b.x();
    if ((t.marginMode_ && x < b.marginLeft()) || x > b.marginRight()) return;
    const int64_t count = std::max<int64_t>(pars.valueOr(0), 1);
    const int64_t right = t.marginMode_ ? b.marginRight() : t.cols_ - 1;
    if (x > right) return;
    for (int64_t row = b.scrollTop(); row <= b.scrollBottom(); ++row) {
        const auto& line = t.screenLine(row);
        // The new column takes the erase blank, as inserted characters do.
        line->insertPackedCells(x, count, right, t.currentEraseBlankCell_);
        // Once its columns have shifted, the row no longer runs on from the end of the row above,
        // so the link is cut.
        if (line->isWrapped()) line->setIsWrapped(false);
    }
}

// Acts on every row of the scroll region, not just the cursor's, but only if the cursor is inside
// the region and, when margins are on, between them.
void TerminalPerformer::cmdDeleteColumns(Pars pars, Collect) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    const int64_t x = b.x();
    const int64_t y = b.y();
    if (y < b.scrollTop() || y > b.scrollBottom() || x >= t.cols_) return;
    if (t.marginMode_ && (x < b.marginLeft() || x > b.marginRight())) return;
    const int64_t n = std::max<int64_t>(pars.valueOr(0), 1);
    const int64_t right = t.marginMode_ ? b.marginRight() : t.cols_ - 1;
    for (int64_t row = b.scrollTop(); row <= b.scrollBottom(); ++row) {
        const auto& line = t.screenLine(row);
        // The columns freed at the right take the erase space cell, unlike insertion, which uses
        // the erase blank.
        line->deletePackedCells(x, n, right, t.currentEraseSpaceCell_);
        if (line->isWrapped()) line->setIsWrapped(false);
    }
    t.updateRange(b.scrollTop(), false);
    t.updateRange(b.scrollBottom(), false);
}

// With back set, a column opens at `at` and the text moves right, losing the column at the right
// edge. Otherwise the column at `at` is removed and the text closes up from the right.
void TerminalPerformer::columnScroll(bool back, int64_t at) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    const int64_t y = b.y();
    const int64_t x = b.x();
    if (y < b.scrollTop() || y > b.scrollBottom() || x < b.marginLeft() || x > b.marginRight()) return;
    const int64_t right = t.marginMode_ ? b.marginRight() : t.cols_ - 1;
    if (at > right) return;
    for (int64_t row = b.scrollTop(); row <= b.scrollBottom(); ++row) {
        const auto& line = t.screenLine(row);
        if (back)
            line->insertPackedCells(at, 1, right, t.currentEraseBlankCell_);
        else
            line->deletePackedCells(at, 1, right, t.currentEraseSpaceCell_);
    }
    t.updateRange(b.scrollTop(), false);
    t.updateRange(b.scrollBottom(), false);
}

void TerminalPerformer::columnIndex(bool back) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    // Set before the branches, so it holds even when the cursor stays where it is.
    t.cursorStartsNewGrapheme_ = true;
    if (back) {
        if (b.x() == b.marginLeft())
            columnScroll(true, b.x());
        else
            cursorBackward(1);
        return;
    }
    // With margins 10 and 19 and the cursor at 19, column 10 is removed, 11 to 19 move left and 19
    // is freed, while the cursor stays. A cursor already past the last column, at cols_, does not
    // move either.
    if (b.x() == b.marginRight())
        columnScroll(false, b.marginLeft());
    else if (b.x() != t.cols_)
        cursorForward(1);
}

} // namespace pallux
