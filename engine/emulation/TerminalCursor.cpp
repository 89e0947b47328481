// Cursor movement, tab stops, margins and the saved cursor.
#include <algorithm>

#include "engine/emulation/Terminal.h"

namespace pallux {

void Terminal::cmdSetMargins(Pars pars, Collect collect) {
    if (!collect.empty()) return;
    int64_t left = pars.count() > 0 ? pars[0] - 1 : 0;
    int64_t right = pars.count() > 1 ? pars[1] - 1 : cols_ - 1;
    right = std::min(std::max<int64_t>(right, 0), cols_ - 1);
    left = std::min(std::max<int64_t>(left, 0), right);
    buffer_->setMarginLeft(left);
    buffer_->setMarginRight(right);
}

void Terminal::cmdSaveCursor(Pars /*pars*/, Collect collect) {
    if (!collect.empty()) return;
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
    cursorStartsNewGrapheme_ = true;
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

void Terminal::restrictCursor(bool keepInLine) {
    Buffer& b = *buffer_;
    b.setX(std::min(std::max<int64_t>(b.x(), 0), keepInLine ? cols_ - 1 : cols_));
    if (originMode_)
        b.setY(std::min(std::max(b.y(), b.scrollTop()), b.scrollBottom()));
    else
        b.setY(std::min(std::max<int64_t>(b.y(), 0), rows_ - 1));
    updateRange(b.y(), false);
}

void Terminal::setCursor(int64_t col, int64_t row) {
    Buffer& b = *buffer_;
    cursorStartsNewGrapheme_ = true;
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

void Terminal::cmdCursorUp(Pars pars, Collect) {
    Buffer& b = *buffer_;
    cursorStartsNewGrapheme_ = true;
    const int64_t top = b.y() >= b.scrollTop() ? b.scrollTop() : 0;
    b.setY(std::max(b.y() - countOf(pars), top));
}

void Terminal::cmdCursorDown(Pars pars, Collect) {
    Buffer& b = *buffer_;
    cursorStartsNewGrapheme_ = true;
    const int64_t bottom = b.y() <= b.scrollBottom() ? b.scrollBottom() : rows_ - 1;
    b.setY(std::min(b.y() + countOf(pars), bottom));
    if (b.x() >= cols_) b.setX(b.x() - 1);
}

void Terminal::cursorForward(int64_t count) {
    Buffer& b = *buffer_;
    cursorStartsNewGrapheme_ = true;
    int64_t limit = marginMode_ ? b.marginRight() : cols_ - 1;
    if (b.x() > limit) limit = cols_ - 1;
    b.setX(std::min(b.x() + std::max<int64_t>(count, 1), limit));
}

void Terminal::cursorBackward(int64_t count) {
    Buffer& b = *buffer_;
    cursorStartsNewGrapheme_ = true;
    int64_t left = marginMode_ ? b.marginLeft() : 0;
    if (b.x() < left) left = 0;
    b.setX(std::max(b.x() - std::max<int64_t>(count, 1), left));
}

void Terminal::reverseWrapBackward(int64_t count) {
    Buffer& b = *buffer_;
    restrictCursor(false);
    const int64_t left = marginMode_ ? b.marginLeft() : 0;
    const int64_t right = marginMode_ ? b.marginRight() : cols_ - 1;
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
        count -= x - leftLimit + 1;
        const int64_t y = b.y();
        if (reverseWraparoundExtended_) {
            if (y == b.scrollTop()) {
                b.setY(b.scrollBottom());
            } else if (y >= 1) {
                b.setY(y - 1);
            } else {
                b.setX(leftLimit);
                break;
            }
        } else {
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
    updateRange(b.y(), false);
}

void Terminal::cmdCursorCharAbsolute(Pars pars, Collect) {
    Buffer& b = *buffer_;
    cursorStartsNewGrapheme_ = true;
    const int64_t left = originMode_ && marginMode_ ? b.marginLeft() : 0;
    b.setX(std::min(left + countOf(pars) - 1, cols_ - 1));
}

void Terminal::cmdCharPosAbsolute(Pars pars, Collect) {
    Buffer& b = *buffer_;
    cursorStartsNewGrapheme_ = true;
    const int64_t n = countOf(pars);
    if (originMode_ && marginMode_)
        b.setX(std::min(b.marginRight(), b.marginLeft() + n - 1));
    else
        b.setX(std::min(cols_ - 1, n - 1));
}

void Terminal::cmdHPositionRelative(Pars pars, Collect) {
    Buffer& b = *buffer_;
    cursorStartsNewGrapheme_ = true;
    const int64_t x = b.x() + countOf(pars);
    b.setX(x >= cols_ ? cols_ - 1 : x);
}

void Terminal::cmdLinePosAbsolute(Pars pars, Collect) {
    Buffer& b = *buffer_;
    cursorStartsNewGrapheme_ = true;
    const int64_t n = countOf(pars);
    if (originMode_)
        b.setY(std::min(b.scrollBottom(), b.scrollTop() + n - 1));
    else
        b.setY(std::min(rows_ - 1, n - 1));
}

void Terminal::cmdVPositionRelative(Pars pars, Collect) {
    Buffer& b = *buffer_;
    cursorStartsNewGrapheme_ = true;
    b.setY(std::min(b.y() + countOf(pars), rows_ - 1));
    if (b.x() >= cols_) b.setX(b.x() - 1);
}

void Terminal::cmdCursorPosition(Pars pars, Collect) {
    const int64_t row = std::max<int64_t>(pars.valueOr(0), 1) - 1;
    const int64_t col = std::max<int64_t>(pars.valueOr(1), 1) - 1;
    setCursor(col, row);
}

void Terminal::cmdHVPosition(Pars pars, Collect) {
    Buffer& b = *buffer_;
    cursorStartsNewGrapheme_ = true;
    const int64_t row = std::max<int64_t>(pars.valueOr(0), 1) - 1;
    const int64_t col = std::max<int64_t>(pars.valueOr(1), 1) - 1;
    const int64_t y = row + (originMode_ ? b.scrollTop() : 0);
    const int64_t x = col + (originMode_ && marginMode_ ? b.marginLeft() : 0);
    b.setY(y >= rows_ ? rows_ - 1 : y);
    b.setX(x >= cols_ ? cols_ - 1 : x);
}

void Terminal::cmdTabSet() {
    auto& stops = buffer_->tabStops();
    const int64_t x = buffer_->x();
    if (x < static_cast<int64_t>(stops.size())) stops[static_cast<size_t>(x)] = true;
}

void Terminal::cmdTabClear(Pars pars, Collect) {
    auto& stops = buffer_->tabStops();
    const int64_t p = pars.valueOr(0);
    if (p == 0) {
        const int64_t x = buffer_->x();
        if (x < static_cast<int64_t>(stops.size())) stops[static_cast<size_t>(x)] = false;
    } else if (p == 3) {
        stops.assign(stops.size(), false);
    }
}

void Terminal::cmdSetScrollRegion(Pars pars, Collect collect) {
    if (!collect.empty()) return;
    Buffer& b = *buffer_;
    const int64_t top = pars.count() > 0 ? std::max<int64_t>(pars[0] - 1, 0) : 0;
    const int64_t p2 = pars.valueOr(1);
    const int64_t bottom = pars.count() > 1 && p2 != 0 ? std::min(p2, rows_) : rows_;
    if (top < bottom - 1) {
        b.setScrollTop(top);
        b.setScrollBottom(bottom - 1);
    }
    setCursor(0, 0);
}

void Terminal::setFallbackDirection(BidiDirection direction) {
    currentBidiState_.fallbackDirection = direction;
    normalBuffer_->setDefaultBidiState(currentBidiState_);
    altBuffer_->setDefaultBidiState(currentBidiState_);
    applyCurrentBidiStateAtParagraphStart(BidiStateProperties::fallbackDirection);
    updateFullScreen();
}

void Terminal::cmdSelectPresentationDirection(Pars pars, Collect) {
    const int64_t p = pars.valueOr(0);
    BidiDirection direction;
    if (p == 0)
        direction = BidiDirection::leftToRight;
    else if (p == 3)
        direction = BidiDirection::rightToLeft;
    else
        return;
    setFallbackDirection(direction);
}

void Terminal::cmdSetConformanceLevel(Pars pars, Collect) {
    if (pars.count() == 0) return;
    switch (pars[0]) {
    case 61:
        conformance_ = TerminalConformance::vt100;
        cc_.send8bit = false;
        return;
    case 62:
        conformance_ = TerminalConformance::vt200;
        break;
    case 63:
        conformance_ = TerminalConformance::vt300;
        break;
    case 64:
        conformance_ = TerminalConformance::vt400;
        break;
    default:
        conformance_ = TerminalConformance::vt500;
        break;
    }
    if (pars.count() > 1) cc_.send8bit = pars[1] == 0 || pars[1] == 2;
}

} // namespace pallux
