#pragma once

#include <QObject>

#include <memory>

#include "app/model/VelmModel.h"

class QKeyEvent;
class QMainWindow;

namespace velm {

class AppCommands;

// The application's watch over its own events: once it has launched (not under tests) a key
// monitor on the whole application opens a pane to the right or below on Ctrl+Alt+Shift+Right or
// Down, which no menu carries, and hands Ctrl+Tab and Ctrl+Shift+Tab to the View menu even while a
// terminal has the keyboard; before any shortcut it brings the menus' enabled states up to date.
class AppDelegate final : public QObject {
public:
    AppDelegate(std::shared_ptr<VelmModel> model, QMainWindow& window, AppCommands& commands);

    // Installs the key monitor and starts the settings sync, except under tests. The update and
    // install-count services start here too once they exist.
    void applicationDidFinishLaunching();
    bool monitoring() const { return monitoring_; }

    // The split shortcut: exactly Ctrl, Alt and Shift held with Right or Down, no prompt pending, the
    // key meant for the main window and no sheet on it. Then the default profile opens beside the
    // active pane (or in a new tab) and the answer is true.
    bool splitShortcut(const QKeyEvent& event, QObject* receiver);
    // Ctrl+Tab or Ctrl+Shift+Tab for the main window: the View menu's Next Tab or Previous Tab runs.
    bool tabShortcut(const QKeyEvent& event, QObject* receiver);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool forMainWindow(QObject* receiver) const;

    std::shared_ptr<VelmModel> model_;
    QMainWindow& window_;
    AppCommands& commands_;
    bool monitoring_ = false;
};

} // namespace velm
