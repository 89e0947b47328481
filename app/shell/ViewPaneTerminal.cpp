/*
 * Connects a pane to the engine's terminal widget in both directions. Commands and styles go down
 * to the widget, with colours converted on the way, and the widget's reports come back up to
 * whoever was set as the event receiver. PaneWidgets holds the widget while this object keeps a
 * plain pointer, so the constructor registers it and the destructor removes it.
 */
#include "app/shell/ViewPaneTerminal.h"

#include <algorithm>
#include <cstdint>

#include "app/model/Pane.h"
#include "app/shell/PaneWidgets.h"

namespace velm {

namespace {

uint8_t channel(int value) {
    // Clamped before the cast, which would otherwise wrap: 300 becomes 255 and not 44.
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

pallux::PaneColor paneColor(const Rgb& rgb) {
    return pallux::PaneColor{channel(rgb.red), channel(rgb.green), channel(rgb.blue)};
}

} // namespace

ViewPaneTerminal::ViewPaneTerminal(const Pane& pane, const pallux::TerminalPaneOptions& options)
    : pane_(pane), paneKey_(pane.paneKey()) {
    auto terminal = pallux::TerminalPane::make(options);
    // Taken before the move below, which leaves the local pointer empty.
    terminal_ = terminal.get();
    terminal_->setEvents(this);
    PaneWidgets::shared().adoptTerminal(pane, std::move(terminal));
}

ViewPaneTerminal::~ViewPaneTerminal() {
    // Cut off first, so that nothing the terminal reports while it is being removed reaches a
    // half-destroyed object.
    terminal_->setEvents(nullptr);
    PaneWidgets::shared().remove(pane_, paneKey_);
}

void ViewPaneTerminal::startProcess(const std::string& executable, const std::vector<std::string>& args,
                                    const std::vector<std::string>& environment,
                                    const std::optional<std::string>& execName,
                                    const std::string& currentDirectory) {
    terminal_->startProcess(executable, args, environment, execName, currentDirectory);
}

void ViewPaneTerminal::applyStyle(const PaneStyle& style) {
    pallux::TerminalPaneStyle s;
    s.fontSize = style.fontSize;
    for (const Rgb& c : style.ansi)
        s.ansi.push_back(paneColor(c));
    s.foreground = paneColor(style.foreground);
    s.background = paneColor(style.background);
    s.caret = paneColor(style.caret);
    s.selection = paneColor(style.selection);
    terminal_->applyStyle(s);
}

void ViewPaneTerminal::titleChanged(const std::string& title) {
    // Until a receiver is set, reports are dropped and not stored for later.
    if (events_) events_->titleChanged(title);
}

void ViewPaneTerminal::directoryReported(const std::optional<std::string>& directory) {
    if (events_) events_->directoryReported(directory);
}

void ViewPaneTerminal::processTerminated(std::optional<int32_t> exitCode) {
    if (events_) events_->processTerminated(exitCode);
}

void ViewPaneTerminal::processFailedToStart(const std::string& description) {
    if (events_) events_->processFailedToStart(description);
}

void ViewPaneTerminal::userTyped(std::span<const uint8_t> bytes) {
    if (events_) events_->userTyped(bytes);
}

std::unique_ptr<PaneTerminal> ViewPaneTerminals::makeTerminal(Pane& pane) {
    return std::make_unique<ViewPaneTerminal>(pane);
}

pallux::TerminalPane* paneTerminal(Pane& pane) {
    // Called for its effect: the first call makes the terminal, whose constructor registers the
    // widget that the next line looks up.
    pane.terminal();
    return PaneWidgets::shared().terminal(pane);
}

} // namespace velm
