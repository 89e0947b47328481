#include "engine/text/SelectionService.h"

#include <algorithm>

#include "engine/emulation/Terminal.h"

namespace pallux {

SelectionService::SelectionService(std::shared_ptr<Terminal> terminal, bool exclusiveEnd)
    : terminal_(std::move(terminal)), exclusiveEnd_(exclusiveEnd) {
    terminal_->registerSelection(*this);
}

SelectionService::~SelectionService() { terminal_->unregisterSelection(*this); }

void SelectionService::setActive(bool value) {
    if (value != active_) {
        active_ = value;
        terminal_->selectionActiveDidChange(value);
        if (auto d = terminal_->delegate()) d->selectionChanged(*terminal_);
    }
    if (!active_) pivot_.reset();
}

void SelectionService::setActiveAndNotify() {
    if (!active_) {
        active_ = true;
        terminal_->selectionActiveDidChange(true);
    }
    if (auto d = terminal_->delegate()) d->selectionChanged(*terminal_);
}

void SelectionService::setStart(Position p) {
    start_ = p;
    hasSelectionRange_ = start_ != end_;
}

void SelectionService::setEnd(Position p) {
    end_ = p;
    hasSelectionRange_ = start_ != end_;
}

void SelectionService::resetMode() {
    selectionMode_ = SelectionMode::character;
    selectingRows_ = false;
    wordSelectionAnchor_.reset();
    rowSelectionAnchor_.reset();
    isBlock_ = false;
}

void SelectionService::deactivate() {
    setActive(false);
    resetMode();
}

void SelectionService::adjustForInPlaceScroll(int64_t top, int64_t bottom, int64_t lines) {
    if (!active_ || lines == 0) return;
    const int64_t lo = std::min(start_.row, end_.row);
    const int64_t hi = std::max(start_.row, end_.row);
    if (hi < top || lo > bottom) return;
    if (lo < top || hi > bottom) return deactivate();
    auto inBlock = [&](int64_t row) { return row >= top && row <= bottom; };
    bool leaves = false;
    auto moved = [&](int64_t row) {
        const int64_t r = row - lines;
        if (!inBlock(r)) leaves = true;
        return r;
    };
    Position newStart{start_.col, moved(start_.row)};
    Position newEnd{end_.col, moved(end_.row)};
    std::optional<Position> newPivot = pivot_;
    if (pivot_ && (exclusiveEnd_ || *pivot_ == start_ || *pivot_ == end_) && inBlock(pivot_->row))
        newPivot->row = moved(pivot_->row);
    std::optional<WordAnchor> newWord = wordSelectionAnchor_;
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
    if (auto d = terminal_->delegate()) d->selectionChanged(*terminal_);
}

void SelectionService::invalidateForColumnRestrictedScroll(int64_t top, int64_t bottom, int64_t left,
                                                           int64_t right) {
    if (!active_) return;
    Position first = start_;
    Position last = end_;
    if (Position::compare(last, first) == Position::compareResult::before) std::swap(first, last);
    if (first.row > bottom || last.row < top) return;
    if (first.row == last.row && (first.col > right || last.col < left)) return;
    deactivate();
}

} // namespace pallux
