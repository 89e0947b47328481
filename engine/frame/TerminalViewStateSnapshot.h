#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/emulation/CursorStyle.h"
#include "engine/emulation/TerminalContentSnapshot.h"
#include "engine/emulation/TerminalOptions.h"
#include "engine/screen/BidiPresentationState.h"
#include "engine/screen/Position.h"

namespace pallux {

// One screen row of the view as its public state read gives it.
struct TerminalVisibleRowSnapshot {
    // Screen row, 0 at the top.
    int64_t row = 0;
    std::string text;
    bool isWrapped = false;
    BidiPresentationState bidiState;
    // The display width of the cell in each column.
    std::vector<int64_t> cellWidths;
    bool operator==(const TerminalVisibleRowSnapshot&) const = default;
};

// The view's state for its public API, read in one terminal-lock section.
struct TerminalViewStateSnapshot {
    TerminalDimensions dimensions;
    Position cursor;
    int64_t viewportRow = 0;
    bool bracketedPasteMode = false;
    BidiPresentationState currentBidiState;
    bool bidiArrowKeySwap = false;
    CursorStyle cursorStyle = CursorStyle::blinkBlock;
    Ansi256PaletteStrategy ansi256PaletteStrategy = Ansi256PaletteStrategy::base16Lab;
    std::vector<TerminalVisibleRowSnapshot> visibleRows;
    bool operator==(const TerminalViewStateSnapshot&) const = default;
};

} // namespace pallux
