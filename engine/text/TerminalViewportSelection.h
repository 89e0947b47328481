#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/emulation/TerminalViewportState.h"

namespace pallux {

class SelectionService;
class Terminal;

// The selection half of the viewport interface for hosts that draw the terminal themselves
// (Terminal::viewportState and scrollViewport are the other half): a selection service of the
// terminal driven by plain numbers and read back as plain values, on the active buffer. Each takes
// the terminal's lock itself: the calling thread must not hold it.

// Parses the bytes and keeps the selection only while the text under it stays the same.
void feedPreservingSelection(Terminal& terminal, std::span<const uint8_t> bytes, SelectionService& selection);
// Action 0 press, 1 drag, 2 clear, 3 select all; column and row in the viewport; mode 0 character,
// 1 word, 2 row, 3 extend. False, with nothing changed, for a foreign selection, unknown codes
// or a pointer outside the viewport.
bool updateSelection(Terminal& terminal, SelectionService& selection, uint32_t action, int64_t column,
                     int64_t row, uint32_t mode);
TerminalSelectionState selectionState(Terminal& terminal, SelectionService& selection);
// Empty while the selection is inactive.
std::string selectionText(Terminal& terminal, SelectionService& selection);

} // namespace pallux
