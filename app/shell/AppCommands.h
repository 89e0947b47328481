#pragma once

#include <QKeySequence>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/VelmModel.h"

class QAction;
class QMainWindow;
class QMenu;

namespace pallux {
class TerminalPane;
class TerminalPaneFindActions;
} // namespace pallux

namespace velm {

// The pages of the maker's site that the Help menu opens.
enum class SitePage { help, whatsNew, ideas, review, coffee };

// The maker's site: the address of each page, and the support mail address.
namespace MakerSite {
QUrl url(SitePage page);
// "mailto:" the support address, with the subject "Orvane Velm".
QUrl supportMail();
} // namespace MakerSite

// What the menus reach outside the main window: the settings, About, update and review windows and
// the update service, which other parts of the application provide, and the opening of web pages
// and mail links. An empty function leaves its item doing nothing (or, for the questions, answers
// "no").
struct AppServices {
    std::function<void()> showSettings;
    std::function<void()> showAbout;
    // The newer version when one is known; the update item is shown only then and opens the alert.
    std::function<std::optional<std::string>()> availableUpdate;
    std::function<void()> showUpdate;
    // Calls `changed` whenever the known update or the running check changes (so the items follow
    // while the menu is open), until the returned function is called.
    std::function<std::function<void()>(std::function<void()> changed)> watchUpdates;
    // A check runs now: "Check for Updates…" is disabled meanwhile.
    std::function<bool()> checkingForUpdates;
    std::function<void()> checkForUpdates;
    std::function<void()> showReview;
    // This installation has sent its review: "Review Sent", disabled, takes "Write a Review…"'s place.
    std::function<bool()> reviewSent;
    std::function<QUrl(SitePage)> siteUrl = MakerSite::url;
    // The site's name as users read it; empty takes the review page's host.
    QString siteName;
    // The default browser or mail program.
    std::function<void(const QUrl&)> openUrl;
};

// The application's menu bar in the main window: File (new tabs and workspaces, splits, closing and
// renaming, Quit), Edit (the clipboard commands and Find of the focused terminal, Settings…), View
// (tab navigation and the tab position) and Help (the maker's pages, About, updates and the review).
// The application's shortcuts are Ctrl+Shift forms so that plain Ctrl keys reach the programs.
class AppCommands final : public QObject {
public:
    AppCommands(QMainWindow& window, std::shared_ptr<VelmModel> model, AppServices services);
    ~AppCommands() override;

    QMenu* fileMenu() const { return file_; }
    QMenu* editMenu() const { return edit_; }
    QMenu* viewMenu() const { return view_; }
    QMenu* helpMenu() const { return help_; }
    pallux::TerminalPaneFindActions& findActions() const { return *find_; }
    QAction* nextTab() const { return nextTab_; }
    QAction* previousTab() const { return previousTab_; }

    // Brings titles and enabled states up to date: the tab position, Copy with a selection, Find, the
    // update and review items. The menus do it before they open; the key monitor before a shortcut.
    void validate();
    // The terminal the Edit commands go to: the focused one, else the active pane's.
    pallux::TerminalPane* targetTerminal() const;

private:
    QAction* add(QMenu* menu, const QString& title, std::function<void()> run, QKeySequence keys = {});
    // Keeps every chord of the menu's items (and its submenus') from reaching the focused widget
    // while its item is disabled.
    void holdChords(const QMenu& menu);
    void holdChord(QAction& action);
    void buildFile();
    void buildEdit();
    void buildView();
    void buildHelp();
    void raiseWindow();
    void closePane();
    void open(SitePage page);
    void showUpdateItems();

    QMainWindow& window_;
    std::shared_ptr<VelmModel> model_;
    AppServices services_;
    QMenu* file_ = nullptr;
    QMenu* edit_ = nullptr;
    QMenu* view_ = nullptr;
    QMenu* help_ = nullptr;
    std::unique_ptr<pallux::TerminalPaneFindActions> find_;
    QAction* copy_ = nullptr;
    QAction* nextTab_ = nullptr;
    QAction* previousTab_ = nullptr;
    QAction* tabPosition_ = nullptr;
    QAction* update_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
    QAction* review_ = nullptr;
    // The Help items that open a page of the site, each with its page.
    std::vector<std::pair<QAction*, SitePage>> siteItems_;
    std::function<void()> unwatchUpdates_;
};

} // namespace velm
