// Window operations, titles, keyboard flags and cursor style.
#include "engine/emulation/Terminal.h"

namespace pallux {

// Not handled yet: these sequences are routed here and change nothing.
void Terminal::csit(Pars, Collect) {}
void Terminal::cmdXtermTitleModeReset(Pars) {}
void Terminal::cmdSetCursorStyle(Pars, Collect) {}
bool Terminal::handleKittyKeyboardProtocol(Pars, Collect) { return false; }

} // namespace pallux
