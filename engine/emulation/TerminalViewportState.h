#pragma once

#include <cstdint>
#include <vector>

#include "engine/screen/Position.h"

namespace pallux {

// Where a host's viewport stands in the active buffer.
struct TerminalViewportState {
    // The absolute line shown in the first viewport row, counted from the oldest scrollback line.
    int64_t topRow = 0;
    // The largest topRow possible; never negative.
    int64_t maximumTopRow = 0;
    bool isAlternateScreen = false;
    bool operator==(const TerminalViewportState&) const = default;
};

// The selected columns of one viewport row.
struct TerminalSelectionSpan {
    int64_t row = 0; // viewport row, 0 at the top
    int64_t startColumn = 0;
    int64_t endColumn = 0; // one past the last selected column
    bool operator==(const TerminalSelectionSpan&) const = default;
};

// A selection as a host draws it.
struct TerminalSelectionState {
    TerminalViewportState viewport;
    // Active and not empty.
    bool active = false;
    // Top row first; only rows that hold selected columns.
    std::vector<TerminalSelectionSpan> spans;
    // The selection's own positions (column, buffer row), also while inactive.
    Position start;
    Position end;
    bool operator==(const TerminalSelectionState&) const = default;
};

} // namespace pallux
