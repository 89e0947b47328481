#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/screen/Position.h"

namespace pallux {

class Terminal;

// The text selection of one terminal. Positions are cell boundaries in buffer rows (screen row plus
// the active buffer's yDisp). The service registers itself with its terminal when made and
// unregisters when destroyed, so the terminal can keep selections valid as output scrolls.
class SelectionService {
public:
    enum class SelectionMode : uint8_t { character = 0, word = 1, row = 2 };
    struct WordAnchor {
        Position start;
        Position end;
        bool operator==(const WordAnchor&) const = default;
    };

    SelectionService(std::shared_ptr<Terminal> terminal, bool exclusiveEnd);
    virtual ~SelectionService();
    SelectionService(const SelectionService&) = delete;
    SelectionService& operator=(const SelectionService&) = delete;

    Terminal& terminal() const { return *terminal_; }
    bool exclusiveEnd() const { return exclusiveEnd_; }

    bool active() const { return active_; }
    // A change is counted by the terminal and reported to its delegate; an inactive selection
    // forgets its pivot.
    void setActive(bool value);
    // Active, and the delegate told in any case.
    void setActiveAndNotify();

    bool hasSelectionRange() const { return hasSelectionRange_; }
    const Position& start() const { return start_; }
    void setStart(Position p);
    const Position& end() const { return end_; }
    void setEnd(Position p);
    const std::optional<Position>& pivot() const { return pivot_; }
    void setPivot(std::optional<Position> p) { pivot_ = p; }
    const std::optional<WordAnchor>& wordSelectionAnchor() const { return wordSelectionAnchor_; }
    void setWordSelectionAnchor(std::optional<WordAnchor> a) { wordSelectionAnchor_ = a; }
    const std::optional<int64_t>& rowSelectionAnchor() const { return rowSelectionAnchor_; }
    void setRowSelectionAnchor(std::optional<int64_t> r) { rowSelectionAnchor_ = r; }
    bool isBlock() const { return isBlock_; }
    void setIsBlock(bool v) { isBlock_ = v; }
    bool selectingRows() const { return selectingRows_; }
    void setSelectingRows(bool v) { selectingRows_ = v; }
    SelectionMode selectionMode() const { return selectionMode_; }
    void setSelectionMode(SelectionMode m) { selectionMode_ = m; }
    bool isMultiLine() const { return start_.row != end_.row; }

    // Back to a plain character selection: no anchors, not by rows, not a block.
    void resetMode();
    // Inactive, with the mode reset.
    void deactivate();

    // Rows top...bottom (buffer rows) moved up by `lines` (negative: down): a selection inside the
    // block moves with its text; one that straddles the block or would leave it is dropped.
    void adjustForInPlaceScroll(int64_t top, int64_t bottom, int64_t lines);
    // A scroll inside left and right margins touched rows top...bottom, columns left...right.
    void invalidateForColumnRestrictedScroll(int64_t top, int64_t bottom, int64_t left, int64_t right);

private:
    std::shared_ptr<Terminal> terminal_;
    bool exclusiveEnd_ = false;
    bool active_ = false;
    bool hasSelectionRange_ = false;
    Position start_;
    std::optional<Position> pivot_ = Position{};
    std::optional<WordAnchor> wordSelectionAnchor_;
    std::optional<int64_t> rowSelectionAnchor_;
    Position end_;
    bool isBlock_ = false;
    bool selectingRows_ = false;
    SelectionMode selectionMode_ = SelectionMode::character;
};

} // namespace pallux
