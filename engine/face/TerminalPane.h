#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace pallux {

// An opaque sRGB colour, 8 bits a channel.
struct PaneColor {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;

    bool operator==(const PaneColor&) const = default;
};

// The font and colours of a pane's terminal.
struct TerminalPaneStyle {
    // Points of the system's monospaced font, regular weight.
    double fontSize = 13;
    // The 16 ANSI colours.
    std::vector<PaneColor> ansi;
    PaneColor foreground;
    PaneColor background;
    PaneColor caret;
    PaneColor selection;
};

// A program's report of how far it got (OSC 9;4), as the pane shows it along its top edge.
struct TerminalPaneProgress {
    enum class State : uint8_t { set, error, indeterminate, pause };

    State state = State::set;
    // Percent done, 0 to 100; none when an error, indeterminate or paused report came without one.
    std::optional<uint8_t> percent;

    bool operator==(const TerminalPaneProgress&) const = default;
};

// What a pane's terminal reports to the application. Every call comes on the main thread without
// the terminal lock held.
class TerminalPaneEvents {
public:
    virtual ~TerminalPaneEvents() = default;
    virtual void titleChanged(const std::string& /*title*/) {}
    // The folder the program reported (OSC 7), as it sent it.
    virtual void directoryReported(const std::optional<std::string>& /*directory*/) {}
    // The child ended: its exit status, none when a signal ended it.
    virtual void processTerminated(std::optional<int32_t> /*exitCode*/) {}
    // The child could not be started; the screen already shows the line about it.
    virtual void processFailedToStart(const std::string& /*description*/) {}
    // Bytes on their way to the child that the user typed or pasted.
    virtual void userTyped(std::span<const uint8_t> /*bytes*/) {}
    // The program rang the bell; the terminal has already given it the style the user chose.
    virtual void bell() {}
    // The progress the pane shows now: a new report, or none once the shown one ended (the program
    // removed it, or sent none for the terminal's timeout).
    virtual void progressChanged(const std::optional<TerminalPaneProgress>& /*progress*/) {}
};

// The find commands of the window's Edit > Find menu.
enum class TerminalFindCommand { showFind, findNext, findPrevious, useSelectionForFind };

// How a pane's terminal is made.
struct TerminalPaneOptions {
    // How the pseudo-terminal's master descriptor is duplicated for the writes to the child; none
    // is the system's dup. A test puts in one that fails to see a launch fail.
    std::function<int32_t(int32_t)> duplicateDescriptor;
};

// What the application may use of the terminal that runs a pane's child and shows it: the child,
// writing into the screen, the style, the edit and find commands, the screen's text and the widget
// to place in a window. Main thread only.
class TerminalPane {
public:
    // A terminal 640 by 400 points; the window lays its widget out.
    static std::unique_ptr<TerminalPane> make(const TerminalPaneOptions& options = {});
    // The pane whose terminal widget is `widget`; none for any other widget.
    static TerminalPane* of(const QWidget* widget);
    // The pane whose terminal widget is `widget` or holds it; none for any other widget.
    static TerminalPane* containing(const QWidget* widget);

    virtual ~TerminalPane() = default;

    // The receiver of the reports; none drops them. The terminal does not own it.
    virtual void setEvents(TerminalPaneEvents* events) = 0;

    // Starts the child on a pseudo-terminal. A failure is reported to `processFailedToStart`.
    virtual void startProcess(const std::string& executable, const std::vector<std::string>& args,
                              const std::vector<std::string>& environment,
                              const std::optional<std::string>& execName,
                              const std::string& currentDirectory) = 0;
    // A child runs (its exit has not been seen yet).
    virtual bool running() = 0;
    // A child was started whose end (exit or launch failure) has not been reported yet.
    virtual bool pending() = 0;
    // The child's process id, 0 when none runs.
    virtual pid_t pid() = 0;
    // Asks the child to end without waiting: SIGTERM, then SIGHUP, then SIGKILL after the process
    // host's escalation delay.
    virtual void terminate() = 0;

    // Writes the text into the screen as if the child had printed it.
    virtual void feed(std::string_view text) = 0;
    virtual void applyStyle(const TerminalPaneStyle& style) = 0;

    // Whether there is a selection to copy.
    virtual bool canCopy() = 0;
    virtual void copy() = 0;
    virtual void paste() = 0;
    virtual void selectAll() = 0;
    virtual void perform(TerminalFindCommand command) = 0;
    // Whether the command applies now (using the selection needs one).
    virtual bool canPerform(TerminalFindCommand command) = 0;

    // Lines of history kept above the screen: a length, or none for no scrollback.
    virtual void setScrollback(std::optional<int64_t> lines) = 0;
    // The text of the rows on screen, top to bottom.
    virtual std::vector<std::string> visibleRows() = 0;

    // The terminal's widget; the window places it and gives it the keyboard. The terminal keeps
    // owning it.
    virtual QWidget* widget() = 0;
};

} // namespace pallux
