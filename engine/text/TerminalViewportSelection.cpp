/*
 * Each call does its whole work under one hold of the terminal's lock, so the buffer cannot change
 * between a check and the step that relies on it. Pointer rows arrive relative to the viewport and
 * are stored as buffer rows by adding yDisp. On the way out the spans are turned back into
 * viewport rows, while start and end stay in buffer rows.
 */
#include "engine/text/TerminalViewportSelection.h"

#include "engine/emulation/Terminal.h"
#include "engine/text/SelectionService.h"

namespace pallux {

void feedPreservingSelection(Terminal& terminal, std::span<const uint8_t> bytes,
                             SelectionService& selection) {
    terminal.terminalLock().withLock([&] {
        // Has to come before the parse, which may overwrite the text that the later check compares
        // against.
        const auto snapshot = selection.captureSelectedContent();
        terminal.parse(bytes);
        if (snapshot) selection.clearIfSelectedContentChanged(*snapshot);
    });
}

bool updateSelection(Terminal& terminal, SelectionService& selection, uint32_t action, int64_t column,
                     int64_t row, uint32_t mode) {
    return terminal.terminalLock().withLock([&] {
        // Checked ahead of the switch, so the default branch sees only 0 and 1. The mode must be
        // valid even for the actions that ignore it.
        if (&selection.terminal() != &terminal || action >= 4 || mode >= 4) return false;
        switch (action) {
        case 3:
            selection.selectAll();
            return true;
        case 2:
            selection.selectNone();
            return true;
        default: {
            const Buffer& b = terminal.buffer();
            // The last test matters when the buffer holds fewer lines than the viewport has rows.
            if (column < 0 || column >= terminal.cols() || row < 0 || row >= terminal.rows() ||
                row + b.yDisp() >= b.lines().count())
                return false;
            selection.updatePointerSelection({column, row + b.yDisp()}, action == 0, mode);
            return true;
        }
        }
    });
}

TerminalSelectionState selectionState(Terminal& terminal, SelectionService& selection) {
    return terminal.terminalLock().withLock([&] {
        TerminalSelectionState state;
        state.viewport = terminal.viewportStateLocked();
        if (selection.active()) {
            const int64_t top = terminal.buffer().yDisp();
            for (int64_t i = 0; i < terminal.rows(); ++i)
                if (const auto columns = selection.selectedColumnsRange(top + i, terminal.cols()))
                    state.spans.push_back({i, columns->lowerBound, columns->upperBound});
        }
        // An active service with an empty range is reported as inactive.
        state.active = selection.active() && selection.hasSelectionRange();
        state.start = selection.start();
        state.end = selection.end();
        return state;
    });
}

std::string selectionText(Terminal& terminal, SelectionService& selection) {
    return terminal.terminalLock().withLock(
        [&] { return selection.active() ? selection.getSelectedText() : std::string(); });
}

} // namespace pallux
