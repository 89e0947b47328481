#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/TerminalTheme.h"

namespace velm {

class Pane;

// The font and colours a pane gives its terminal.
struct PaneStyle {
    // Points of the monospaced system font, regular weight.
    double fontSize = 13;
    // Opaque sRGB colours, 8-bit channels: the 16 ANSI colours, then the defaults.
    std::vector<Rgb> ansi;
    Rgb foreground;
    Rgb background;
    Rgb caret;
    Rgb selection;

    bool operator==(const PaneStyle&) const = default;
};

// What a pane's terminal reports to its pane, on the main thread.
class PaneTerminalEvents {
public:
    virtual ~PaneTerminalEvents() = default;
    // The child ended: its exit status, none when a signal ended it.
    virtual void processTerminated(std::optional<int32_t> exitCode) = 0;
    // The child could not be started; the terminal already shows the engine's line about it.
    virtual void processFailedToStart(const std::string& error) = 0;
    virtual void titleChanged(const std::string& title) = 0;
    // The folder the program reported (OSC 7), as it sent it.
    virtual void directoryReported(const std::optional<std::string>& directory) = 0;
    // Bytes on their way to the child that the user typed or pasted.
    virtual void userTyped(std::span<const uint8_t> bytes) = 0;
};

// What the model and its panes use of the terminal that runs a pane's child: starting, ending and
// looking at the child, writing into the screen and styling it. The terminal view implements it for
// the window; tests give their own.
class PaneTerminal {
public:
    virtual ~PaneTerminal() = default;

    // The receiver of the terminal's reports; the pane sets itself and clears it before it goes.
    virtual void setEvents(PaneTerminalEvents* events) = 0;

    // Starts the child on a pseudo-terminal. A failure is reported to `processFailedToStart`.
    virtual void startProcess(const std::string& executable, const std::vector<std::string>& args,
                              const std::vector<std::string>& environment,
                              const std::optional<std::string>& execName,
                              const std::string& currentDirectory) = 0;
    // A child runs (its exit has not been seen yet).
    virtual bool processRunning() = 0;
    // A child was started whose end (exit or launch failure) has not been reported yet.
    virtual bool processPending() = 0;
    // The child's process id, 0 when there is none.
    virtual pid_t shellPid() = 0;
    // Asks the child to end without waiting: SIGTERM, then SIGHUP, then SIGKILL after the process
    // host's escalation delay.
    virtual void terminate() = 0;

    // Writes the text into the screen as if the child had printed it.
    virtual void feed(std::string_view text) = 0;
    virtual void applyStyle(const PaneStyle& style) = 0;
    // Re-reads the clipboard access the host grants the kitty clipboard protocol: none.
    virtual void refreshKittyClipboardCapabilities() {}
};

// The view that shows a pane in the window (header, terminal, border). The window owns it.
class PaneHost {
public:
    virtual ~PaneHost() = default;
    virtual void removeFromSuperview() = 0;
    virtual void setNeedsLayout() = 0;
};

// Makes each pane's terminal on its first use, and its host view.
class PaneTerminalFactory {
public:
    virtual ~PaneTerminalFactory() = default;
    virtual std::unique_ptr<PaneTerminal> makeTerminal(Pane& pane) = 0;
    // The pane's host, kept by the window until the pane's terminal goes; none while there is no
    // window to show panes in.
    virtual PaneHost* makeHost(Pane& pane) {
        (void)pane;
        return nullptr;
    }
};

} // namespace velm
