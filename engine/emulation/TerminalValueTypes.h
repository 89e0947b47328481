#pragma once

#include <cstdint>
#include <optional>

namespace pallux {

// What the host's pointer did, as the host reports it to the terminal.
enum class TerminalMouseAction : uint32_t { press = 0, release = 1, move = 2, wheel = 3 };

constexpr std::optional<TerminalMouseAction> terminalMouseActionFromRawValue(uint32_t raw) {
    if (raw > 3) return std::nullopt;
    return static_cast<TerminalMouseAction>(raw);
}
constexpr uint32_t rawValue(TerminalMouseAction action) {
    return static_cast<uint32_t>(action);
}

enum class TerminalMouseButton : uint32_t {
    left = 0,
    middle = 1,
    right = 2,
    none = 3,
    wheelUp = 4,
    wheelDown = 5,
    wheelLeft = 6,
    wheelRight = 7,
};

constexpr std::optional<TerminalMouseButton> terminalMouseButtonFromRawValue(uint32_t raw) {
    if (raw > 7) return std::nullopt;
    return static_cast<TerminalMouseButton>(raw);
}
constexpr uint32_t rawValue(TerminalMouseButton button) {
    return static_cast<uint32_t>(button);
}

// The raw value is the number visibility reports send.
enum class TerminalVisibility : uint8_t { potentiallyVisible = 1, notVisible = 2 };

constexpr std::optional<TerminalVisibility> terminalVisibilityFromRawValue(int64_t raw) {
    if (raw < 1 || raw > 2) return std::nullopt;
    return static_cast<TerminalVisibility>(raw);
}
constexpr int64_t rawValue(TerminalVisibility visibility) {
    return static_cast<int64_t>(visibility);
}

// The size of the terminal's area in cells and of one cell in pixels.
struct TerminalPixelGeometry {
    int64_t rows = 0;
    int64_t columns = 0;
    int64_t cellWidth = 0;
    int64_t cellHeight = 0;

    constexpr bool operator==(const TerminalPixelGeometry&) const = default;
};

// Which mouse events a program asked to be told about.
enum class MouseMode : uint8_t { off, x10, vt200, buttonEventTracking, anyEvent };

constexpr bool sendButtonPress(MouseMode mode) {
    return mode != MouseMode::off;
}
// Motion while a button is held.
constexpr bool sendButtonTracking(MouseMode mode) {
    return mode == MouseMode::buttonEventTracking || mode == MouseMode::anyEvent;
}
// Motion with no button held as well.
constexpr bool sendMotionEvent(MouseMode mode) {
    return mode == MouseMode::anyEvent;
}
// X10 reports carry no modifier bits.
constexpr bool sendsModifiers(MouseMode mode) {
    return mode != MouseMode::off && mode != MouseMode::x10;
}

enum class ProgressReportState : uint8_t { remove = 0, set = 1, error = 2, indeterminate = 3, pause = 4 };

constexpr std::optional<ProgressReportState> progressReportStateFromRawValue(int64_t raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<ProgressReportState>(raw);
}
constexpr int64_t rawValue(ProgressReportState state) {
    return static_cast<int64_t>(state);
}

// A progress indication a program sent; `progress` is none when it gave no value.
struct ProgressReport {
    ProgressReportState state = ProgressReportState::remove;
    std::optional<uint8_t> progress;

    constexpr bool operator==(const ProgressReport&) const = default;
};

} // namespace pallux
