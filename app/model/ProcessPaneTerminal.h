#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/PaneTerminal.h"
#include "engine/process/HeadlessTerminal.h"
#include "engine/process/LocalProcess.h"

namespace velm {

// A pane's terminal without a view: the child runs on a pseudo-terminal and its output is parsed
// into a terminal on the main queue. It reports the child's end and launch failure; titles and
// reported folders need the terminal view. The style is kept for the view that shows it.
class ProcessPaneTerminal final : public PaneTerminal {
public:
    explicit ProcessPaneTerminal(
        pallux::LocalProcess::DuplicateDescriptor duplicate = pallux::LocalProcess::defaultDuplicateDescriptor);
    ~ProcessPaneTerminal() override;

    void setEvents(PaneTerminalEvents* events) override;
    void startProcess(const std::string& executable, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment, const std::optional<std::string>& execName,
                      const std::string& currentDirectory) override;
    bool processRunning() override;
    bool processPending() override;
    pid_t shellPid() override;
    void terminate() override;
    void feed(std::string_view text) override;
    void applyStyle(const PaneStyle& style) override { style_ = style; }

    // Input from the user: told to the pane, then written to the child.
    void send(std::string_view text);
    const std::optional<PaneStyle>& style() const { return style_; }
    // The rows shown, each without its trailing spaces.
    std::vector<std::string> screenRows();
    pallux::LocalProcess& process() { return *host_->process(); }

private:
    // Outlives this object in the host's closures, which find it cleared.
    struct EventsBox {
        PaneTerminalEvents* events = nullptr;
    };

    std::shared_ptr<EventsBox> events_ = std::make_shared<EventsBox>();
    std::shared_ptr<pallux::HeadlessTerminal> host_;
    std::optional<PaneStyle> style_;
};

// Makes ProcessPaneTerminal terminals.
class ProcessPaneTerminals : public PaneTerminalFactory {
public:
    std::unique_ptr<PaneTerminal> makeTerminal(Pane& pane) override;
};

} // namespace velm
