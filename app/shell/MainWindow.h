#pragma once

#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/model/ModelClock.h"
#include "app/model/VelmModel.h"
#include "app/shell/AppCommands.h"
#include "app/shell/ModelWatch.h"

namespace velm {

class MainView;
class VelmContentView;

// The application's one window: the main view (sidebar or tab strip, the pane area of the current
// workspace's selected tab, the status line) under its toolbar. It follows the model (workspace,
// tab, tree, active pane, theme and appearance) and hands the keyboard to the active pane when the
// model asks. Closing it is the application's quit: it asks first while
// sessions run, then saves the layout and ends every pane's child.
class MainWindow final : public QMainWindow {
public:
    static constexpr int kMinimumWidth = 820;
    static constexpr int kMinimumHeight = 420;
    static constexpr int kDefaultWidth = 980;
    static constexpr int kDefaultHeight = 600;

    // `services` are what the menus open outside this window.
    explicit MainWindow(std::shared_ptr<VelmModel> model, AppServices services = {},
                        std::shared_ptr<ModelClock> clock = ModelClock::standard());
    ~MainWindow() override;

    MainView& mainView() { return *mainView_; }
    VelmContentView& content() { return *content_; }
    AppCommands& commands() { return *commands_; }
    // The sheet before a close that ends `count` running sessions; `close` runs on "Close".
    void askClose(const std::string& title, int64_t count, std::function<void()> close);
    // Shows the model's state now (the window does it by itself a turn after each change).
    void refresh();
    // The quit without the question (the process was asked to end): saves the layout, ends every
    // pane's child and closes the window, and with it the application.
    void quitWithoutAsking();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::shared_ptr<SessionTab> selectedTab() const;
    void focusActivePane();

    std::shared_ptr<VelmModel> model_;
    MainView* mainView_;
    VelmContentView* content_;
    AppCommands* commands_;
    std::unique_ptr<ModelWatch> watch_;
    bool quitting_ = false;
};

// The informative text of the quit alert for `count` running sessions.
QString quitAlertText(int64_t count);
// Asks before the application quits while `count` sessions run; true to go on. Without a
// question (nothing runs, or under tests) it answers true.
bool confirmQuit(QWidget* parent, int64_t count);
// Before the process exits: writes the layout at once and asks every pane's running child to end,
// without waiting for it.
void endSessions(VelmModel& model);

} // namespace velm
