#pragma once

#include <memory>

#include "engine/face/TerminalPane.h"
#include "engine/view/LocalProcessTerminalView.h"
#include "engine/view/LocalProcessTerminalViewDelegate.h"

namespace pallux {

// The application's pane terminal: a local-process view whose reports, and the bytes the user sends
// through it, go to the pane's events. The face's find actions (TerminalPaneFindActions::make) aim
// the view's own at the pane's terminal in PaneFindActions.cpp.
class LocalProcessTerminalPane final : public TerminalPane, private LocalProcessTerminalViewDelegate {
public:
    explicit LocalProcessTerminalPane(const TerminalPaneOptions& options = {});
    ~LocalProcessTerminalPane() override;

    LocalProcessTerminalView& view();

    // ---- TerminalPane
    void setEvents(TerminalPaneEvents* events) override { events_ = events; }
    void startProcess(const std::string& executable, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment, const std::optional<std::string>& execName,
                      const std::string& currentDirectory) override;
    bool running() override;
    bool pending() override;
    pid_t pid() override;
    void terminate() override;
    void feed(std::string_view text) override;
    void applyStyle(const TerminalPaneStyle& style) override;
    bool canCopy() override;
    void copy() override;
    void paste() override;
    void selectAll() override;
    void perform(TerminalFindCommand command) override;
    bool canPerform(TerminalFindCommand command) override;
    void setScrollback(std::optional<int64_t> lines) override;
    std::vector<std::string> visibleRows() override;
    QWidget* widget() override;

    // The find-action tag of the view for `command`.
    static int findTag(TerminalFindCommand command);

private:
    class View;
    friend class TerminalPane;

    // ---- LocalProcessTerminalViewDelegate
    void sizeChanged(LocalProcessTerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(LocalProcessTerminalView& source, const std::string& title) override;
    void hostCurrentDirectoryUpdate(LocalProcessTerminalView& source,
                                    const std::optional<std::string>& directory) override;
    void processTerminated(LocalProcessTerminalView& source, std::optional<int32_t> exitCode) override;
    void processFailedToStart(LocalProcessTerminalView& source, const LocalProcessError& error) override;
    void progressChanged(LocalProcessTerminalView& source, const std::optional<ProgressReport>& report) override;

    TerminalPaneEvents* events_ = nullptr;
    std::unique_ptr<View> view_;
};

} // namespace pallux
