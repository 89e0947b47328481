#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/PaneTerminal.h"
#include "engine/view/LocalProcessTerminalView.h"
#include "engine/view/LocalProcessTerminalViewDelegate.h"

namespace velm {

// A pane's terminal: the engine's local-process view, which runs the child on a pseudo-terminal and
// draws it, with its reports passed on to the pane. The view is made 640 by 400 points; the window
// lays it out. Setting the view's process delegate reads the kitty clipboard capabilities: none.
class ViewPaneTerminal final : public PaneTerminal, public pallux::LocalProcessTerminalViewDelegate {
public:
    explicit ViewPaneTerminal(pallux::LocalProcess::DuplicateDescriptor duplicate =
                                  pallux::LocalProcess::defaultDuplicateDescriptor);
    ~ViewPaneTerminal() override;

    pallux::LocalProcessTerminalView& view();

    // ---- PaneTerminal
    void setEvents(PaneTerminalEvents* events) override { events_ = events; }
    void startProcess(const std::string& executable, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment, const std::optional<std::string>& execName,
                      const std::string& currentDirectory) override;
    bool processRunning() override;
    bool processPending() override;
    pid_t shellPid() override;
    void terminate() override;
    void feed(std::string_view text) override;
    void applyStyle(const PaneStyle& style) override;

    // ---- LocalProcessTerminalViewDelegate
    void sizeChanged(pallux::LocalProcessTerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(pallux::LocalProcessTerminalView& source, const std::string& title) override;
    void hostCurrentDirectoryUpdate(pallux::LocalProcessTerminalView& source,
                                    const std::optional<std::string>& directory) override;
    void processTerminated(pallux::LocalProcessTerminalView& source,
                           std::optional<int32_t> exitCode) override;
    void processFailedToStart(pallux::LocalProcessTerminalView& source,
                              const pallux::LocalProcessError& error) override;

private:
    class View;

    PaneTerminalEvents* events_ = nullptr;
    std::unique_ptr<View> view_;
};

// Makes ViewPaneTerminal terminals.
class ViewPaneTerminals : public PaneTerminalFactory {
public:
    std::unique_ptr<PaneTerminal> makeTerminal(Pane& pane) override;
};

} // namespace velm
