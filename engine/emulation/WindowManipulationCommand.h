#pragma once

#include <cstdint>
#include <variant>

#include "engine/emulation/TerminalLimits.h"

namespace pallux {

// The cases of a window command, one struct each.
namespace WindowManipulationCommands {

struct MoveWindowTo {
    int64_t x = 0;
    int64_t y = 0;
    bool operator==(const MoveWindowTo&) const = default;
};
// In pixels.
struct ResizeWindowTo {
    int64_t width = 0;
    int64_t height = 0;
    bool operator==(const ResizeWindowTo&) const = default;
};
// The three sizes in cells are held to the terminal's maximum grid when they are made, so a host
// that obeys a command never sizes a window beyond what the terminal itself takes.

// In cells; only hosts make this one, no sequence does.
struct ResizeTo {
    int64_t cols = 0;
    int64_t rows = 0;
    ResizeTo() = default;
    ResizeTo(int64_t cols, int64_t rows)
        : cols(TerminalLimits::clampColumns(cols)), rows(TerminalLimits::clampRows(rows)) {}
    bool operator==(const ResizeTo&) const = default;
};
// In cells, as XTWINOPS 8, a lone XTWINOPS value of 24 or more and DECSNLS ask for it.
struct ResizeTerminal {
    int64_t cols = 0;
    int64_t rows = 0;
    ResizeTerminal() = default;
    ResizeTerminal(int64_t cols, int64_t rows)
        : cols(TerminalLimits::clampColumns(cols)), rows(TerminalLimits::clampRows(rows)) {}
    bool operator==(const ResizeTerminal&) const = default;
};
// Only hosts make this one, no sequence does.
struct ResizeToLines {
    int64_t lines = 0;
    ResizeToLines() = default;
    explicit ResizeToLines(int64_t lines) : lines(TerminalLimits::clampRows(lines)) {}
    bool operator==(const ResizeToLines&) const = default;
};

#define PALLUX_WINDOW_COMMAND(Name)                                                                          \
    struct Name {                                                                                            \
        bool operator==(const Name&) const = default;                                                        \
    };
PALLUX_WINDOW_COMMAND(DeiconifyWindow)
PALLUX_WINDOW_COMMAND(IconifyWindow)
PALLUX_WINDOW_COMMAND(BringToFront)
PALLUX_WINDOW_COMMAND(SendToBack)
PALLUX_WINDOW_COMMAND(RefreshWindow)
PALLUX_WINDOW_COMMAND(RestoreMaximizedWindow)
PALLUX_WINDOW_COMMAND(MaximizeWindow)
PALLUX_WINDOW_COMMAND(MaximizeWindowVertically)
PALLUX_WINDOW_COMMAND(MaximizeWindowHorizontally)
PALLUX_WINDOW_COMMAND(UndoFullScreen)
PALLUX_WINDOW_COMMAND(SwitchToFullScreen)
PALLUX_WINDOW_COMMAND(ToggleFullScreen)
PALLUX_WINDOW_COMMAND(ReportTerminalState)
PALLUX_WINDOW_COMMAND(ReportTerminalPosition)
PALLUX_WINDOW_COMMAND(ReportTextAreaPosition)
PALLUX_WINDOW_COMMAND(ReportTextAreaPixelDimension)
PALLUX_WINDOW_COMMAND(ReportTerminalWindowPixelDimension)
PALLUX_WINDOW_COMMAND(ReportSizeOfScreenInPixels)
PALLUX_WINDOW_COMMAND(ReportCellSizeInPixels)
PALLUX_WINDOW_COMMAND(ReportTextAreaCharacters)
PALLUX_WINDOW_COMMAND(ReportScreenSizeCharacters)
PALLUX_WINDOW_COMMAND(ReportIconLabel)
PALLUX_WINDOW_COMMAND(ReportWindowTitle)
#undef PALLUX_WINDOW_COMMAND

} // namespace WindowManipulationCommands

// What a program asks of the window the host owns (XTWINOPS, DECSNLS). The host answers a report
// case with the reply bytes, or with none to let the terminal compute the reply itself.
using WindowManipulationCommand = std::variant<
    WindowManipulationCommands::MoveWindowTo, WindowManipulationCommands::ResizeWindowTo,
    WindowManipulationCommands::ResizeTo, WindowManipulationCommands::ResizeTerminal,
    WindowManipulationCommands::ResizeToLines, WindowManipulationCommands::DeiconifyWindow,
    WindowManipulationCommands::IconifyWindow, WindowManipulationCommands::BringToFront,
    WindowManipulationCommands::SendToBack, WindowManipulationCommands::RefreshWindow,
    WindowManipulationCommands::RestoreMaximizedWindow, WindowManipulationCommands::MaximizeWindow,
    WindowManipulationCommands::MaximizeWindowVertically,
    WindowManipulationCommands::MaximizeWindowHorizontally, WindowManipulationCommands::UndoFullScreen,
    WindowManipulationCommands::SwitchToFullScreen, WindowManipulationCommands::ToggleFullScreen,
    WindowManipulationCommands::ReportTerminalState, WindowManipulationCommands::ReportTerminalPosition,
    WindowManipulationCommands::ReportTextAreaPosition,
    WindowManipulationCommands::ReportTextAreaPixelDimension,
    WindowManipulationCommands::ReportTerminalWindowPixelDimension,
    WindowManipulationCommands::ReportSizeOfScreenInPixels,
    WindowManipulationCommands::ReportCellSizeInPixels, WindowManipulationCommands::ReportTextAreaCharacters,
    WindowManipulationCommands::ReportScreenSizeCharacters, WindowManipulationCommands::ReportIconLabel,
    WindowManipulationCommands::ReportWindowTitle>;

} // namespace pallux
