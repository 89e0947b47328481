#include "app/shell/VelmApplication.h"

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "app/agents/ClaudeStore.h"
#include "app/agents/CodexSessionList.h"
#include "app/model/AppVariant.h"
#include "app/model/Appearance.h"
#include "app/model/LayoutStore.h"
#include "app/model/VelmModel.h"
#include "app/model/VelmSettings.h"
#include "app/shell/CloseAlert.h"
#include "app/shell/MainWindow.h"
#include "app/shell/PaneHostView.h"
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

int dumpSignalPipe[2] = {-1, -1};

void dumpSignalHandler(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(dumpSignalPipe[1], &byte, 1);
}

// With VELM_SCREEN_DUMP set, SIGUSR1 writes the screens as well, at once.
void dumpOnSignal(QObject* owner, const std::shared_ptr<VelmModel>& model) {
    const char* path = std::getenv("VELM_SCREEN_DUMP");
    if (!path || !*path) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, dumpSignalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(dumpSignalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [weak = std::weak_ptr<VelmModel>(model)] {
        char byte;
        [[maybe_unused]] const auto read = ::read(dumpSignalPipe[0], &byte, 1);
        if (const auto m = weak.lock()) dumpScreens(*m);
    });
    struct sigaction action = {};
    action.sa_handler = dumpSignalHandler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);
}

} // namespace

int runApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Orvane Velm"));
    platform::bindMainQueueToQtEventLoop();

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

    // Claude panes resume from the conversations in Claude's own store.
    ClaudeSessions::installStore();

    int status = 0;
    {
        MainWindow main(model);
        window = &main;
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { dumpScreens(*model); });
        dumpOnSignal(&main, model);
        // Shown, the main view hands the appearance to the model and starts it.
        AccentSelection::shared().start();
        main.show();
        status = app.exec();
        window = nullptr;
    }
    return status;
}

} // namespace velm
