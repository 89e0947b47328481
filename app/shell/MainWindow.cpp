/*
 * Builds the application window around a shared model, keeps what it shows in step with that
 * model, and runs the quit. A ModelWatch gathers model changes and calls refresh(), which hands
 * the selected tab to the content view and, when the model wants focus, posts focusActivePane().
 * Quitting has two ways in: closeEvent() asks through confirmQuit(), quitWithoutAsking() does not.
 * Both set quitting_ before endSessions(), so whichever comes first does the saving and ending,
 * and the other finds it done.
 */
#include "app/shell/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QMenuBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>

#include "app/model/AppVariant.h"
#include "app/shell/CloseAlert.h"
#include "app/shell/MainView.h"
#include "app/shell/PaneHostView.h"
#include "app/shell/PromptSheets.h"
#include "app/shell/ResumePicker.h"
#include "app/shell/VelmContentView.h"
#include "engine/face/TerminalPane.h"

namespace velm {

namespace {

// An n of -1 means the text has no count; 3 would replace %n with 3 and pick the plural form for
// it.
QString windowText(const char* text, const char* comment, int n = -1) {
    return QCoreApplication::translate("App", text, comment, n);
}

// The menu bar's style: a tap of Alt does not hand it the keyboard while a terminal pane has it
// (the keys after it would be the menu's, and the pane would never see Alt's release). The menus
// stay on the mouse and on their own chords.
class MenuBarStyle final : public QProxyStyle {
public:
    explicit MenuBarStyle(QStyle* base) : QProxyStyle(base) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // The focus is read at each query, so the answer follows the keyboard without the style
        // being set again.
        if (hint == SH_MenuBar_AltKeyNavigation && pallux::TerminalPane::of(QApplication::focusWidget()))
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

MainWindow::MainWindow(std::shared_ptr<VelmModel> model, AppServices services, std::shared_ptr<ModelClock> clock)
    : model_(std::move(model)) {
    setWindowTitle(QString::fromStdString(AppVariant::shortName()));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kDefaultWidth, kDefaultHeight);
    setContextMenuPolicy(Qt::NoContextMenu);
    mainView_ = new MainView(model_, std::move(clock), this);
    content_ = &mainView_->content();
    content_->onResized = [weak = std::weak_ptr<VelmModel>(model_)] {
        if (const auto m = weak.lock()) m->scheduleSave();
    };
    setCentralWidget(mainView_);
    addToolBar(Qt::TopToolBarArea, &mainView_->toolbar());
    commands_ = new AppCommands(*this, model_, std::move(services));
    // The proxy takes ownership of its base, so it gets a new instance made by name, not the
    // application's own style. QWidget::setStyle takes no ownership, hence the parent.
    auto* menuStyle = new MenuBarStyle(QStyleFactory::create(QApplication::style()->name()));
    menuStyle->setParent(menuBar());
    menuBar()->setStyle(menuStyle);
    // Made before the refresh() below, which calls flush() on it.
    watch_ = std::make_unique<ModelWatch>(model_, this, [this] { refresh(); });
    installPromptSheets(this, model_);
    presentResumePickers(*this, model_);
    refresh();
}

MainWindow::~MainWindow() = default;

// The selected tab of the current workspace, or none.
std::shared_ptr<SessionTab> MainWindow::selectedTab() const {
    const auto& workspace = model_->current();
    return workspace ? workspace->selected() : nullptr;
}

void MainWindow::refresh() {
    // A pending change re-enters refresh() through the watch's callback; the inner call finds
    // nothing pending, so it goes no deeper.
    watch_->flush();
    const auto tab = selectedTab();
    content_->show(tab, model_->settings().theme, model_->dark());
    if (!tab || !tab->active() || !isVisible()) return;
    // The request is used up only once the pane can take the keyboard.
    if (!model_->wantsFocus()) return;
    model_->setWantsFocus(false);
    // Focus moves a turn later, and focusActivePane() looks the tab up again, so a selection
    // changed in between is respected.
    QTimer::singleShot(0, this, [this] { focusActivePane(); });
}

void MainWindow::focusActivePane() {
    const auto tab = selectedTab();
    if (!tab || !tab->active()) return;
    // setFocus() without a reason passes Qt::OtherFocusReason, which PaneClickMonitor ignores, so
    // this does not count as choosing a pane.
    if (auto* terminal = paneTerminal(*tab->active()); terminal && terminal->widget()->window() == this)
        terminal->widget()->setFocus();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A focus request that refresh() left standing while the window was hidden is served here.
    QTimer::singleShot(0, this, [this] { refresh(); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (quitting_) return event->accept();
    const bool confirmed = confirmQuit(this, model_->livePaneCount());
    // A quit without asking may have come while the question was open.
    if (quitting_) return event->accept();
    if (!confirmed) return event->ignore();
    quitting_ = true;
    endSessions(*model_);
    event->accept();
}

void MainWindow::quitWithoutAsking() {
    if (quitting_) return;
    quitting_ = true;
    endSessions(*model_);
    // An open question or sheet is answered by the quit.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        // A modal that refuses to close would come up again and again, so the loop gives up on it.
        if (!modal->close()) break;
    }
    close();
    QCoreApplication::quit();
}

void MainWindow::askClose(const std::string& title, int64_t count, std::function<void()> close) {
    // The qualifier is needed: inside the class the plain name finds this member, not the free
    // function.
    velm::askClose(this, QString::fromStdString(title), count, std::move(close));
}

QString quitAlertText(int64_t count) {
    return windowText(
        "%n running terminal sessions end. Your workspaces, tabs and panes open again the next time.",
        "Quit alert; the singular reads: The running terminal session ends. ...", int(count));
}

bool confirmQuit(QWidget* parent, int64_t count) {
    if (count <= 0 || AppVariant::isTesting()) return true;
    QMessageBox alert(parent);
    alert.setIcon(QMessageBox::Warning);
    alert.setText(
        windowText("Quit %1?", "Quit alert title").arg(QString::fromStdString(AppVariant::shortName())));
    alert.setInformativeText(quitAlertText(count));
    auto* quit = alert.addButton(windowText("Quit", "Button: quit the app"), QMessageBox::AcceptRole);
    auto* cancel = alert.addButton(QMessageBox::Cancel);
    alert.setDefaultButton(quit);
    alert.setEscapeButton(cancel);
    alert.exec();
    // Escape or closing the box counts as Cancel, so only the Quit button gives true.
    return alert.clickedButton() == quit;
}

void endSessions(VelmModel& model) {
    model.saveNow();
    // Panes whose terminal was not made, or whose process no longer runs, are passed over.
    for (const auto& pane : model.allPanes())
        if (auto* terminal = pane->terminalIfMade(); terminal && terminal->processRunning())
            terminal->terminate();
}

} // namespace velm
