#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/model/PaneTerminal.h"
#include "engine/face/TerminalPane.h"

namespace velm {

// A pane's terminal: the engine's pane terminal, which runs the child on a pseudo-terminal and draws
// it, with its reports passed on to the pane. The terminal itself is kept in PaneWidgets under the
// pane's id, for the window to place; it goes when this goes.
class ViewPaneTerminal final : public PaneTerminal, private pallux::TerminalPaneEvents {
public:
    explicit ViewPaneTerminal(const Pane& pane, const pallux::TerminalPaneOptions& options = {});
    ~ViewPaneTerminal() override;

    pallux::TerminalPane& terminal() { return *terminal_; }

    // ---- PaneTerminal
    void setEvents(PaneTerminalEvents* events) override { events_ = events; }
    void startProcess(const std::string& executable, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment, const std::optional<std::string>& execName,
                      const std::string& currentDirectory) override;
    bool processRunning() override { return terminal_->running(); }
    bool processPending() override { return terminal_->pending(); }
    pid_t shellPid() override { return terminal_->pid(); }
    void terminate() override { terminal_->terminate(); }
    void feed(std::string_view text) override { terminal_->feed(text); }
    void applyStyle(const PaneStyle& style) override;

private:
    // ---- pallux::TerminalPaneEvents
    void titleChanged(const std::string& title) override;
    void directoryReported(const std::optional<std::string>& directory) override;
    void processTerminated(std::optional<int32_t> exitCode) override;
    void processFailedToStart(const std::string& description) override;
    void userTyped(std::span<const uint8_t> bytes) override;

    const Pane& pane_;
    const std::string paneKey_;
    PaneTerminalEvents* events_ = nullptr;
    // Kept by PaneWidgets.
    pallux::TerminalPane* terminal_;
};

// Makes ViewPaneTerminal terminals.
class ViewPaneTerminals : public PaneTerminalFactory {
public:
    std::unique_ptr<PaneTerminal> makeTerminal(Pane& pane) override;
};

// The engine terminal behind a pane's terminal, made on first use like the pane's terminal; none when
// the pane's terminal is another kind.
pallux::TerminalPane* paneTerminal(Pane& pane);

} // namespace velm
