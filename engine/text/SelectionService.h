#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/emulation/TerminalSelection.h"
#include "engine/screen/BidiPresentationState.h"
#include "engine/screen/BufferLine.h"
#include "engine/screen/PackedCell.h"
#include "engine/screen/Position.h"

namespace pallux {

class Buffer;
class BufferLine;
class Terminal;

// The text selection of one terminal. Positions are cell boundaries in buffer rows (screen row plus
// the active buffer's yDisp). The service registers itself with its terminal when made and
// unregisters when destroyed, so the terminal can keep selections valid as output scrolls.
class SelectionService : public TerminalSelection {
public:
    enum class SelectionMode : uint8_t { character = 0, word = 1, row = 2 };
    struct WordAnchor {
        Position start;
        Position end;
        bool operator==(const WordAnchor&) const = default;
    };
    // Half-open column range of one row.
    struct ColumnRange {
        int64_t lowerBound = 0;
        int64_t upperBound = 0;
        bool operator==(const ColumnRange&) const = default;
    };
    // Inclusive buffer rows.
    struct RowRange {
        int64_t first = 0;
        int64_t last = 0;
        bool operator==(const RowRange&) const = default;
    };
    // The cell under a pointer: from its first column to just after its last.
    struct PointerCell {
        Position start;
        Position end;
        bool operator==(const PointerCell&) const = default;
    };
    // What the selection covered before a run of output, so that it can be dropped when that text
    // changed. Lives for one feed.
    struct SelectedContentSnapshot {
        struct Row {
            // Held so that a freed and reused line cannot pass for the same one.
            BufferLinePointer line;
            // The generation's low 40 bits: cell writes move them, mark and image changes do not.
            uint64_t contentGeneration = 0;
            ColumnRange columns;
            // None for a scrollback row selected across its whole width: such a row only changes by
            // being rewritten, which its generation shows.
            std::optional<std::vector<PackedCell>> cells;
            bool isWrapped = false;
            BidiPresentationState bidiState;
        };
        const Buffer* buffer = nullptr;
        // Kept cells compare by id only within one collection epoch of the arena.
        uint64_t cellArenaEpoch = 0;
        std::vector<Row> rows;
    };

    static constexpr char32_t nullChar = U'\0';

    SelectionService(std::shared_ptr<Terminal> terminal, bool exclusiveEnd);
    virtual ~SelectionService();
    SelectionService(const SelectionService&) = delete;
    SelectionService& operator=(const SelectionService&) = delete;

    virtual Terminal& terminal() const { return *terminal_; }
    // Moves the registration (and an active selection's count) to the other terminal.
    virtual void setTerminal(std::shared_ptr<Terminal> terminal);
    virtual bool exclusiveEnd() const { return exclusiveEnd_; }
    virtual void setExclusiveEnd(bool v) { exclusiveEnd_ = v; }

    // Rows top...bottom (buffer rows) moved up by `lines` (negative: down): a selection inside the
    // block moves with its text; one that straddles the block or would leave it is dropped.
    void adjustForInPlaceScroll(int64_t top, int64_t bottom, int64_t lines) override;
    // A scroll inside left and right margins touched rows top...bottom, columns left...right.
    void invalidateForColumnRestrictedScroll(int64_t top, int64_t bottom, int64_t left,
                                             int64_t right) override;
    // None while inactive or when a selected row lies outside the active buffer.
    virtual std::optional<SelectedContentSnapshot> captureSelectedContent();
    // Drops the selection when the selected cells differ from the capture or the screen switched.
    virtual void clearIfSelectedContentChanged(const SelectedContentSnapshot& from);
    // The columns of a row of width `cols` that the selection covers; none when it covers none.
    virtual std::optional<ColumnRange> selectedColumnsRange(int64_t row, int64_t cols) const;

    bool active() const override { return active_; }
    // A change is counted by the terminal and reported to its delegate; an inactive selection
    // forgets its pivot.
    virtual void setActive(bool value);
    // Active, and the delegate told in any case.
    virtual void setActiveAndNotify();

    virtual bool hasSelectionRange() const { return hasSelectionRange_; }
    virtual const Position& start() const { return start_; }
    void setStart(Position p);
    virtual const Position& end() const { return end_; }
    void setEnd(Position p);
    virtual const std::optional<Position>& pivot() const { return pivot_; }
    void setPivot(std::optional<Position> p) override { pivot_ = p; }
    virtual const std::optional<WordAnchor>& wordSelectionAnchor() const { return wordSelectionAnchor_; }
    virtual void setWordSelectionAnchor(std::optional<WordAnchor> a) { wordSelectionAnchor_ = a; }
    virtual const std::optional<int64_t>& rowSelectionAnchor() const { return rowSelectionAnchor_; }
    virtual void setRowSelectionAnchor(std::optional<int64_t> r) { rowSelectionAnchor_ = r; }
    virtual bool isBlock() const { return isBlock_; }
    void setIsBlock(bool v) { isBlock_ = v; }
    virtual bool selectingRows() const { return selectingRows_; }
    virtual void setSelectingRows(bool v) { selectingRows_ = v; }
    virtual SelectionMode selectionMode() const { return selectionMode_; }
    virtual void setSelectionMode(SelectionMode m) { selectionMode_ = m; }
    virtual bool isMultiLine() const { return start_.row != end_.row; }
    // "[Selection (active=..., start=... end=... hasSR=... pivot=...]"
    virtual std::string debugDescription() const;

    // Back to a plain character selection: no anchors, not by rows, not a block.
    void resetMode();
    // Inactive, with the mode reset.
    void deactivate();

    // An empty selection at a screen row's cell; the pivot stays.
    virtual void startSelection(int64_t row, int64_t col);
    // An empty selection at the current start, as a press turns into a drag.
    virtual void startSelection();
    virtual void startBlockSelection(Position bufferPosition);
    // Column to the highest column of the buffer's width, row into the buffer's lines.
    virtual Position clamp(const Buffer& buffer, Position position) const;
    virtual void setSelection(Position start, Position end);
    // An empty selection that keeps the mode and anchors.
    virtual void setSoftStart(int64_t row, int64_t col);
    virtual void setSoftStart(Position bufferPosition);
    // Shift-click: the far end stays.
    virtual void shiftExtend(int64_t row, int64_t col);
    virtual void shiftExtend(Position bufferPosition);
    // Grows around the pivot; nothing without one.
    virtual void pivotExtend(int64_t row, int64_t col);
    virtual void pivotExtend(Position bufferPosition);
    // A drag, or the auto-scroll while dragging.
    virtual void dragExtend(int64_t row, int64_t col);
    virtual void dragExtend(Position bufferPosition);
    virtual void selectAll();
    // The whole logical line holding a buffer row.
    virtual void select(int64_t row);
    virtual RowRange logicalLineRows(int64_t through);
    // Only when active: inactive with the mode reset.
    virtual void selectNone();

    // From whole logical line to whole logical line; does not notify.
    void setRowSelection(int64_t from, int64_t through);
    // A host's press or drag at a buffer position: mode 0 character, 1 word, 2 row, 3 extend.
    void updatePointerSelection(Position position, bool begin, uint32_t mode);
    // The whole character under a position: both halves of a wide one.
    PointerCell pointerCell(Position position);
    // Snaps start and end out to whole characters.
    void normalizePointerEndpoints();
    bool selectedContentIsUnchanged(const std::vector<SelectedContentSnapshot::Row>& since, Buffer& in,
                                    bool sameCellIds);

private:
    // The highest column a clamp allows for a width.
    int64_t highestColumn(int64_t cols) const { return exclusiveEnd_ ? cols : cols - 1; }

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

    // ---- Selected text (SelectionText.cpp) and word and smart selection (SelectionWords.cpp)
public:
    // One visible cell of a logical line; right halves of wide characters are never listed.
    struct LineCell {
        std::u32string character;
        int64_t row = 0;
        int64_t col = 0;
        int64_t width = 1;
        bool operator==(const LineCell&) const = default;
    };
    // Half-open indices into a list of characters.
    struct IndexRange {
        int64_t lowerBound = 0;
        int64_t upperBound = 0;
        bool operator==(const IndexRange&) const = default;
    };
    // The plain word under a position and the position it starts at.
    struct Word {
        std::string text;
        Position start;
        bool operator==(const Word&) const = default;
    };
    using CharacterTest = std::function<bool(const std::u32string&)>;

    // The selected text; does not look at `active`, callers do.
    virtual std::string getSelectedText();

    // A double click: the URL, path or quoted text under the position, else the run of its
    // character class or the bracketed expression it opens or closes.
    virtual void selectWordOrExpression(Position at, Buffer& in);
    // The URL, path or quoted text on the logical line that holds the position; end exclusive.
    std::optional<WordAnchor> smartWordRange(Position at, Buffer& in);
    void selectPlainWordOrExpression(Position at, Buffer& in);
    // Selects the cells around `from` on its row whose characters pass the test; does not notify.
    virtual void simpleScanSelection(Position from, Buffer& in, const CharacterTest& includeFunc);
    // From an opening bracket to its match, over the rows down to the bottom of the screen.
    virtual void balancedSearchForward(Position from, Buffer& in);
    // From a closing bracket back to its match, over the rows up to the top of the buffer.
    virtual void balancedSearchBackward(Position from, Buffer& in);
    // The edge of the run of spaces, never-written cells or word characters at the position:
    // its exclusive end for a direction >= 0, its first column otherwise.
    virtual Position extendToWordBoundary(Position position, Buffer& in, int64_t direction);
    // The word under a position, without selecting it.
    virtual std::optional<Word> word(Position at, Buffer& in);
    // The cells of the logical line through a row, at most 100 rows either side of it.
    std::vector<LineCell> logicalLineCells(int64_t through, Buffer& in);

    static std::optional<IndexRange> urlRange(const std::vector<std::u32string>& chars, int64_t containing);
    static std::optional<IndexRange> pathRange(const std::vector<std::u32string>& chars, int64_t containing);
    static std::optional<IndexRange> quotedRange(const std::vector<std::u32string>& chars, int64_t at);
    // `to` moved back over trailing punctuation and unmatched closing brackets, not below `from`.
    static int64_t trimURLEnd(const std::vector<std::u32string>& chars, int64_t from, int64_t to);
    // chars[k] is the quote `q`, not escaped by a backslash and, for an apostrophe, not inside a word.
    static bool isDelimitingQuote(const std::vector<std::u32string>& chars, int64_t k, char32_t q);

private:
    std::string blockText();
};

} // namespace pallux
