// Cursor movement, tab stops, margins and the saved cursor.
#include <algorithm>

#include "engine/emulation/Terminal.h"

namespace pallux {

// Parameters count from 1 and stored margins from 0; a missing right margin means the last column.
// The right one is clamped to the screen first and the left one then to the right, so left never
// passes right: 50 and 20 on 80 columns give 19 for both.
void TerminalPerformer::cmdSetMargins(Pars pars, Collect collect) {
    Terminal& t = terminal_;
    if (!collect.empty()) return;
    int64_t left = pars.count() > 0 ? pars[0] - 1 : 0;
    int64_t right = pars.count() > 1 ? pars[1] - 1 : t.cols_ - 1;
    right = std::min(std::max<int64_t>(right, 0), t.cols_ - 1);
    left = std::min(std::max<int64_t>(left, 0), right);
    t.buffer_->setMarginLeft(left);
    t.buffer_->setMarginRight(right);
}

void Terminal::cmdSaveCursor(Pars /*pars*/, Collect collect) {
    if (!collect.empty()) return;
    // The state is kept in the active buffer, so the normal and the alternate screen each have
    // their own saved cursor. Of the margins only the mode is saved, not their columns.
    Buffer& b = *buffer_;
    b.setSavedX(b.x());
    b.setSavedY(b.y());
    b.setSavedAttr(curAttr_);
    b.setSavedCharset(charset_);
    b.setSavedOriginMode(originMode_);
    b.setSavedMarginMode(marginMode_);
    b.setSavedCharacterProtection(characterProtection_);
}

void Terminal::cmdRestoreCursor(Pars /*pars*/, Collect collect) {
    if (!collect.empty()) return;
    Buffer& b = *buffer_;
    // The cursor jumps, so the next character must not be joined to the one written before the
    // jump. The other moves set this for the same reason.
    cursorStartsNewGrapheme_ = true;
    // The screen can have become smaller since the save: a saved column of 100 lands on 79 when
    // there are 80 columns.
    b.setX(std::min(std::max<int64_t>(b.savedX(), 0), cols_ - 1));
    b.setY(std::min(std::max<int64_t>(b.savedY(), 0), rows_ - 1));
    if (b.savedAttr() != curAttr_) setCurrentAttribute(b.savedAttr());
    charset_ = b.savedCharset();
    writeMode(decMode(6), b.savedOriginMode());
    writeMode(decMode(69), b.savedMarginMode());
    setCharacterProtection(b.savedCharacterProtection());
}

namespace {

// The count of a movement: the first parameter, 1 when absent or below 1.
int64_t countOf(const CsiParameters& pars) { return pars.count() > 0 && pars[0] >= 1 ? pars[0] : 1; }

} // namespace

// Without keepInLine, column cols_ is allowed too: it is the place past the last column where the
// cursor waits after a full line until the next character wraps.
void Terminal::restrictCursor(bool keepInLine) {
    Buffer& b = *buffer_;
    b.setX(std::min(std::max<int64_t>(b.x(), 0), keepInLine ? cols_ - 1 : cols_));
    if (originMode_)
        b.setY(std::min(std::max(b.y(), b.scrollTop()), b.scrollBottom()));
    else
        b.setY(std::min(std::max<int64_t>(b.y(), 0), rows_ - 1));
    updateRange(b.y(), false);
}

// Both values count from 0. In origin mode the row is relative to the scroll region, and with
// margin mode the column to the left margin: row 2 with a scroll top of 5 gives 7.
void Terminal::setCursor(int64_t col, int64_t row) {
    Buffer& b = *buffer_;
    cursorStartsNewGrapheme_ = true;
    // The row being left is reported here and the row arrived at after the move.
    updateRange(b.y(), false);
    int64_t x = originMode_ ? col + (marginMode_ ? b.marginLeft() : 0) : col;
    int64_t y = originMode_ ? row + b.scrollTop() : row;
    // What restrictCursor(true) does after the moves, in one step: a negative place keeps the old
    // one, and the result is clamped to the screen (or to the region in origin mode).
    if (x < 0) x = b.x();
    if (y < 0) y = b.y();
    b.setX(std::min(std::max<int64_t>(x, 0), cols_ - 1));
    b.setY(originMode_ ? std::min(std::max(y, b.scrollTop()), b.scrollBottom())
                       : std::min(std::max<int64_t>(y, 0), rows_ - 1));
    updateRange(b.y(), false);
}

void TerminalPerformer::cmdCursorUp(Pars pars, Collect) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    t.cursorStartsNewGrapheme_ = true;
    // The region's top holds the cursor only when it starts at or below that top. With a top of 5,
    // moving up 10 from row 8 stops at 5, but from row 3 it reaches 0.
    const int64_t top = b.y() >= b.scrollTop() ? b.scrollTop() : 0;
    b.setY(std::max(b.y() - countOf(pars), top));
}

void TerminalPerformer::cmdCursorDown(Pars pars, Collect) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    t.cursorStartsNewGrapheme_ = true;
    // The mirror of cmdCursorUp: a cursor already below the region may go on to the last screen
    // row.
    const int64_t bottom = b.y() <= b.scrollBottom() ? b.scrollBottom() : t.rows_ - 1;
    b.setY(std::min(b.y() + countOf(pars), bottom));
    // Takes a cursor waiting past the last column back onto it, so that the pending wrap does not
    // follow it to the new row.
    if (b.x() >= t.cols_) b.setX(b.x() - 1);
}

void TerminalPerformer::cursorForward(int64_t count) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    t.cursorStartsNewGrapheme_ = true;
    int64_t limit = t.marginMode_ ? b.marginRight() : t.cols_ - 1;
    // A cursor already beyond the right margin is not pulled back to it but runs on to the screen
    // edge.
    if (b.x() > limit) limit = t.cols_ - 1;
    b.setX(std::min(b.x() + std::max<int64_t>(count, 1), limit));
}

void TerminalPerformer::cursorBackward(int64_t count) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    t.cursorStartsNewGrapheme_ = true;
    int64_t left = t.marginMode_ ? b.marginLeft() : 0;
    // Likewise, a cursor left of the left margin may go on to column 0.
    if (b.x() < left) left = 0;
    b.setX(std::max(b.x() - std::max<int64_t>(count, 1), left));
}

// Moves back by count columns and goes on at the right end of another row when the left limit is
// passed. Extended mode crosses any row border and goes from the top of the scroll region to its
// bottom; otherwise the move crosses only from a wrapped row to the one above it.
void TerminalPerformer::reverseWrapBackward(int64_t count) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    t.restrictCursor(false);
    const int64_t left = t.marginMode_ ? b.marginLeft() : 0;
    const int64_t right = t.marginMode_ ? b.marginRight() : t.cols_ - 1;
    // Coming back from beyond the right limit onto it uses up one step.
    if (b.x() > right) {
        b.setX(right);
        --count;
    }
    const int64_t leftLimit = b.x() < left ? 0 : left;
    while (count > 0) {
        const int64_t x = b.x();
        if (x - count >= leftLimit) {
            b.setX(x - count);
            break;
        }
        // Takes off the steps to the left limit and one more for the change of row. From column 3
        // with a count of 10 and a limit of 0, 10 - 4 leaves 6; going on from column 79 this ends
        // at 73. The result is never negative, since the count was larger than the distance.
        count -= x - leftLimit + 1;
        const int64_t y = b.y();
        if (t.reverseWraparoundExtended_) {
            if (y == b.scrollTop()) {
                b.setY(b.scrollBottom());
            } else if (y >= 1) {
                b.setY(y - 1);
            } else {
                b.setX(leftLimit);
                break;
            }
        } else {
            // The wrap flag sits on the continuing row, so the cursor's own row tells whether the
            // text came from the row above.
            const int64_t row = b.yBase() + y;
            const bool continues = row < b.lines().count() && b.lines()[row]->isWrapped();
            if (y < 1 || y == b.scrollTop() || !continues) {
                b.setX(leftLimit);
                break;
            }
            b.setY(y - 1);
        }
        b.setX(right);
    }
    t.updateRange(b.y(), false);
}

void TerminalPerformer::cmdCursorCharAbsolute(Pars pars, Collect) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    t.cursorStartsNewGrapheme_ = true;
    const int64_t left = t.originMode_ && t.marginMode_ ? b.marginLeft() : 0;
    b.setX(std::min(left + countOf(pars) - 1, t.cols_ - 1));
}

void TerminalPerformer::cmdCharPosAbsolute(Pars pars, Collect) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    t.cursorStartsNewGrapheme_ = true;
    const int64_t n = countOf(pars);
    // With margins at 10 and 20, n = 5 gives column 14 and n = 50 stops at 20.
    if (t.originMode_ && t.marginMode_)
        b.setX(std::min(b.marginRight(), b.marginLeft() + n - 1));
    else
        b.setX(std::min(t.cols_ - 1, n - 1));
}

void TerminalPerformer::cmdHPositionRelative(Pars pars, Collect) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    t.cursorStartsNewGrapheme_ = true;
    // Unlike cursorForward, this move takes no notice of the margins.
    const int64_t x = b.x() + countOf(pars);
    b.setX(x >= t.cols_ ? t.cols_ - 1 : x);
}

void TerminalPerformer::cmdLinePosAbsolute(Pars pars, Collect) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    t.cursorStartsNewGrapheme_ = true;
    const int64_t n = countOf(pars);
    if (t.originMode_)
        b.setY(std::min(b.scrollBottom(), b.scrollTop() + n - 1));
    else
        b.setY(std::min(t.rows_ - 1, n - 1));
}

void TerminalPerformer::cmdVPositionRelative(Pars pars, Collect) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    t.cursorStartsNewGrapheme_ = true;
    // Unlike cmdCursorDown, this is held by the last screen row, not by the scroll region.
    b.setY(std::min(b.y() + countOf(pars), t.rows_ - 1));
    if (b.x() >= t.cols_) b.setX(b.x() - 1);
}

void TerminalPerformer::cmdCursorPosition(Pars pars, Collect) {
    Terminal& t = terminal_;
    // The row comes first, and a value below 1 counts as 1. Taking off 1 gives the zero-based
    // place that setCursor expects.
    const int64_t row = std::max<int64_t>(pars.valueOr(0), 1) - 1;
    const int64_t col = std::max<int64_t>(pars.valueOr(1), 1) - 1;
    t.setCursor(col, row);
}

void TerminalPerformer::cmdHVPosition(Pars pars, Collect) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    t.cursorStartsNewGrapheme_ = true;
    const int64_t row = std::max<int64_t>(pars.valueOr(0), 1) - 1;
    const int64_t col = std::max<int64_t>(pars.valueOr(1), 1) - 1;
    const int64_t y = row + (t.originMode_ ? b.scrollTop() : 0);
    const int64_t x = col + (t.originMode_ && t.marginMode_ ? b.marginLeft() : 0);
    b.setY(y >= t.rows_ ? t.rows_ - 1 : y);
    b.setX(x >= t.cols_ ? t.cols_ - 1 : x);
}

void TerminalPerformer::cmdTabSet() {
    Terminal& t = terminal_;
    auto& stops = t.buffer_->tabStops();
    const int64_t x = t.buffer_->x();
    // The cursor can stand past the last column, so its index is checked before it is used.
    if (x < static_cast<int64_t>(stops.size())) stops[static_cast<size_t>(x)] = true;
}

void TerminalPerformer::cmdTabClear(Pars pars, Collect) {
    Terminal& t = terminal_;
    auto& stops = t.buffer_->tabStops();
    const int64_t p = pars.valueOr(0);
    if (p == 0) {
        const int64_t x = t.buffer_->x();
        if (x < static_cast<int64_t>(stops.size())) stops[static_cast<size_t>(x)] = false;
    } else if (p == 3) {
        // Keeps the length, which the index checks depend on.
        stops.assign(stops.size(), false);
    }
}

void TerminalPerformer::cmdSetScrollRegion(Pars pars, Collect collect) {
    Terminal& t = terminal_;
    if (!collect.empty()) return;
    Buffer& b = *t.buffer_;
    const int64_t top = pars.count() > 0 ? std::max<int64_t>(pars[0] - 1, 0) : 0;
    const int64_t p2 = pars.valueOr(1);
    // From here bottom is one past the last row; a second parameter that is missing or 0 means the
    // whole height.
    const int64_t bottom = pars.count() > 1 && p2 != 0 ? std::min(p2, t.rows_) : t.rows_;
    // A region needs at least two rows. Parameters 5 and 5 give top 4 and bottom 5, and as 4 < 4
    // fails the old region stays.
    if (top < bottom - 1) {
        b.setScrollTop(top);
        b.setScrollBottom(bottom - 1);
    }
    // Done even when the region was refused, and after it is stored, because in origin mode row 0
    // means the top of the region.
    t.setCursor(0, 0);
}

void Terminal::setFallbackDirection(BidiDirection direction) {
    // Changed first, as the calls below hand this state on. Both buffers get it, whichever is
    // active.
    currentBidiState_.fallbackDirection = direction;
    normalBuffer_->setDefaultBidiState(currentBidiState_);
    altBuffer_->setDefaultBidiState(currentBidiState_);
    applyCurrentBidiStateAtParagraphStart(BidiStateProperties::fallbackDirection);
    updateFullScreen();
}

void TerminalPerformer::cmdSelectPresentationDirection(Pars pars, Collect) {
    Terminal& t = terminal_;
    const int64_t p = pars.valueOr(0);
    BidiDirection direction;
    if (p == 0)
        direction = BidiDirection::leftToRight;
    else if (p == 3)
        direction = BidiDirection::rightToLeft;
    else
        return;
    t.setFallbackDirection(direction);
}

void TerminalPerformer::cmdSetConformanceLevel(Pars pars, Collect) {
    Terminal& t = terminal_;
    if (pars.count() == 0) return;
    // Only 61 returns early: it turns 8-bit replies off and ignores a second parameter. For the
    // others, 0 or 2 there turns them on, another value turns them off, and without one the
    // setting stays. Any unlisted level selects vt500.
    switch (pars[0]) {
    case 61:
        t.conformance_ = TerminalConformance::vt100;
        t.cc_.send8bit = false;
        return;
    case 62:
        t.conformance_ = TerminalConformance::vt200;
        break;
    case 63:
        t.conformance_ = TerminalConformance::vt300;
        break;
    case 64:
        t.conformance_ = TerminalConformance::vt400;
        break;
    default:
        t.conformance_ = TerminalConformance::vt500;
        break;
    }
    if (pars.count() > 1) t.cc_.send8bit = pars[1] == 0 || pars[1] == 2;
}

} // namespace pallux
