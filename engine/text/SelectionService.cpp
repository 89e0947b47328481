/*
 * Holds a terminal's selection as two buffer positions plus a mode (character, word, row or block)
 * and the anchors from which it grows. Pointer events enter through updatePointerSelection, which
 * starts a selection or passes the cell to the extend methods; these move the ends and notify the
 * delegate. selectedColumnsRange turns the ends into columns per row. When the buffer changes, the
 * selection is moved with its rows, compared with an earlier snapshot, or dropped. start_ may lie
 * after end_, so readers must order them first.
 */
#include "engine/text/SelectionService.h"

#include <algorithm>

#include "engine/emulation/Terminal.h"

namespace pallux {

namespace {

// Strict: equal positions are not before each other, and the extend methods rely on that for their
// ties.
bool before(const Position& a, const Position& b) {
    return Position::compare(a, b) == Position::compareResult::before;
}

// Display width of the cell at a buffer position; anything outside the buffer reads as a
// never-written cell, one column wide.
int cellWidth(Buffer& buffer, Position p) {
    if (p.row < 0 || p.row >= buffer.lines().count()) return CharData::Null.width;
    return buffer.getCharAtBufferRelative(p).width;
}

// Whether the cell at p is the right half of a wide character that starts on its left.
bool isRightHalfOfWide(Buffer& buffer, Position p) {
    // The column test comes first so that there is a cell to the left to read.
    return p.col > 0 && cellWidth(buffer, p) == 0 && cellWidth(buffer, {p.col - 1, p.row}) == 2;
}

// Keeps the bits of a line's generation below metadataStep, which must be a power of two. Changes
// of whole steps then do not count as changed content.
constexpr uint64_t contentGenerationMask = BufferLine::metadataStep - 1;

} // namespace

SelectionService::SelectionService(std::shared_ptr<Terminal> terminal, bool exclusiveEnd)
    : terminal_(std::move(terminal)), exclusiveEnd_(exclusiveEnd) {
    // The terminal is handed this very object, so the destructor has to unregister it before it
    // goes away.
    terminal_->registerSelection(*this);
}

SelectionService::~SelectionService() {
    terminal_->unregisterSelection(*this);
}

void SelectionService::setTerminal(std::shared_ptr<Terminal> terminal) {
    // A service counted by one terminal and unregistering from another would leave a dangling slot.
    if (!terminal || terminal == terminal_) return;
    // Must come before the assignment, while terminal_ still reaches the old terminal.
    terminal_->unregisterSelection(*this);
    terminal_ = std::move(terminal);
    terminal_->registerSelection(*this);
}

// ---- State

void SelectionService::setActive(bool value) {
    // Notifies only when the state flips. Turning it off drops the pivot even if it was off
    // already.
    if (value != active_) {
        active_ = value;
        terminal_->selectionActiveDidChange(value);
        if (auto d = terminal_->delegate()) d->selectionChanged(*terminal_);
    }
    if (!active_) pivot_.reset();
}

// Unlike setActive, this tells the delegate each time, because the ends may have moved while the
// selection stayed active.
void SelectionService::setActiveAndNotify() {
    if (!active_) {
        active_ = true;
        terminal_->selectionActiveDidChange(true);
    }
    if (auto d = terminal_->delegate()) d->selectionChanged(*terminal_);
}

// hasSelectionRange_ is derived from both ends. Code that writes start_ directly must call setEnd
// afterwards, or the flag goes stale.
void SelectionService::setStart(Position p) {
    start_ = p;
    hasSelectionRange_ = start_ != end_;
}

void SelectionService::setEnd(Position p) {
    end_ = p;
    hasSelectionRange_ = start_ != end_;
}

// Leaves the ends and the pivot alone; callers that need a new pivot clear it themselves.
void SelectionService::resetMode() {
    selectionMode_ = SelectionMode::character;
    selectingRows_ = false;
    wordSelectionAnchor_.reset();
    rowSelectionAnchor_.reset();
    isBlock_ = false;
}

// The ends keep their last values. The delegate is called from setActive, so it still sees the old
// mode at that moment.
void SelectionService::deactivate() {
    setActive(false);
    resetMode();
}

std::string SelectionService::debugDescription() const {
    auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
    return "[Selection (active=" + flag(active_) + ", start=" + start_.debugDescription() +
           " end=" + end_.debugDescription() + " hasSR=" + flag(hasSelectionRange_) +
           " pivot=" + (pivot_ ? pivot_->debugDescription() : std::string("nil")) + "]";
}

// ---- Reading the columns of a row

std::optional<SelectionService::ColumnRange> SelectionService::selectedColumnsRange(int64_t row,
                                                                                    int64_t cols) const {
    // The ends may be in either order, so the rows are sorted before the test.
    const int64_t lo = std::min(start_.row, end_.row);
    const int64_t hi = std::max(start_.row, end_.row);
    if (row < lo || row > hi) return std::nullopt;
    // Without an exclusive end, a later position in the last column takes that column too.
    auto ext = [&](int64_t c) -> int64_t { return !exclusiveEnd_ && c == cols - 1 ? 1 : 0; };
    int64_t lower = 0;
    int64_t upper = cols;
    if (isBlock_) {
        // A block of zero width selects nothing on any row.
        if (start_.col == end_.col) return std::nullopt;
        lower = std::min(start_.col, end_.col);
        const int64_t high = std::max(start_.col, end_.col);
        upper = high + ext(high);
    } else if (start_.row == end_.row) {
        if (start_.col < end_.col) {
            lower = start_.col;
            // With 80 columns and no exclusive end, columns 10 to 79 give 10 to 80; with an
            // exclusive end they give 10 to 79.
            upper = end_.col + ext(end_.col);
        } else if (start_.col > end_.col) {
            lower = end_.col;
            upper = start_.col;
        } else {
            return std::nullopt;
        }
    } else {
        // Rows between the two keep the full width. From column 10 of row 2 to column 5 of row 4
        // on 80 columns: row 2 gives 10 to 80, row 3 gives 0 to 80, row 4 gives 0 to 5.
        const Position& first = start_.row < end_.row ? start_ : end_;
        const Position& last = start_.row < end_.row ? end_ : start_;
        if (row == first.row) {
            lower = first.col;
        } else if (row == last.row) {
            lower = 0;
            upper = last.col + ext(last.col);
        }
    }
    // The ends may lie beyond `cols`, for instance when a caller passes the length of a shorter
    // line, so both bounds are cut to it.
    lower = std::max<int64_t>(0, std::min(lower, cols));
    upper = std::min(upper, cols);
    // Covers an exclusive end at column 0, which takes nothing from its row.
    if (upper <= lower) return std::nullopt;
    return ColumnRange{lower, upper};
}

// ---- Starting and setting

void SelectionService::startSelection(int64_t row, int64_t col) {
    // Converts a screen row to a buffer row: row 3 with yDisp 100 is 103. The other overloads with
    // row and column do the same.
    const Position p{col, row + terminal_->buffer().yDisp()};
    start_ = p;
    setEnd(p);
    // The delegate is told twice: here with the empty span under the old mode, and again once the
    // mode is reset.
    setActiveAndNotify();
    resetMode();
    setActiveAndNotify();
}

void SelectionService::startSelection() {
    // Collapses the selection onto the existing start, so the start must have been set before.
    setEnd(start_);
    resetMode();
    setActiveAndNotify();
}

void SelectionService::setSoftStart(int64_t row, int64_t col) {
    setSoftStart(Position{col, row + terminal_->buffer().yDisp()});
}

void SelectionService::setSoftStart(Position bufferPosition) {
    // The mode, the block flag and the anchors stay as they were; only the ends collapse onto the
    // new point.
    start_ = bufferPosition;
    setEnd(bufferPosition);
    setActiveAndNotify();
}

void SelectionService::startBlockSelection(Position bufferPosition) {
    const Position p = clamp(terminal_->buffer(), bufferPosition);
    start_ = p;
    setEnd(p);
    pivot_.reset();
    resetMode();
    // Has to follow resetMode, which clears the flag.
    isBlock_ = true;
    setActiveAndNotify();
}

Position SelectionService::clamp(const Buffer& buffer, Position position) const {
    // The floor of 0 keeps the bounds ordered, as std::clamp requires, even for an empty buffer,
    // whose last row would be -1.
    const int64_t highCol = std::max<int64_t>(0, highestColumn(buffer.cols()));
    const int64_t highRow = std::max<int64_t>(0, buffer.lines().count() - 1);
    return {std::clamp<int64_t>(position.col, 0, highCol), std::clamp<int64_t>(position.row, 0, highRow)};
}

void SelectionService::setSelection(Position start, Position end) {
    const Buffer& buffer = terminal_->buffer();
    // start_ is written first so that setEnd compares the new pair.
    start_ = clamp(buffer, start);
    setEnd(clamp(buffer, end));
    pivot_.reset();
    resetMode();
    setActiveAndNotify();
}

void SelectionService::selectAll() {
    resetMode();
    pivot_.reset();
    const Buffer& buffer = terminal_->buffer();
    start_ = {0, 0};
    setEnd({std::max<int64_t>(0, highestColumn(terminal_->cols())),
            std::max<int64_t>(0, buffer.lines().count() - 1)});
    setActiveAndNotify();
}

void SelectionService::selectNone() {
    // An inactive selection is left untouched, mode included, and nobody is notified.
    if (active_) deactivate();
}

// ---- Rows

SelectionService::RowRange SelectionService::logicalLineRows(int64_t through) {
    auto& lines = terminal_->buffer().lines();
    const int64_t count = lines.count();
    // A row outside the buffer stands for itself and is not clamped.
    if (through < 0 || through >= count) return {through, through};
    int64_t first = through;
    // Climbs while the row itself is a continuation, then descends while the next one is. If rows
    // 6 and 7 continue row 5, asking for any of the three gives 5 to 7.
    while (first > 0 && lines[first]->isWrapped())
        --first;
    int64_t last = through;
    while (last + 1 < count && lines[last + 1]->isWrapped())
        ++last;
    return {first, last};
}

void SelectionService::setRowSelection(int64_t from, int64_t through) {
    // Takes the rows in either order and widens both to whole logical lines, so start_ ends up
    // above end_. Mode and notification are left to the caller.
    const RowRange top = logicalLineRows(std::min(from, through));
    const RowRange bottom = logicalLineRows(std::max(from, through));
    start_ = {0, top.first};
    setEnd({highestColumn(terminal_->cols()), bottom.last});
}

void SelectionService::select(int64_t row) {
    selectingRows_ = true;
    selectionMode_ = SelectionMode::row;
    wordSelectionAnchor_.reset();
    // Keeps the requested row, not the first row of its logical line; later extensions grow from
    // it in either direction.
    rowSelectionAnchor_ = row;
    isBlock_ = false;
    setRowSelection(row, row);
    setActiveAndNotify();
}

// ---- Extending

void SelectionService::shiftExtend(int64_t row, int64_t col) {
    shiftExtend(Position{col, row + terminal_->buffer().yDisp()});
}

void SelectionService::shiftExtend(Position bufferPosition) {
    Buffer& buffer = terminal_->buffer();
    Position p = bufferPosition;
    if (isBlock_) {
        p = clamp(buffer, p);
        const int64_t cmin = std::min(start_.col, end_.col);
        const int64_t cmax = std::max(start_.col, end_.col);
        const int64_t rmin = std::min(start_.row, end_.row);
        const int64_t rmax = std::max(start_.row, end_.row);
        // The corner nearest the click moves; the opposite one becomes the anchor.
        auto far = [](int64_t v, int64_t lo, int64_t hi) {
            const int64_t toLo = v > lo ? v - lo : lo - v;
            const int64_t toHi = v > hi ? v - hi : hi - v;
            // For edges 10 and 50, a click at 20 is nearer to 10, so 50 becomes the anchor. A tie
            // at 30 anchors the lower edge.
            return toLo < toHi ? hi : lo;
        };
        start_ = {far(p.col, cmin, cmax), far(p.row, rmin, rmax)};
        setEnd(p);
    } else if (selectionMode_ == SelectionMode::row) {
        setRowSelection(rowSelectionAnchor_.value_or(start_.row), p.row);
    } else {
        if (selectionMode_ == SelectionMode::word)
            p = extendToWordBoundary(p, buffer, before(p, start_) ? -1 : 1);
        // Keeps the selected text when the click falls on the far side of the start. A selection
        // from 5 to 10 clicked at 2 is anchored at 10 and runs to 2; a click at 7 keeps 5 and
        // shortens it.
        const bool forward = before(start_, end_);
        const bool backward = before(end_, start_);
        if ((forward && before(p, start_)) || (backward && before(start_, p))) start_ = end_;
        setEnd(p);
    }
    setActiveAndNotify();
}

void SelectionService::pivotExtend(int64_t row, int64_t col) {
    pivotExtend(Position{col, row + terminal_->buffer().yDisp()});
}

void SelectionService::pivotExtend(Position bufferPosition) {
    // Without a pivot there is nothing to extend from, and the delegate is not called.
    if (!pivot_) return;
    const Position pivot = *pivot_;
    if (selectionMode_ == SelectionMode::row) {
        setRowSelection(pivot.row, bufferPosition.row);
        setActiveAndNotify();
        return;
    }
    Position p = bufferPosition;
    if (selectionMode_ == SelectionMode::word)
        p = extendToWordBoundary(p, terminal_->buffer(), before(p, pivot) ? -1 : 1);
    // The pivot stays at one end and the position takes the other, always in buffer order, so
    // crossing the pivot swaps their roles.
    if (before(p, pivot)) {
        start_ = p;
        setEnd(pivot);
    } else {
        start_ = pivot;
        setEnd(p);
    }
    setActiveAndNotify();
}

void SelectionService::dragExtend(int64_t row, int64_t col) {
    dragExtend(Position{col, row + terminal_->buffer().yDisp()});
}

void SelectionService::dragExtend(Position bufferPosition) {
    Buffer& buffer = terminal_->buffer();
    const Position p = bufferPosition;
    if (isBlock_) {
        // Just the moving corner is clamped and replaced; start_ remains the fixed corner of the
        // block.
        setEnd(clamp(buffer, p));
    } else if (selectionMode_ == SelectionMode::row) {
        setRowSelection(rowSelectionAnchor_.value_or(start_.row), p.row);
    } else if (selectionMode_ == SelectionMode::word && wordSelectionAnchor_) {
        // The word of the press stays selected; the selection grows by words on the pointer's side.
        const WordAnchor anchor = *wordSelectionAnchor_;
        // With the pressed word at 10 to 15, a pointer at 12 or at 15 leaves exactly that word,
        // one at 3 runs from the word boundary there to 15, and one at 20 runs from 10 to the
        // boundary on the right.
        if (before(p, anchor.start)) {
            start_ = extendToWordBoundary(p, buffer, -1);
            setEnd(anchor.end);
        } else if (!before(anchor.end, p)) {
            start_ = anchor.start;
            setEnd(anchor.end);
        } else {
            start_ = anchor.start;
            setEnd(extendToWordBoundary(p, buffer, 1));
        }
    } else if (selectionMode_ == SelectionMode::word) {
        // With no pressed word recorded, start_ is the fixed point and only the end snaps to a
        // word.
        setEnd(extendToWordBoundary(p, buffer, before(p, start_) ? -1 : 1));
    } else {
        setEnd(p);
    }
    setActiveAndNotify();
}

// ---- Host pointer selection

SelectionService::PointerCell SelectionService::pointerCell(Position position) {
    Buffer& buffer = terminal_->buffer();
    // A hit on the right half of a wide character counts as a hit on its left half.
    const int64_t startCol = isRightHalfOfWide(buffer, position) ? position.col - 1 : position.col;
    const Position s{startCol, position.row};
    // A cell of width 0 still takes one column. For a wide character in columns 78 and 79 of 80, a
    // press on either half gives start 78 and exclusive end 80.
    const int64_t width = std::max(cellWidth(buffer, s), 1);
    return {s, {std::min(startCol + width, terminal_->cols()), position.row}};
}

void SelectionService::normalizePointerEndpoints() {
    Buffer& buffer = terminal_->buffer();
    const int64_t cols = terminal_->cols();
    // Keeps wide characters whole: a start on a right half moves left, an end that would split one
    // moves right by a column. An end at column 0 or `cols` splits nothing and is left alone.
    if (start_.col < cols) setStart(pointerCell(start_).start);
    if (end_.col > 0 && end_.col < cols && isRightHalfOfWide(buffer, end_)) setEnd({end_.col + 1, end_.row});
}

void SelectionService::updatePointerSelection(Position position, bool begin, uint32_t mode) {
    // On a press, mode 1 selects a word, mode 2 a row, and mode 3 extends a selection that is
    // active; other presses start afresh. Events that are not presses do nothing while no
    // selection is active.
    const PointerCell cell = pointerCell(position);
    if (begin && mode == 1) {
        pivot_.reset();
        selectWordOrExpression(cell.start, terminal_->buffer());
        // If no word was found the ends coincide, and the pressed cell is taken instead so that
        // the press still selects something.
        if (start_ == end_) {
            start_ = cell.start;
            setEnd(cell.end);
        }
        normalizePointerEndpoints();
        // Recorded after normalizing, so drags grow from ends that hold whole characters.
        wordSelectionAnchor_ = WordAnchor{start_, end_};
        setActiveAndNotify();
    } else if (begin && mode == 2) {
        pivot_.reset();
        selectingRows_ = true;
        selectionMode_ = SelectionMode::row;
        wordSelectionAnchor_.reset();
        rowSelectionAnchor_ = position.row;
        isBlock_ = false;
        setRowSelection(position.row, position.row);
        setActiveAndNotify();
    } else if (begin && !(mode == 3 && active_)) {
        // A fresh character selection that already holds the pressed cell.
        start_ = {cell.start.col, position.row};
        setEnd(start_);
        resetMode();
        setActiveAndNotify();
        // The delegate has already seen the empty span; now the end takes in the whole pressed
        // cell.
        setEnd(cell.end);
        // Later character drags measure from this cell, since start_ itself moves when the pointer
        // goes to the left of it.
        pivot_ = cell.start;
        setActiveAndNotify();
    } else if (active_) {
        // A drag, or an extending press: `begin` only picks how word and row selections grow.
        if (selectionMode_ == SelectionMode::character) {
            // Both the pressed cell and the one under the pointer stay selected: pressed at column
            // 10, a drag to 5 gives 5 to 11 and a drag to 15 gives 10 to 16.
            const PointerCell anchor = pointerCell(pivot_.value_or(start_));
            if (before(cell.start, anchor.start)) {
                start_ = cell.start;
                setEnd(anchor.end);
            } else {
                start_ = anchor.start;
                setEnd(cell.end);
            }
            // Also supplies a pivot when the selection was made without one.
            pivot_ = anchor.start;
        } else {
            if (begin)
                shiftExtend(cell.start);
            else
                dragExtend(cell.start);
            // A drag onto punctuation still takes the cell under the pointer.
            if (selectionMode_ == SelectionMode::word && end_ == cell.start && !before(cell.start, start_))
                setEnd(cell.end);
            // The extend methods work on plain positions, so wide characters at the ends are made
            // whole again before the final notification.
            normalizePointerEndpoints();
        }
        setActiveAndNotify();
    }
}

// ---- Keeping the selection on its text

void SelectionService::adjustForInPlaceScroll(int64_t top, int64_t bottom, int64_t lines) {
    // A positive `lines` moves the rows from top to bottom, both included, upward, and a negative
    // one moves them downward. A selection wholly outside them is unaffected.
    if (!active_ || lines == 0) return;
    const int64_t lo = std::min(start_.row, end_.row);
    const int64_t hi = std::max(start_.row, end_.row);
    if (hi < top || lo > bottom) return;
    // With one part inside and one outside, the text no longer stays together, so the selection is
    // dropped.
    if (lo < top || hi > bottom) return deactivate();
    auto inBlock = [&](int64_t row) { return row >= top && row <= bottom; };
    bool leaves = false;
    auto moved = [&](int64_t row) {
        const int64_t r = row - lines;
        if (!inBlock(r)) leaves = true;
        return r;
    };
    // New values are collected in locals and stored only once it is known that none has left the
    // region, so the ends and anchors move together.
    Position newStart{start_.col, moved(start_.row)};
    Position newEnd{end_.col, moved(end_.row)};
    std::optional<Position> newPivot = pivot_;
    if (pivot_ && (exclusiveEnd_ || *pivot_ == start_ || *pivot_ == end_) && inBlock(pivot_->row))
        newPivot->row = moved(pivot_->row);
    std::optional<WordAnchor> newWord = wordSelectionAnchor_;
    // Word and row anchors outside the region stay where they are; one that would be pushed out of
    // it ends the selection as the ends do.
    if (newWord) {
        if (inBlock(newWord->start.row)) newWord->start.row = moved(newWord->start.row);
        if (inBlock(newWord->end.row)) newWord->end.row = moved(newWord->end.row);
    }
    std::optional<int64_t> newRow = rowSelectionAnchor_;
    if (newRow && inBlock(*newRow)) newRow = moved(*newRow);
    if (leaves) return deactivate();
    start_ = newStart;
    pivot_ = newPivot;
    wordSelectionAnchor_ = newWord;
    rowSelectionAnchor_ = newRow;
    setEnd(newEnd);
    // The selection stays active, so only the delegate is told.
    if (auto d = terminal_->delegate()) d->selectionChanged(*terminal_);
}

void SelectionService::invalidateForColumnRestrictedScroll(int64_t top, int64_t bottom, int64_t left,
                                                           int64_t right) {
    if (!active_) return;
    Position first = start_;
    Position last = end_;
    // Sorted first, because the tests below take `first` as the upper end.
    if (before(last, first)) std::swap(first, last);
    if (first.row > bottom || last.row < top) return;
    // Columns can spare a selection on a single row only; one over several rows is dropped as soon
    // as its rows meet the region. With left 10, an end at column 9 survives and one at 10 does
    // not.
    if (first.row == last.row && (first.col > right || last.col < left)) return;
    deactivate();
}

std::optional<SelectionService::SelectedContentSnapshot> SelectionService::captureSelectedContent() {
    // The result is meant for clearIfSelectedContentChanged after the buffer has been altered.
    // Nothing is captured for an inactive selection or for one with a row outside the buffer.
    if (!active_) return std::nullopt;
    Buffer& buffer = terminal_->buffer();
    auto& lines = buffer.lines();
    const int64_t lo = std::min(start_.row, end_.row);
    const int64_t hi = std::max(start_.row, end_.row);
    if (lo < 0 || hi >= lines.count()) return std::nullopt;
    SelectedContentSnapshot snapshot;
    snapshot.buffer = &buffer;
    // Equal packed cells mean equal text only within one collection epoch, so it is saved with
    // them.
    snapshot.cellArenaEpoch = buffer.cellArena()->collectionEpoch();
    for (int64_t row = lo; row <= hi; ++row) {
        const BufferLinePointer& line = lines[row];
        const auto columns = selectedColumnsRange(row, line->count());
        // Rows without selected columns get no entry; the later comparison skips them too, so the
        // entries still pair up in order.
        if (!columns) continue;
        SelectedContentSnapshot::Row entry;
        entry.line = line;
        entry.contentGeneration = line->generation() & contentGenerationMask;
        entry.columns = *columns;
        // Full rows above yBase store no cell copy. They can match later only as the same line
        // with the same content generation.
        const bool wholeScrollbackRow =
            row < buffer.yBase() && columns->lowerBound == 0 && columns->upperBound == line->count();
        if (!wholeScrollbackRow) {
            std::vector<PackedCell> cells;
            cells.reserve(static_cast<size_t>(columns->upperBound - columns->lowerBound));
            for (int64_t c = columns->lowerBound; c < columns->upperBound; ++c)
                cells.push_back(line->packedCell(c));
            entry.cells = std::move(cells);
        }
        entry.isWrapped = line->isWrapped();
        entry.bidiState = line->bidiState();
        snapshot.rows.push_back(std::move(entry));
    }
    return snapshot;
}

void SelectionService::clearIfSelectedContentChanged(const SelectedContentSnapshot& from) {
    if (!active_) return;
    Buffer& buffer = terminal_->buffer();
    const bool sameCellIds = from.cellArenaEpoch == buffer.cellArena()->collectionEpoch();
    // Another buffer means other text, whatever its rows hold, so the selection is dropped.
    if (from.buffer == &buffer && selectedContentIsUnchanged(from.rows, buffer, sameCellIds)) return;
    deactivate();
}

bool SelectionService::selectedContentIsUnchanged(const std::vector<SelectedContentSnapshot::Row>& since,
                                                  Buffer& in, bool sameCellIds) {
    auto& lines = in.lines();
    const int64_t lo = std::min(start_.row, end_.row);
    const int64_t hi = std::max(start_.row, end_.row);
    if (lo < 0 || hi >= lines.count()) return false;
    size_t next = 0;
    for (int64_t row = lo; row <= hi; ++row) {
        const BufferLinePointer& line = lines[row];
        const auto columns = selectedColumnsRange(row, line->count());
        if (!columns) continue;
        if (next >= since.size()) return false;
        // Rows pair by order, not by row number, so a selection that was moved along with its
        // lines still matches.
        const SelectedContentSnapshot::Row& saved = since[next++];
        if (saved.columns != *columns) return false;
        // The cheap case: the same line object with no content change, so no cells need to be
        // compared.
        if (saved.line == line && (line->generation() & contentGenerationMask) == saved.contentGeneration)
            continue;
        // After a collection an equal cell may hold a reused id that means another text.
        if (!saved.cells || !sameCellIds || saved.isWrapped != line->isWrapped() ||
            saved.bidiState != line->bidiState())
            return false;
        // Compares the selected columns alone, so a write elsewhere on the row does not clear the
        // selection.
        for (int64_t c = columns->lowerBound; c < columns->upperBound; ++c)
            if (line->packedCell(c) != (*saved.cells)[static_cast<size_t>(c - columns->lowerBound)])
                return false;
    }
    // Saved rows left over mean the selection now covers fewer rows than it did.
    return next == since.size();
}

} // namespace pallux
