// Rectangular area operations.
#include "engine/emulation/Terminal.h"

namespace pallux {

// Not handled yet: these sequences are routed here and change nothing.
void Terminal::csiCopyRectangularArea(Pars, Collect) {}
void Terminal::csiX(Pars, Collect) {}
void Terminal::cmdDECRQCRA(Pars, Collect) {}
void Terminal::csiZ(Pars, Collect) {}

} // namespace pallux
