// Click to move: a plain click in the command line of a marked prompt becomes the arrow keys (or
// the mouse report) that walk the shell's cursor there. The terminal moves nothing itself; it only
// counts the input cells between the shell's cursor and the clicked cell.
#include <algorithm>
#include <string>

#include "engine/emulation/Terminal.h"

namespace pallux {

namespace {

// The comparison is exact, not a mask: a click with an extra modifier is refused, and plain
// enabled accepts only a click without modifiers.
bool modifiersPass(const SemanticPromptClickBehavior& behavior, SemanticPromptClickModifiers modifiers) {
    switch (behavior.kind) {
    case SemanticPromptClickBehavior::Kind::disabled:
        return false;
    case SemanticPromptClickBehavior::Kind::enabled:
        return modifiers == SemanticPromptClickModifiers::none;
    case SemanticPromptClickBehavior::Kind::requireModifier:
        return modifiers == behavior.modifiers;
    }
    // Reached only if kind holds a value outside the enumerators.
    return false;
}

// A wide character takes two cells; its second one must not count as another step of the cursor.
bool isRightHalf(PackedCell cell) {
    return cell.widthState() == RenderSnapshotWidthState::spacerTail;
}

// Only cells with this content code add to an offset, so prompt text on the same row costs no key
// presses.
constexpr uint8_t inputCode = 5;

void append(std::vector<uint8_t>& bytes, std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

} // namespace

// A check on state alone: it sees neither the clicked position nor the group's rows, so
// handleSemanticPromptClick can still return false after this returned true.
bool Terminal::mightRouteSemanticPromptClick(SemanticPromptClickModifiers modifiers,
                                             const SemanticPromptPointerSnapshot& snapshot) {
    return snapshot.pressWasSemanticEligible && snapshot.clickCount == 1 &&
           !snapshot.selectionIsActiveAtRelease && !snapshot.didDrag &&
           modifiersPass(semanticPrompts_.clickBehavior(), modifiers) && !isCurrentBufferAlternate() &&
           buffer_->semanticInput() == SemanticInputState::armed &&
           !(buffer_->semanticClickMode() == SemanticPromptClickMode::none());
}

// Repeats the pointer conditions, then leaves the modifier, buffer and position checks to the
// overload below.
bool Terminal::handleSemanticPromptClick(Position at, SemanticPromptClickModifiers modifiers,
                                         const SemanticPromptPointerSnapshot& snapshot) {
    if (!snapshot.pressWasSemanticEligible || snapshot.clickCount != 1 ||
        snapshot.selectionIsActiveAtRelease || snapshot.didDrag)
        return false;
    return handleSemanticPromptClick(at, modifiers);
}

// Returns true only after handing bytes to sendBytes; each refusal returns false with nothing
// sent. The position is in buffer rows, scrollback included, not screen rows.
bool Terminal::handleSemanticPromptClick(Position at, SemanticPromptClickModifiers modifiers) {
    Buffer& b = *buffer_;
    if (!modifiersPass(semanticPrompts_.clickBehavior(), modifiers) || isCurrentBufferAlternate() ||
        b.semanticInput() != SemanticInputState::armed)
        return false;
    if (at.col < 0 || at.col >= cols_ || at.row < 0 || at.row >= b.lines().count()) return false;
    const auto geometry = semanticGroupGeometry();
    if (!geometry) return false;
    const auto& rows = geometry->rows;
    const auto inGroup = [&rows](int64_t row) {
        return std::find(rows.begin(), rows.end(), row) != rows.end();
    };
    if (!inGroup(at.row) || !geometry->hasInput) return false;

    std::vector<uint8_t> bytes;
    // Captures bytes by reference, so it sends whatever has been appended by the time it is
    // called.
    const auto sendBytes = [&] {
        withDelegate([&](TerminalDelegate& d) { d.send(*this, bytes); });
        return true;
    };
    const SemanticPromptClickMode mode = b.semanticClickMode();
    switch (mode.kind) {
    case SemanticPromptClickMode::Kind::none:
        return false;
    case SemanticPromptClickMode::Kind::clickEventsAbsolute:
    case SemanticPromptClickMode::Kind::clickEventsRelative: {
        int64_t v = 0;
        if (mode.kind == SemanticPromptClickMode::Kind::clickEventsAbsolute) {
            // Screen rows count from 1: with yBase 40, a click on buffer row 42 gives 3. A row
            // scrolled above yBase is clamped to 1.
            v = std::clamp<int64_t>(at.row - b.yBase() + 1, 1, rows_);
        } else {
            const auto origin = b.activeSemanticPromptOrigin();
            if (!origin || at.row < origin->row) return false;
            int64_t start = origin->row;
            // A secondary prompt line of this group before the click counts as the line's origin.
            for (int64_t k = origin->row; k <= at.row; ++k) {
                // Rows are visited downwards, so the last matching mark wins. With the origin at
                // row 10 and a secondary prompt at row 12, a click on row 13 gives 1. On the
                // clicked row itself, a mark right of the click is ignored.
                for (const auto& mark : b.lines()[k]->semanticMarks()) {
                    if (mark.kind == SemanticPromptKind::secondary &&
                        mark.group == b.activeSemanticGroupID() && (k < at.row || mark.column <= at.col))
                        start = k;
                }
            }
            v = at.row - start;
        }
        // An SGR mouse press of button 0. The column counts from 1 in both modes, but the relative
        // row counts from 0.
        append(bytes, "\x1b[<0;" + std::to_string(at.col + 1) + ";" + std::to_string(v) + "M");
        return sendBytes();
    }
    case SemanticPromptClickMode::Kind::cursorKeys:
        break;
    }

    // b.y() is relative to yBase; the sum is a buffer row, as the geometry and the click use.
    const Position cursor{b.x(), b.y() + b.yBase()};
    if (!inGroup(cursor.row)) return false;
    const Position target = normalizeSemanticClickTarget(at);
    const auto from = semanticOffset(cursor, *geometry);
    const auto to = semanticOffset(target, *geometry);
    if (!from || !to) return false;
    const SemanticPromptCursorClickMode cursorMode = mode.cursorMode;
    // Lines here are logical ones, so a click on another row of the same wrapped line still
    // passes.
    if (cursorMode == SemanticPromptCursorClickMode::line && from->line != to->line) return false;
    const int64_t delta = to->offset - from->offset;
    if (delta == 0) return false;
    if (from->line == to->line || cursorMode == SemanticPromptCursorClickMode::line ||
        cursorMode == SemanticPromptCursorClickMode::multiple || b.semanticUsesSpecialCursorKeys()) {
        appendSemanticCursorMovement(delta > 0, std::abs(delta), bytes);
    } else {
        appendSemanticCursorMovement(false, from->offsetInLine, bytes);
        appendSemanticVerticalMovement(from->line < to->line, std::abs(to->line - from->line), bytes);
        appendSemanticCursorMovement(true, to->offsetInLine, bytes);
    }
    if (bytes.empty()) return false;
    return sendBytes();
}

// Walks down from the prompt's start row and fills four parallel vectors, one entry per row. If a
// row with 5 input cells is followed by a hard-continued row with 3, their offsets are 0 and 6 and
// the total is 9.
std::optional<Terminal::SemanticGroupGeometry> Terminal::semanticGroupGeometry() {
    Buffer& b = *buffer_;
    const auto start = b.semanticPromptStartRow();
    if (!start) return std::nullopt;
    SemanticGroupGeometry g;
    int64_t row = *start;
    int64_t offset = 0;
    int64_t line = 0;
    int64_t lineStart = 0;
    for (;;) {
        g.rows.push_back(row);
        g.rowOffsets.push_back(offset);
        g.rowLines.push_back(line);
        g.lineStarts.push_back(lineStart);
        const int64_t count = semanticInputCellCount(row, cols_);
        const int64_t end = offset + count;
        g.hasInput = g.hasInput || count > 0;
        g.totalCells = end;
        if (row + 1 >= b.lines().count()) break;
        // A soft wrap adds no cell and keeps line and lineStart, since the shell sees one unbroken
        // line.
        if (b.lines()[row + 1]->isWrapped()) {
            offset = end;
        } else if (b.rowContinuesActiveGroupHard(row + 1)) {
            // The hard line break between two logical lines counts as one cell.
            offset = lineStart = end + 1;
            ++line;
        } else {
            break;
        }
        ++row;
    }
    return g;
}

// Counts the input cells left of column `before`: cols_ gives the whole row, a cursor column gives
// the part in front of it. A row outside the buffer counts as 0.
int64_t Terminal::semanticInputCellCount(int64_t row, int64_t before) {
    Buffer& b = *buffer_;
    if (row < 0 || row >= b.lines().count()) return 0;
    const BufferLine& line = *b.lines()[row];
    // The line can hold fewer cells than cols_, so its own count also bounds the loop.
    const int64_t end = std::min({cols_, line.count(), before});
    int64_t count = 0;
    for (int64_t col = 0; col < end; ++col) {
        const PackedCell cell = line.packedCell(col);
        if (cell.semanticContentCode() == inputCode && !isRightHalf(cell)) ++count;
    }
    return count;
}

// Empty when the row is not in the group. In the example of 5 and 3 cells, a position after 2
// cells of the second row has offset 8 and offsetInLine 2.
std::optional<Terminal::SemanticOffset> Terminal::semanticOffset(Position of,
                                                                 const SemanticGroupGeometry& geometry) {
    const auto found = std::find(geometry.rows.begin(), geometry.rows.end(), of.row);
    if (found == geometry.rows.end()) return std::nullopt;
    const size_t k = static_cast<size_t>(found - geometry.rows.begin());
    const int64_t offset = geometry.rowOffsets[k] + semanticInputCellCount(of.row, of.col);
    return SemanticOffset{offset, geometry.rowLines[k], offset - geometry.lineStarts[k]};
}

// Moves a click on the right half of a wide input character to its left half. Counting stops
// before the target column, so without this step the cursor would land after the character instead
// of in front of it.
Position Terminal::normalizeSemanticClickTarget(Position target) {
    Buffer& b = *buffer_;
    if (target.row < 0 || target.row >= b.lines().count()) return target;
    const BufferLine& line = *b.lines()[target.row];
    if (target.col <= 0 || target.col >= line.count()) return target;
    while (target.col > 0) {
        const PackedCell cell = line.packedCell(target.col);
        if (cell.semanticContentCode() != inputCode || !isRightHalf(cell)) break;
        --target.col;
    }
    return target;
}

// Appends one key sequence per cell; a count of 0 appends nothing, as when the cursor is already
// at its line start.
void Terminal::appendSemanticCursorMovement(bool right, int64_t count, std::vector<uint8_t>& bytes) {
    // Shells that asked for special keys read these whatever the cursor-key mode is.
    const std::string_view step = buffer_->semanticUsesSpecialCursorKeys() ? (right ? "\x1b[1u" : "\x1b[1;1u")
                                  : applicationCursor_                     ? (right ? "\x1bOC" : "\x1bOD")
                                                                           : (right ? "\x1b[C" : "\x1b[D");
    for (int64_t i = 0; i < count; ++i)
        append(bytes, step);
}

// Needs no special-key form: with special keys the caller takes the horizontal branch and never
// gets here.
void Terminal::appendSemanticVerticalMovement(bool down, int64_t count, std::vector<uint8_t>& bytes) {
    const std::string_view step =
        applicationCursor_ ? (down ? "\x1bOB" : "\x1bOA") : (down ? "\x1b[B" : "\x1b[A");
    for (int64_t i = 0; i < count; ++i)
        append(bytes, step);
}

} // namespace pallux
