// The viewport and selection interface for hosts that draw the terminal themselves: plain values
// in and out, each call under the terminal lock.
#include <limits>

#include "engine/emulation/Terminal.h"
#include "engine/text/SelectionService.h"

namespace pallux {

namespace {

TerminalViewportState viewportOf(const Terminal& terminal) {
    const Buffer& b = terminal.buffer();
    return {b.yDisp(), std::max<int64_t>(0, b.lines().count() - b.rows()),
            terminal.isCurrentBufferAlternate()};
}

} // namespace

TerminalViewportState Terminal::viewportState() {
    return terminalLock_.withLock([&] { return viewportOf(*this); });
}

void Terminal::scrollViewport(int64_t value, bool absolute) {
    terminalLock_.withLock([&] {
        Buffer& b = *buffer_;
        const int64_t maximum = viewportOf(*this).maximumTopRow;
        int64_t target = value;
        if (!absolute && __builtin_add_overflow(b.yDisp(), value, &target))
            target = value > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
        const int64_t top = std::clamp<int64_t>(target, 0, maximum);
        userScrolling_ = top < maximum;
        if (top == b.yDisp()) return;
        b.setYDisp(top);
        updateRange(0, false);
        updateRange(rows_ - 1, false);
    });
}

void Terminal::feedPreservingSelection(std::span<const uint8_t> bytes, SelectionService& selection) {
    terminalLock_.withLock([&] {
        const auto snapshot = selection.captureSelectedContent();
        parse(bytes);
        if (snapshot) selection.clearIfSelectedContentChanged(*snapshot);
    });
}

bool Terminal::updateSelection(SelectionService& selection, uint32_t action, int64_t column, int64_t row,
                               uint32_t mode) {
    return terminalLock_.withLock([&] {
        if (&selection.terminal() != this || action >= 4 || mode >= 4) return false;
        switch (action) {
        case 3:
            selection.selectAll();
            return true;
        case 2:
            selection.selectNone();
            return true;
        default: {
            const Buffer& b = *buffer_;
            if (column < 0 || column >= cols_ || row < 0 || row >= rows_ ||
                row + b.yDisp() >= b.lines().count())
                return false;
            selection.updatePointerSelection({column, row + b.yDisp()}, action == 0, mode);
            return true;
        }
        }
    });
}

TerminalSelectionState Terminal::selectionState(SelectionService& selection) {
    return terminalLock_.withLock([&] {
        TerminalSelectionState state;
        state.viewport = viewportOf(*this);
        if (selection.active()) {
            const int64_t top = buffer_->yDisp();
            for (int64_t i = 0; i < rows_; ++i)
                if (const auto columns = selection.selectedColumnsRange(top + i, cols_))
                    state.spans.push_back({i, columns->lowerBound, columns->upperBound});
        }
        state.active = selection.active() && selection.hasSelectionRange();
        state.start = selection.start();
        state.end = selection.end();
        return state;
    });
}

std::string Terminal::selectionText(SelectionService& selection) {
    return terminalLock_.withLock(
        [&] { return selection.active() ? selection.getSelectedText() : std::string(); });
}

} // namespace pallux
