#include "app/shell/VelmApplication.h"

#include <QApplication>
#include <QFile>
#include <QMenu>

#include <signal.h>

#include <cstdlib>

#include "app/agents/ClaudeStore.h"
#include "app/agents/CodexSessionList.h"
#include "app/model/AppVariant.h"
#include "app/model/Appearance.h"
#include "app/model/LayoutStore.h"
#include "app/model/VelmModel.h"
#include "app/model/VelmSettings.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/CloseAlert.h"
#include "app/shell/MainWindow.h"
#include "app/shell/PaneContextMenu.h"
#include "app/shell/PaneHostView.h"
#include "app/shell/ProcessSignals.h"
#include "app/shell/Translations.h"
#include "app/shell/VelmChrome.h"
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
    // Restored ChatGPT panes and titles with a thread prefix find their threads through the Codex
    // app-server.
    services.codexThreads = CodexSessions::appServerThreads();
    services.confirmClose = [&window](const std::string& title, int64_t count, std::function<void()> close) {
        confirmCloseOn(window, title, count, std::move(close));
    };
    services.focusTerminal = [](Pane& pane) {
        if (auto* view = terminalView(pane); view && view->window() && view->window()->isVisible())
            view->setFocus();
    };
    const auto model = std::make_shared<VelmModel>(LayoutStore(LayoutStore::defaultFolder()), services);
    terminals->actions = paneHeaderActions(model);
    terminals->actions.contextMenu = [weak = std::weak_ptr<VelmModel>(model)](const std::shared_ptr<Pane>& pane,
                                                                              QPoint at) {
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
        AccentSelection::shared().start();
        // Shown, the main view hands the appearance to the model and starts it.
        main.show();
        delegate.applicationDidFinishLaunching();
        status = app.exec();
        window = nullptr;
    }
    return status;
}

} // namespace velm
