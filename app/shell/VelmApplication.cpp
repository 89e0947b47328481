#include "app/shell/VelmApplication.h"

#include <QApplication>
#include <QFile>
#include <QMenu>

#include <signal.h>

#include <cstdlib>

#include "app/agents/ClaudeStore.h"
#include "app/model/AppVariant.h"
#include "app/model/Appearance.h"
#include "app/model/LayoutStore.h"
#include "app/model/VelmModel.h"
#include "app/model/VelmSettings.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainWindow.h"
#include "app/shell/PaneContextMenu.h"
#include "app/shell/PaneHostView.h"
#include "app/shell/ProcessSignals.h"
#include "app/shell/Translations.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/QtMainQueue.h"

namespace velm {

namespace {

// With VELM_SCREEN_DUMP naming a file, the rows every pane shows are written there when the
// application quits: a way for the window tests to read what a pane showed.
void dumpScreens(VelmModel& model) {
    const char* path = std::getenv("VELM_SCREEN_DUMP");
    if (!path || !*path) return;
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    for (const auto& pane : model.allPanes()) {
        if (!pane->terminalIfMade()) continue;
        auto* view = terminalView(*pane);
        if (!view) continue;
        file.write(("pane " + pane->paneKey() + "\n").c_str());
        for (const auto& row : view->visibleRowsText(0, view->terminalDimensions().rows))
            file.write((row + "\n").c_str());
    }
}

} // namespace

int runApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Orvane Velm"));
    app.setDesktopFileName(QStringLiteral("orvane-velm"));
    app.setWindowIcon(
        QIcon::fromTheme(QStringLiteral("orvane-velm"), QIcon(QStringLiteral(":/orvane-velm.svg"))));
    platform::bindMainQueueToQtEventLoop();
    installTranslations();

    auto& defaults = platform::UserDefaults::standard();
    Defaults::registerDefaults(defaults);
    const auto stored = defaults.string("appearance");
    Appearances::apply(Appearances::fromRawValue(stored.value_or("system")).value_or(Appearance::system));

    auto terminals = std::make_shared<WindowPaneTerminals>();
    MainWindow* window = nullptr;
    VelmModelServices services;
    services.terminals = terminals;
    services.confirmClose = [&window](const std::string& title, int64_t count, std::function<void()> close) {
        if (!window) return close();
        window->askClose(title, count, std::move(close));
    };
    services.focusTerminal = [](Pane& pane) {
        if (auto* view = terminalView(pane); view && view->window() && view->window()->isVisible())
            view->setFocus();
    };
    const auto model = std::make_shared<VelmModel>(LayoutStore(LayoutStore::defaultFolder()), services);
    const std::weak_ptr<VelmModel> weak = model;
    terminals->actions.restart = [weak](const std::shared_ptr<Pane>& pane) {
        if (const auto m = weak.lock()) m->restart(pane);
    };
    terminals->actions.close = [weak](const std::shared_ptr<Pane>& pane) {
        if (const auto m = weak.lock()) m->requestClose(pane);
    };
    terminals->actions.activate = [weak](const std::shared_ptr<Pane>& pane) {
        const auto m = weak.lock();
        if (!m) return;
        m->setActive(pane);
        if (auto* view = terminalView(*pane); view && view->window()) view->setFocus();
    };
    terminals->actions.contextMenu = [weak](const std::shared_ptr<Pane>& pane, QPoint at) {
        const auto m = weak.lock();
        if (!m) return;
        QMenu* menu = paneContextMenu(m, pane, nullptr);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
    };

    // Claude panes resume from the conversations in Claude's own store.
    ClaudeSessions::installStore();

    int status = 0;
    {
        MainWindow main(model);
        window = &main;
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { dumpScreens(*model); });
        // With VELM_SCREEN_DUMP set, SIGUSR1 writes the screens at once.
        if (const char* dump = std::getenv("VELM_SCREEN_DUMP"); dump && *dump)
            onProcessSignal(SIGUSR1, [&] { dumpScreens(*model); });
        // Asked to end (by the session, a kill or Ctrl+C in the terminal it was started from), the
        // application quits as its Quit does once confirmed: the layout is saved and the panes'
        // children are told to end.
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            onProcessSignal(signal, [&main] { main.quitWithoutAsking(); });
        AppDelegate delegate(model, main, main.commands());
        main.show();
        model->setDark(Appearances::isDark());
        delegate.applicationDidFinishLaunching();
        if (!AppVariant::isTesting()) model->start();
        status = app.exec();
        window = nullptr;
    }
    return status;
}

} // namespace velm
