#include "app/shell/VelmApplication.h"

#include <QApplication>
#include <QDesktopServices>
#include <QSaveFile>
#include <QThreadPool>
#include <QTimer>
#include <QMenu>
#include <QMessageBox>

#include <signal.h>

#include <cstdlib>

#include "app/agents/ClaudeStore.h"
#include "app/agents/CodexSessionList.h"
#include "app/model/AppVariant.h"
#include "app/shell/AppearanceLook.h"
#include "app/model/LayoutStore.h"
#include "app/model/VelmModel.h"
#include "app/model/VelmSettings.h"
#include "app/services/AboutView.h"
#include "app/services/Acknowledgements.h"
#include "app/services/BootClock.h"
#include "app/services/InstallCount.h"
#include "app/services/InstallCountSettingsSection.h"
#include "app/services/ReviewView.h"
#include "app/services/SelfUpdate.h"
#include "app/services/UpdateAlerts.h"
#include "app/services/UpdateSettingsSection.h"
#include "app/services/Updates.h"
#include "app/services/Website.h"
#include "app/settings/SettingsSync.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/SyncSettingsGroup.h"
#include "app/settings/SyncSettingsSwitch.h"
#include "app/shell/AppCommands.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/CloseAlert.h"
#include "app/shell/EmptyWindowView.h"
#include "app/shell/MainView.h"
#include "app/shell/MainWindow.h"
#include "app/shell/PaneClickMonitor.h"
#include "app/shell/PaneContextMenu.h"
#include "app/shell/PaneHostView.h"
#include "app/shell/PaneSplitView.h"
#include "app/shell/ProcessSignals.h"
#include "app/shell/SiteAddresses.h"
#include "app/shell/StatusLineView.h"
#include "app/shell/SymbolIcons.h"
#include "app/shell/Translations.h"
#include "app/shell/UpdateMenuItems.h"
#include "app/shell/VelmChrome.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/QtMainQueue.h"

namespace velm {

namespace {

// With VELM_SCREEN_DUMP naming a file, what the window shows is written there when the application
// quits and on SIGUSR1: a way for the window tests to read it. Lines, in this order:
//   window WIDTHxHEIGHT
//   status STATE-WORD · COUNTS
//   empty TITLE                          (while the empty window shows)
//   tab NAME, or tab* NAME for the selected one (each tab of the current workspace)
//   header ICON|TITLE|STATE TEXT|ACTION  (each pane of the selected tab, in tree order; ICON is
//                                         "icon" when the header shows one, ACTION is empty
//                                         without an action button)
//   split DIRECTION RATIO X Y W H        (each divider of the selected tab, on the screen)
//   alert TEXT|INFORMATIVE TEXT          (each question on the screen)
//   pane KEY, then the rows the pane's terminal shows (every pane with a terminal)
void dumpScreens(VelmModel& model, MainWindow& window) {
    const char* path = std::getenv("VELM_SCREEN_DUMP");
    if (!path || !*path) return;
    // Written aside and then put in place, so a reader never sees half of it.
    QSaveFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::WriteOnly)) return;
    const auto line = [&file](const QString& text) { file.write((text + QLatin1Char('\n')).toUtf8()); };
    line(QStringLiteral("window %1x%2").arg(window.width()).arg(window.height()));
    MainView& main = window.mainView();
    if (auto* status = dynamic_cast<StatusLineView*>(&main.statusLine()))
        line(QStringLiteral("status ") + status->stateWord() + QStringLiteral(" \u00B7 ") + status->countsText());
    if (auto* empty = dynamic_cast<EmptyWindowView*>(&main.emptyWindow()); empty && empty->isVisible())
        line(QStringLiteral("empty ") + empty->titleLabel().text());
    const auto& workspace = model.current();
    if (workspace)
        for (const auto& tab : workspace->tabs())
            line(QString::fromLatin1(tab == workspace->selected() ? "tab* " : "tab ") +
                 QString::fromStdString(tab->name()));
    if (const auto tab = workspace ? workspace->selected() : nullptr) {
        for (const auto& pane : tab->root().panes()) {
            auto* host = paneHostView(*pane);
            if (!host) continue;
            PaneHeader& header = host->header();
            const bool icon = header.iconLabel().isVisible() && !header.iconLabel().pixmap().isNull();
            line(QStringLiteral("header ") + (icon ? QStringLiteral("icon") : QStringLiteral("-")) +
                 QLatin1Char('|') + header.titleLabel().text() + QLatin1Char('|') +
                 header.stateLabel().text() + QLatin1Char('|') +
                 (header.actionButton().isVisible() ? header.actionButton().text() : QString()));
        }
    }
    // (The split views carry no meta-object of their own: found as splitters, then told apart.)
    for (auto* splitter : window.findChildren<QSplitter*>()) {
        auto* split = dynamic_cast<PaneSplitView*>(splitter);
        if (!split || !split->isVisible() || split->count() < 2) continue;
        const QRect divider = split->dividerRect();
        const QPoint at = split->mapToGlobal(divider.topLeft());
        line(QStringLiteral("split %1 %2 %3 %4 %5 %6")
                 .arg(QLatin1String(split->node().direction == SplitDirection::right ? "right" : "down"))
                 .arg(split->node().ratio, 0, 'f', 3)
                 .arg(at.x())
                 .arg(at.y())
                 .arg(divider.width())
                 .arg(divider.height()));
    }
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* alert = qobject_cast<QMessageBox*>(top); alert && alert->isVisible())
            line(QStringLiteral("alert ") + alert->text() + QLatin1Char('|') + alert->informativeText());
    for (const auto& pane : model.allPanes()) {
        if (!pane->terminalIfMade()) continue;
        auto* terminal = paneTerminal(*pane);
        if (!terminal) continue;
        file.write(("pane " + pane->paneKey() + "\n").c_str());
        for (const auto& row : terminal->visibleRows())
            file.write((row + "\n").c_str());
    }
    file.commit();
}

// The Help menu's pages of the maker's site in the application's language; the review and ideas
// pages carry this installation's id. A build that names no site has none: the items are off.
QUrl siteAddress(SitePage page) {
    if (!Site::shared()) return QUrl();
    return SiteAddresses::help(Site::shared(), page, InstallCount::shared().install(), Website::preferredLocalization());
}

// The review window over the shared review, in the application's language.
void showReviewWindow() {
    ReviewView::Environment environment;
    if (const auto& site = Site::shared()) {
        environment.siteName = site->name;
        environment.howReviewsWork = ReviewForm::howReviewsWork(*site);
    }
    environment.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    environment.version = AppVariant::version();
    environment.system = SystemVersion::running();
    environment.language = Website::preferredLocalization();
    AppWindows::showReview(environment);
}

// What the settings window takes from the shell: the look it puts on the application, and the maker's
// services: their sections, the About page's lines and the site's pages.
SettingsWindowServices settingsServices() {
    SettingsWindowServices services;
    services.applyAppearance = [](Appearance appearance) { Appearances::apply(appearance); };
    // The About page's links go to the configured site in the application's language; a build that
    // names no site opens nothing from them.
    const auto& site = Site::shared();
    services.about.siteName = site ? site->name : QCoreApplication::translate("Settings", "Website");
    services.about.siteUrl = [](AboutSitePage page) { return SiteAddresses::about(Site::shared(), page); };
    // The General page's "Updates" group, over the application's checker.
    services.updateSection = [] {
        return new UpdateSettingsSection(Updates::shared(), UpdateAlerts::Actions{}.resolved().install,
                                         Site::shared() ? Site::shared()->name : QString());
    };
    // The General page's review group and the About page's review link.
    services.reviewSection = [] {
        return new ReviewSettingsSection(Review::shared(), Site::shared() ? Site::shared()->name : QString(),
                                         showReviewWindow);
    };
    services.reviewSent = [] { return Review::shared().reviewSent(); };
    services.about.showReview = showReviewWindow;
    services.about.showAcknowledgements = [] { AppWindows::showAcknowledgements(); };
    services.about.version = AboutView::version();
    services.about.copyright = AboutView::copyright();
    services.about.countryLine = AboutView::countryLine();
    // The Privacy page's count group, over the application's count.
    services.installCountSection = [] {
        return new InstallCountSettingsSection(InstallCount::shared(), Site::shared(),
                                               [](const QUrl& url) { QDesktopServices::openUrl(url); }, bootClock());
    };
    if (site) services.coffeeUrl = CoffeeLink::url(*site);
    services.coffeeIcon = symbolIcon("mug");
    // The General page's "Sync Settings" group, over the application's sync engine. Its switch lives
    // as long as the group, and opens its folder chooser over the settings window the group is in.
    services.syncSection = [] {
        auto* control = new SyncSettingsSwitch(SettingsSync::shared());
        auto* group = new SyncSettingsGroup(*control);
        QObject::connect(group, &QObject::destroyed, [control] { delete control; });
        QTimer::singleShot(0, group, [control, group] { control->setWindow(group->window()); });
        return group;
    };
    return services;
}

} // namespace

int runApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    // Qt's raster engine splits every fill taller than about a hundred pixel rows into jobs of 64
    // rows on the global thread pool and waits for them: a frame's scroll bar alone woke all of
    // its threads (one per core), beside the threads taking in a program's output. The panes draw
    // their cells themselves; two threads keep Qt's large fills parallel. Nothing else of the
    // application runs on that pool.
    QThreadPool::globalInstance()->setMaxThreadCount(2);
    app.setApplicationName(QStringLiteral("Orvane Velm"));
    app.setDesktopFileName(QStringLiteral("orvane-velm"));
    app.setWindowIcon(
        QIcon::fromTheme(QStringLiteral("orvane-velm"), QIcon(QStringLiteral(":/orvane-velm.svg"))));
    platform::bindMainQueueToQtEventLoop();
    installTranslations();
    VelmLook::installInKit();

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
        if (auto* terminal = paneTerminal(pane); terminal && terminal->widget()->window()->isVisible())
            terminal->widget()->setFocus();
    };
    services.monitorClicks = monitorPaneClicks;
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
        SettingsWindow::configureShared(settingsServices());
        AppServices appServices;
        appServices.showSettings = [] { SettingsWindow::shared().show(); };
        appServices.siteUrl = siteAddress;
        if (const auto& site = Site::shared()) appServices.siteName = site->name;
        connectUpdateItems(appServices, Updates::shared());
        appServices.showUpdate = [] {
            if (const auto available = Updates::shared().available())
                UpdateAlerts::available(*available, UpdateAlerts::Actions{}, {});
        };
        appServices.showReview = showReviewWindow;
        appServices.showAbout = [] {
            AboutView::Actions actions;
            actions.site = Site::shared();
            actions.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
            actions.showSettings = [] { SettingsWindow::shared().show(); };
            actions.showAcknowledgements = [] { AppWindows::showAcknowledgements(); };
            actions.showReview = showReviewWindow;
            AppWindows::showAbout(actions);
        };
        appServices.reviewSent = [] { return Review::shared().reviewSent(); };
        MainWindow main(model, appServices);
        window = &main;
        // "Restart Velm" quits the usual way (which asks while sessions run) and starts the new
        // program once the layout is saved; a refused quit starts nothing.
        SelfUpdateServices updateServices;
        updateServices.requestQuit = [&main, &app](std::function<void()> relaunch) {
            auto connection = std::make_shared<QMetaObject::Connection>();
            *connection = QObject::connect(&app, &QCoreApplication::aboutToQuit, [relaunch] { relaunch(); });
            main.close();
            if (main.isVisible()) QObject::disconnect(*connection);
        };
        SelfUpdate::configureShared(updateServices);
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { dumpScreens(*model, main); });
        // With VELM_SCREEN_DUMP set, SIGUSR1 writes the screens at once.
        if (const char* dump = std::getenv("VELM_SCREEN_DUMP"); dump && *dump)
            onProcessSignal(SIGUSR1, [&] { dumpScreens(*model, main); });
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
