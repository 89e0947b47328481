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
    originMode_ = b.savedOriginMode();
    marginMode_ = b.savedMarginMode();
    normalBuffer_->setMarginMode(marginMode_);
    altBuffer_->setMarginMode(marginMode_);
    setCharacterProtection(b.savedCharacterProtection());
}

// Not handled yet: these sequences are routed here and change nothing.
void Terminal::cmdCursorUp(Pars, Collect) {}
void Terminal::cmdCursorDown(Pars, Collect) {}
void Terminal::cursorForward(int64_t) {}
void Terminal::cursorBackward(int64_t) {}
void Terminal::reverseWrapBackward(int64_t) {}
void Terminal::cmdCursorCharAbsolute(Pars, Collect) {}
void Terminal::cmdCursorPosition(Pars, Collect) {}
void Terminal::cmdCharPosAbsolute(Pars, Collect) {}
void Terminal::cmdHPositionRelative(Pars, Collect) {}
void Terminal::cmdLinePosAbsolute(Pars, Collect) {}
void Terminal::cmdVPositionRelative(Pars, Collect) {}
void Terminal::cmdHVPosition(Pars, Collect) {}
void Terminal::cmdTabSet() {}
void Terminal::cmdTabClear(Pars, Collect) {}
void Terminal::cmdSetScrollRegion(Pars, Collect) {}
void Terminal::cmdSelectPresentationDirection(Pars, Collect) {}
void Terminal::cmdSetConformanceLevel(Pars, Collect) {}

} // namespace pallux
