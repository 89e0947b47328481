// Erase, insert and delete; scrolling; rectangular areas.
#include "engine/emulation/Terminal.h"

namespace pallux {

// Not handled yet: these sequences are routed here and change nothing.
void Terminal::cmdInsertChars(Pars, Collect) {}
void Terminal::cmdEraseInDisplay(Pars, Collect) {}
void Terminal::cmdEraseInLine(Pars, Collect) {}
void Terminal::cmdInsertLines(Pars, Collect) {}
void Terminal::cmdDeleteLines(Pars, Collect) {}
void Terminal::cmdDeleteChars(Pars, Collect) {}
void Terminal::cmdEraseChars(Pars, Collect) {}
void Terminal::cmdRepeatPrecedingCharacter(Pars, Collect) {}
void Terminal::csiCloseBrace(Pars, Collect) {}
void Terminal::cmdDeleteColumns(Pars, Collect) {}
void Terminal::columnScroll(bool, int64_t) {}
void Terminal::columnIndex(bool) {}

void Terminal::cmdIndex() {}
void Terminal::reverseIndex() {}
void Terminal::cmdScrollUp(Pars, Collect) {}
void Terminal::cmdScrollDown(Pars) {}

void Terminal::csiCopyRectangularArea(Pars, Collect) {}
void Terminal::csiX(Pars, Collect) {}
void Terminal::cmdDECRQCRA(Pars, Collect) {}
void Terminal::csiZ(Pars, Collect) {}

} // namespace pallux
