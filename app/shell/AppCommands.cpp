#include "app/shell/AppCommands.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "app/model/AppVariant.h"
#include "app/shell/PaneContextMenu.h"
#include "app/shell/PaneHostView.h"
#include "app/shell/ProfileMenus.h"
#include "engine/face/TerminalPane.h"
#include "engine/face/TerminalPaneFindActions.h"

namespace velm {

namespace {

QString commandText(const char* text, const char* comment) {
    return QCoreApplication::translate("App", text, comment);
}

QString shortName() {
    return QString::fromStdString(AppVariant::shortName());
}

constexpr auto kSite = "orvane.app";

QKeySequence ctrlShift(int key) {
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key(key));
}

QKeySequence ctrlAltShift(int key) {
    return QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key(key));
}

} // namespace

QUrl MakerSite::url(SitePage page) {
    // The path of each page, in the order of SitePage.
    constexpr const char* kPaths[] = {"/velm/help", "/velm/whats-new", "/velm/ideas", "/velm/review",
                                      "/coffee"};
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QLatin1String(kSite));
    url.setPath(QLatin1String(kPaths[static_cast<size_t>(page)]));
    return url;
}

QUrl MakerSite::supportMail() {
    return QUrl(QStringLiteral("mailto:support@%1?subject=Orvane%20Velm").arg(QLatin1String(kSite)));
}

AppCommands::AppCommands(QMainWindow& window, std::shared_ptr<VelmModel> model, AppServices services)
    : QObject(&window), window_(window), model_(std::move(model)), services_(std::move(services)) {
    if (!services_.openUrl) services_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!services_.siteUrl) services_.siteUrl = MakerSite::url;
    buildFile();
    buildEdit();
    buildView();
    buildHelp();
    for (QMenu* menu : {file_, edit_, view_, help_}) {
        connect(menu, &QMenu::aboutToShow, this, [this] { validate(); });
        holdChords(*menu);
    }
    validate();
    if (services_.watchUpdates) unwatchUpdates_ = services_.watchUpdates([this] { showUpdateItems(); });
}

AppCommands::~AppCommands() {
    if (unwatchUpdates_) unwatchUpdates_();
}

QAction* AppCommands::add(QMenu* menu, const QString& title, std::function<void()> run, QKeySequence keys) {
    QAction* action = menu->addAction(title);
    if (!keys.isEmpty()) {
        action->setShortcut(keys);
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    return action;
}

void AppCommands::holdChords(const QMenu& menu) {
    for (QAction* action : menu.actions()) {
        if (const QMenu* submenu = action->menu())
            holdChords(*submenu);
        else if (!action->shortcuts().isEmpty())
            holdChord(*action);
    }
}

void AppCommands::holdChord(QAction& action) {
    // Qt hands the chord of a disabled or hidden item on to the focused widget, and a terminal
    // would send it to its program as a control character (Ctrl+Shift+C as ^C). A stand-in on the
    // window takes the chord while the item cannot, and does nothing with it; exactly one of the
    // two holds it at any time, so Qt never sees the chord as ambiguous.
    auto* hold = new QAction(&window_);
    hold->setShortcutContext(Qt::ApplicationShortcut);
    window_.addAction(hold);
    const auto follow = [&action, hold] {
        hold->setShortcuts(action.shortcuts());
        hold->setEnabled(!(action.isEnabled() && action.isVisible()));
    };
    follow();
    connect(&action, &QAction::changed, hold, follow);
}

void AppCommands::buildFile() {
    file_ = window_.menuBar()->addMenu(commandText("File", "Menu title"));
    VelmModel& m = *model_;
    add(
        file_, commandText("New Tab", "Button: a new tab with the default console"),
        [this, &m] {
            raiseWindow();
            m.launch(m.settings().defaultProfile, {}, Placement::tab, nullptr);
        },
        ctrlShift(Qt::Key_T));
    add(
        file_, commandText("New Workspace", "Menu item and button"),
        [this, &m] {
            raiseWindow();
            m.addWorkspace(true);
        },
        ctrlAltShift(Qt::Key_T));
    file_->addMenu(profileSubmenu(commandText("New Tab with Profile", "File menu: submenu of every profile"),
                                  Placement::tab, nullptr, model_, file_));
    file_->addSeparator();
    add(
        file_, commandText("Split Right", "Menu item: a new pane to the right"),
        [&m] { m.launch(m.settings().defaultProfile, {}, Placement::right, nullptr); }, ctrlShift(Qt::Key_D));
    add(
        file_, commandText("Split Down", "Menu item: a new pane below"),
        [&m] { m.launch(m.settings().defaultProfile, {}, Placement::down, nullptr); },
        ctrlAltShift(Qt::Key_D));
    file_->addSeparator();
    add(
        file_, commandText("Close Pane", "Pane header button and menu item"), [this] { closePane(); },
        ctrlShift(Qt::Key_W));
    add(
        file_, commandText("Close Tab", "Menu item"),
        [&m] {
            if (const auto& w = m.current(); w && w->selected()) m.requestClose(w->selected());
        },
        ctrlAltShift(Qt::Key_W));
    add(file_, commandText("Rename Tab\u2026", "Menu item"), [&m] {
        if (const auto& w = m.current(); w && w->selected())
            m.setPrompt(Prompt{Prompt::RenameTab{w->selected()}});
    });
    add(file_, commandText("Rename Workspace\u2026", "Menu item"), [&m] {
        if (const auto& w = m.current()) m.setPrompt(Prompt{Prompt::RenameWorkspace{w}});
    });
    file_->addSeparator();
    // Quit closes the main window, which asks first while sessions run.
    add(
        file_, commandText("Quit %1", "File menu item").arg(shortName()), [this] { window_.close(); },
        ctrlShift(Qt::Key_Q));
}

void AppCommands::buildEdit() {
    edit_ = window_.menuBar()->addMenu(commandText("Edit", "Menu title"));
    const auto toTerminal = [this](void (pallux::TerminalPane::*command)()) {
        return [this, command] {
            if (auto* view = targetTerminal()) (view->*command)();
        };
    };
    copy_ = add(edit_, commandText("Copy", nullptr), toTerminal(&pallux::TerminalPane::copy),
                ctrlShift(Qt::Key_C));
    add(edit_, commandText("Paste", nullptr), toTerminal(&pallux::TerminalPane::paste), ctrlShift(Qt::Key_V));
    add(edit_, commandText("Select All", nullptr), toTerminal(&pallux::TerminalPane::selectAll),
        ctrlShift(Qt::Key_A));
    edit_->addSeparator();
    find_ = pallux::TerminalPaneFindActions::make(this);
    QMenu* find = edit_->addMenu(commandText("Find", "Edit menu: the find submenu"));
    for (QAction* action : find_->actions()) {
        action->setShortcutContext(Qt::ApplicationShortcut);
        find->addAction(action);
    }
    edit_->addSeparator();
    add(
        edit_, commandText("Settings\u2026", nullptr),
        [this] {
            if (services_.showSettings) services_.showSettings();
        },
        ctrlShift(Qt::Key_Comma));
}

void AppCommands::buildView() {
    view_ = window_.menuBar()->addMenu(commandText("View", "Menu title"));
    VelmModel& m = *model_;
    nextTab_ = add(
        view_, commandText("Next Tab", "View menu"), [&m] { m.selectTab(1); },
        QKeySequence(Qt::CTRL | Qt::Key_Tab));
    // One sequence only: Qt matches Ctrl+Shift+Tab (which it reports as Backtab) against it, and a
    // second form of the same chord would make the shortcut ambiguous. The key monitor takes the
    // forms that do not match.
    previousTab_ = add(
        view_, commandText("Previous Tab", "View menu"), [&m] { m.selectTab(-1); }, ctrlShift(Qt::Key_Tab));
    tabPosition_ =
        add(view_, TabPosition::title(m.verticalTabs()), [&m] { TabPosition::toggle(m); });
}

void AppCommands::buildHelp() {
    help_ = window_.menuBar()->addMenu(commandText("Help", "Menu title"));
    const auto sitePage = [this](const QString& title, SitePage page) {
        QAction* action = add(help_, title, [this, page] { open(page); });
        siteItems_.emplace_back(action, page);
        return action;
    };
    QAction* help = sitePage(commandText("%1 Help", "Help menu").arg(shortName()), SitePage::help);
    // X11 and Wayland offer Ctrl+Shift+/ to the shortcuts as Ctrl+Shift+/ and as Ctrl+? (the Shift
    // spent on the symbol), never as Ctrl+Shift+?, which other platforms report: the item takes both
    // forms. No single key press is offered as both, so the two never make the chord ambiguous.
    help->setShortcuts({ctrlShift(Qt::Key_Question), QKeySequence(Qt::CTRL | Qt::Key_Question)});
    help->setShortcutContext(Qt::ApplicationShortcut);
    sitePage(commandText("What's New", "Help menu: the release notes on the maker's site"), SitePage::whatsNew);
    help_->addSeparator();
    sitePage(commandText("Suggest a Feature\u2026", "Help menu: the ideas page on the maker's site"), SitePage::ideas);
    const QString siteName =
        services_.siteName.isEmpty() ? services_.siteUrl(SitePage::review).host() : services_.siteName;
    // Without a site the item names none.
    sitePage(siteName.isEmpty()
                 ? commandText("Write a Review on the Site", "Help menu: the review page, in a build without a site")
                 : commandText("Write a Review on",
                              "Help menu: the review page of the maker's site; the site's name follows") +
                       QLatin1Char(' ') + siteName,
             SitePage::review);
    sitePage(commandText("Buy Me a Coffee\u2026", "Help menu: the coffee section of the maker's site"), SitePage::coffee);
    help_->addSeparator();
    add(help_, commandText("Contact Support", "Help menu"), [this] {
        if (const QUrl mail = MakerSite::supportMail(); mail.isValid()) services_.openUrl(mail);
    });
    help_->addSeparator();
    update_ = add(help_, QString(), [this] {
        if (services_.showUpdate) services_.showUpdate();
    });
    add(help_, commandText("About %1", "App menu item and window title").arg(shortName()), [this] {
        if (services_.showAbout) services_.showAbout();
    });
    checkForUpdates_ = add(help_, commandText("Check for Updates\u2026", "Menu item"), [this] {
        if (services_.checkForUpdates) services_.checkForUpdates();
    });
    review_ = add(help_, QString(), [this] {
        if (services_.showReview) services_.showReview();
    });
}

void AppCommands::validate() {
    tabPosition_->setText(TabPosition::title(model_->verticalTabs()));
    auto* terminal = targetTerminal();
    copy_->setEnabled(terminal && terminal->canCopy());
    find_->setTarget(terminal);
    // A build without the maker's site has no page to open: its items are off.
    for (const auto& [action, page] : siteItems_)
        action->setEnabled(services_.siteUrl(page).isValid());
    showUpdateItems();
    const bool sent = services_.reviewSent && services_.reviewSent();
    review_->setText(sent ? commandText("Review Sent", "Menu item")
                          : commandText("Write a Review\u2026", "Menu item"));
    review_->setEnabled(!sent);
}

void AppCommands::showUpdateItems() {
    const auto update = services_.availableUpdate ? services_.availableUpdate() : std::nullopt;
    update_->setVisible(update.has_value());
    if (update)
        update_->setText(
            commandText("Update Available: %1 %2\u2026", "Menu item: the newer version follows the name")
                .arg(shortName(), QString::fromStdString(*update)));
    checkForUpdates_->setEnabled(!(services_.checkingForUpdates && services_.checkingForUpdates()));
}

pallux::TerminalPane* AppCommands::targetTerminal() const {
    if (auto* terminal = pallux::TerminalPane::containing(QApplication::focusWidget())) return terminal;
    // A pane's terminal is made on first use: asking must not make one.
    const auto pane = model_->activePane();
    return pane && pane->terminalIfMade() ? paneTerminal(*pane) : nullptr;
}

void AppCommands::raiseWindow() {
    window_.show();
    window_.raise();
    window_.activateWindow();
}

void AppCommands::closePane() {
    // Another window of the application (settings, About) closes as its close button would.
    QWidget* key = QApplication::activeWindow();
    if (key && key != &window_) {
        key->close();
        return;
    }
    if (const auto pane = model_->activePane()) return model_->requestClose(pane);
    if (key) key->close();
}

void AppCommands::open(SitePage page) {
    // A build without the maker's site has no address to open.
    if (const QUrl url = services_.siteUrl(page); url.isValid()) services_.openUrl(url);
}

} // namespace velm
