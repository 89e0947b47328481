// The wheel: each vertical scroll goes to the program as wheel reports or cursor keys, to the
// view's scrollback, or nowhere, with a rate limit on what reaches the program.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/emulation/EscapeSequences.h"
#include "engine/view/TerminalView.h"
#include "platform/log/Log.h"
#include "platform/log/Profiling.h"
#include "platform/time/Clock.h"

namespace pallux {

namespace {

// PALLUX_MOUSE_LOG=1 logs one line per wheel event.
bool logsMouseInput() {
    // The environment is read once, at the first call, so changing the variable later has no
    // effect. Only the exact value 1 turns logging on.
    static const bool logs = [] {
        const char* value = std::getenv("PALLUX_MOUSE_LOG");
        return value && std::strcmp(value, "1") == 0;
    }();
    return logs;
}

void logScroll(const WheelInput& event, double accumulated, const char* rest) {
    char line[512];
    // A longer line is cut to fit the buffer, with its terminator kept.
    std::snprintf(line, sizeof line,
                  "Pallux mouse scroll: deltaY=%g scrollingDeltaY=%g precise=%s inverted=%s accumulated=%g%s",
                  event.deltaY, event.scrollingDeltaY, event.hasPreciseScrollingDeltas ? "true" : "false",
                  event.isDirectionInvertedFromDevice ? "true" : "false", accumulated, rest);
    platform::Log::info(line);
}

// The pattern must hold a long conversion followed by a string conversion, matching the arguments;
// any other order is undefined behaviour.
std::string format(const char* pattern, long lines, const char* value) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, lines, value);
    return text;
}

} // namespace

void TerminalView::setScrollSensitivity(double sensitivity) {
    // NaN is tested first because std::max(NaN, 0.05) would return NaN. A sensitivity of 0 or
    // below becomes 0.05, so scrolling neither stops nor reverses.
    pointer_.scrollSensitivity = std::isnan(sensitivity) ? 0.05 : std::max(sensitivity, 0.05);
}

void TerminalView::setUptimeClock(std::function<uint64_t()> clock) {
    pointer_.uptimeNanoseconds = std::move(clock);
    // The budget's stamp is taken again from the new clock, as a time from the old one cannot be
    // compared with it.
    pointer_.wheelReportBudget.stampNanoseconds = uptimeNanoseconds();
}

uint64_t TerminalView::uptimeNanoseconds() const {
    return pointer_.uptimeNanoseconds ? pointer_.uptimeNanoseconds() : platform::uptimeNanoseconds();
}

// Chooses a route under the terminal lock, turns the delta into a signed number of lines, positive
// for up, and then delivers them. The lock is released in between, so the route reflects the modes
// at the moment of choosing.
void TerminalView::scrollWheel(const WheelInput& event) {
    // Writing the height test as a negated comparison also turns away NaN.
    if (event.scrollingDeltaY == 0 || !cellDimension_ || !(cellDimension_->height > 0)) return;
    const double cellHeight = cellDimension_->height;
    platform::ProfilingLockCallers::record("scrollWheel(with:)");
    const WheelRoute route = terminal_->terminalLock().withLock([&] {
        Terminal& terminal = *terminal_;
        const bool alternate = terminal.isCurrentBufferAlternate();
        // Alt always keeps the scroll from the program, Shift only while mouseShiftCapture is off.
        // The alternate buffer then gets nothing, not a local scroll.
        if ((event.modifiers & Qt::ShiftModifier && !terminal.mouseShiftCapture()) ||
            event.modifiers & Qt::AltModifier)
            return alternate ? WheelRoute::none : WheelRoute::localScrollback;
        // Tested before the alternate buffer, so a program with mouse mode on gets wheel reports
        // there, not cursor keys.
        if (pointer_.allowMouseReporting && terminal.mouseMode() != MouseMode::off) return WheelRoute::mouse;
        if (alternate) return terminal.alternateScrollMode() ? WheelRoute::cursorKeys : WheelRoute::none;
        return WheelRoute::localScrollback;
    });
    auto& accumulator = pointer_.scrollAccumulator;
    if (route == WheelRoute::none) {
        // Drops any partial distance, so that it does not add to a later scroll.
        accumulator.reset();
        return;
    }
    const double distance = event.scrollingDeltaY * pointer_.scrollSensitivity;
    int64_t lines = 0;
    if (event.hasPreciseScrollingDeltas) {
        lines = accumulator.takeWholeLines(distance, cellHeight, route);
        if (lines == 0) {
            if (logsMouseInput())
                logScroll(event, accumulator.remainder,
                          (" lines=0 route=" + std::string(rawValue(route))).c_str());
            return;
        }
    } else {
        accumulator.reset();
        // At sensitivity 0.05 a delta of 1 gives 0.05, which rounds to 0 and is raised to 1 line;
        // a delta of -1 gives -1. A wheel notch therefore always moves.
        lines = static_cast<int64_t>(std::round(distance));
        if (lines == 0) lines = event.scrollingDeltaY > 0 ? 1 : -1;
    }
    const bool up = lines > 0;
    const int64_t count = std::abs(lines);

    switch (route) {
    case WheelRoute::cursorKeys: {
        if (logsMouseInput())
            logScroll(
                event, accumulator.remainder,
                format(" lines=%ld route=alternate key=%s", long(lines), up ? "sendKeyUp()" : "sendKeyDown()")
                    .c_str());
        // Ten lines ask the budget for six keys, and it may grant fewer; lines beyond the grant
        // are not sent later from here.
        const int64_t granted =
            pointer_.wheelReportBudget.grant(std::min<int64_t>(count, 6), uptimeNanoseconds());
        for (int64_t i = 0; i < granted; ++i) {
            platform::ProfilingLockCallers::record(up ? "sendKeyUp()" : "sendKeyDown()");
            // The mode is read again for each key, since the program may change it while the lock
            // is free between sends.
            const bool application =
                terminal_->terminalLock().withLock([&] { return terminal_->applicationCursor(); });
            if (up)
                send(application ? std::span<const uint8_t>(EscapeSequences::moveUpApp)
                                 : std::span<const uint8_t>(EscapeSequences::moveUpNormal));
            else
                send(application ? std::span<const uint8_t>(EscapeSequences::moveDownApp)
                                 : std::span<const uint8_t>(EscapeSequences::moveDownNormal));
        }
        break;
    }
    case WheelRoute::mouse: {
        const MouseHit hit = calculateMouseHit(event.location);
        if (logsMouseInput())
            logScroll(event, accumulator.remainder,
                      format(" lines=%ld route=mouse button=%s", long(lines), up ? "4" : "5").c_str());
        terminal_->terminalLock().withLock([&] {
            Terminal& terminal = *terminal_;
            // The hit's row counts from the start of the buffer, the report's from the top of the
            // screen. With yDisp 100 and 24 rows, row 130 becomes 30 and is clamped to 23. The
            // inner max keeps the upper bound from falling below the lower one, which std::clamp
            // does not allow.
            const int64_t row = std::clamp<int64_t>(hit.grid.row - terminal.buffer().yDisp(), 0,
                                                    std::max<int64_t>(terminal.rows() - 1, 0));
            // The button code is 64 for up and 65 for down, and modifiers are added as bits: up
            // with Control gives 64 + 16 = 80.
            int64_t word = up ? 64 : 65;
            if (sendsModifiers(terminal.mouseMode())) {
                if (event.modifiers & Qt::ShiftModifier) word |= 4;
                if (event.modifiers & Qt::AltModifier) word |= 8;
                if (event.modifiers & Qt::ControlModifier) word |= 16;
            }
            // A wheel notch is one report whatever its lines; a touchpad sends up to six at once.
            const int64_t wanted = event.hasPreciseScrollingDeltas ? std::min<int64_t>(count, 6) : 1;
            const int64_t granted = pointer_.wheelReportBudget.grant(wanted, uptimeNanoseconds());
            for (int64_t i = 0; i < granted; ++i)
                send(terminal, terminal.mousePacketBytes(word, false, 0, hit.grid.col, row, hit.pixels.col,
                                                         hit.pixels.row));
        });
        break;
    }
    case WheelRoute::localScrollback:
        if (logsMouseInput())
            logScroll(
                event, accumulator.remainder,
                format(" lines=%ld route=scrollback direction=%s", long(lines), up ? "up" : "down").c_str());
        // The view's own scrollback takes the full count, without the cap of six or the budget,
        // which limit only what reaches the program.
        if (up)
            scrollUp(count);
        else
            scrollDown(count);
        showOverlayScroller();
        break;
    // This route has already returned above; the case only keeps the switch complete.
    case WheelRoute::none:
        break;
    }
}

} // namespace pallux
