// The viewport interface for hosts that draw the terminal themselves: plain values in and out, each
// call under the terminal lock. The selection half is engine/text/TerminalViewportSelection.cpp.
#include <limits>

#include "engine/emulation/Terminal.h"

namespace pallux {

TerminalViewportState Terminal::viewportState() {
    return terminalLock_.withLock([&] { return viewportStateLocked(); });
}

TerminalViewportState Terminal::viewportStateLocked() const {
    const Buffer& b = *buffer_;
    return {b.yDisp(), std::max<int64_t>(0, b.lines().count() - b.rows()), isCurrentBufferAlternate()};
}

void Terminal::scrollViewport(int64_t value, bool absolute) {
    terminalLock_.withLock([&] {
        Buffer& b = *buffer_;
        const int64_t maximum = viewportStateLocked().maximumTopRow;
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

} // namespace pallux
