/*
 * Triggers the menu actions that AppCommands builds, and feeds key events to AppDelegate, then
 * checks the effect on the model, the window and the recorded service calls. Menus supplies
 * services whose functions read and write its own members, so a test changes a member, refreshes
 * the items and looks at the result. That refresh comes from validate() or from the update
 * service's notice; changing a member alone leaves titles and enabled states as they were. Chords
 * adds a focused terminal view and imitates how a key press is offered to the shortcuts before it
 * reaches the terminal. Keys passes events straight to the delegate's shortcut handlers.
 */
#include "app/shell/AppCommands.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QtTest/qtestkeyboard.h>
#include <gtest/gtest.h>

#include "app/model/AppVariant.h"
#include "app/model/ModelTestSupport.h"
#include "app/services/ServicesTestSupport.h"
#include "app/services/Updates.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/PaneHostView.h"
#include "app/shell/ShellTestSupport.h"
#include "app/shell/UpdateMenuItems.h"
#include "engine/face/TerminalPaneFindActions.h"
#include "engine/view/ViewTestSupport.h"
#include "tests/support/NativeKeyEvents.h"

namespace velm {
namespace {

using test_support::item;
using test_support::ShellFixture;
using test_support::titles;
using test_support::terminalView;

// The menus in a plain window over a model in testing mode, with every seam recorded.
struct Menus : ShellFixture {
    // Names of the window and update seams in the order they ran, so a test can check the sequence
    // as well as which ones were reached.
    std::vector<std::string> calls;
    std::vector<QUrl> opened;
    // The three answers below are read through `this` at the moment the menus ask, so a test may
    // change them after construction. The items show the change once validate() or
    // updatesChanged() has run.
    std::optional<std::string> update;
    bool checking = false;
    bool sent = false;
    // What the update service calls when its state changes; set while the menus watch it.
    std::function<void()> updatesChanged;
    // Must stay declared before `commands`. AppCommands is a QObject child of the window, so the
    // window would delete it when destroyed first, and the unique_ptr would then delete it again.
    // With this order the commands go first and take themselves off the window's child list.
    QMainWindow window;
    std::unique_ptr<AppCommands> commands;

    // `adjust` gets the filled-in services just before the menus are built, because site titles,
    // the review item's name and the update watch are settled in the AppCommands constructor and
    // later changes to the local copy would not reach it.
    explicit Menus(
        std::shared_ptr<PaneTerminalFactory> terminals = std::make_shared<test_support::FakeTerminals>(),
        const std::function<void(AppServices&)>& adjust = {})
        : ShellFixture(std::move(terminals)) {
        AppServices services;
        // Keeps the callback so that a test can play the update service by calling it. The
        // returned function empties it again, and since the AppCommands destructor runs that
        // function, an empty `updatesChanged` shows that the watch has ended.
        services.watchUpdates = [this](std::function<void()> changed) {
            updatesChanged = std::move(changed);
            return std::function<void()>([this] { updatesChanged = nullptr; });
        };
        // The inner function stores the bare pointer to the name, which is fine for the string
        // literals passed here; a pointer into a temporary string would dangle by the time the
        // item is triggered.
        const auto record = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
        services.showSettings = record("settings");
        services.showAbout = record("about");
        services.showUpdate = record("update");
        services.checkForUpdates = record("check");
        services.showReview = record("review");
        services.availableUpdate = [this] { return update; };
        services.checkingForUpdates = [this] { return checking; };
        services.reviewSent = [this] { return sent; };
        // Having a function here also keeps AppCommands from installing its QDesktopServices
        // default, so triggering a Help item in a test starts no browser or mail program.
        services.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        if (adjust) adjust(services);
        commands = std::make_unique<AppCommands>(window, f.model, services);
    }
    QAction* file(const char* title) { return item(*commands->fileMenu(), QString::fromUtf8(title)); }
    QAction* help(const char* title) { return item(*commands->helpMenu(), QString::fromUtf8(title)); }
    // Launches through the model, not through a menu item, so tests can set up panes without
    // depending on the File menu they may be checking.
    std::shared_ptr<Pane> bash(Placement placement = Placement::tab) {
        return m.launch(ProfileID::bash, {}, placement, nullptr);
    }
};

TEST(AppCommands, MenusHoldTheirItemsInOrderWithTheLinuxShortcuts) {
    Menus s;
    const std::vector<QString> file = {"New Tab",     "New Workspace",     "New Tab with Profile",
                                       "-",           "Split Right",       "Split Down",
                                       "-",           "Close Pane",        "Close Tab",
                                       "Rename Tab…", "Rename Workspace…", "-",
                                       "Quit Velm"};
    EXPECT_EQ(titles(*s.commands->fileMenu()), file);
    const std::vector<QString> edit = {"Copy", "Paste", "Select All", "-", "Find", "-", "Settings…"};
    EXPECT_EQ(titles(*s.commands->editMenu()), edit);
    // The model starts with the tabs on top, so the last item offers the move to the left; its
    // title names what triggering it will do, not the present position.
    const std::vector<QString> view = {"Next Tab", "Previous Tab", "Move Session Tabs to the Left"};
    EXPECT_EQ(titles(*s.commands->viewMenu()), view);
    const std::vector<QString> help = {"Velm Help",
                                       "What's New",
                                       "-",
                                       "Suggest a Feature…",
                                       "Write a Review on orvane.app",
                                       "Buy Me a Coffee…",
                                       "-",
                                       "Contact Support",
                                       "-",
                                       "",
                                       "About Velm",
                                       "Check for Updates…",
                                       "Write a Review…"};
    // The untitled entry is the update item. It is created without text and hidden, and gets a
    // title only when a newer build is known, yet it keeps its place in the action list. Counting
    // from 0 with separators included it is number 9, the index the update tests below use;
    // inserting an item above it means changing them.
    EXPECT_EQ(titles(*s.commands->helpMenu()), help);
    const std::vector<QString> find = {"Find…", "Find Next", "Find Previous", "Use Selection for Find"};
    EXPECT_EQ(titles(*item(*s.commands->editMenu(), "Find")->menu()), find);

    struct Case {
        QMenu* menu;
        const char* title;
        const char* keys;
    };
    const Case cases[] = {
        {s.commands->fileMenu(), "New Tab", "Ctrl+Shift+T"},
        {s.commands->fileMenu(), "New Workspace", "Ctrl+Alt+Shift+T"},
        {s.commands->fileMenu(), "Split Right", "Ctrl+Shift+D"},
        {s.commands->fileMenu(), "Split Down", "Ctrl+Alt+Shift+D"},
        {s.commands->fileMenu(), "Close Pane", "Ctrl+Shift+W"},
        {s.commands->fileMenu(), "Close Tab", "Ctrl+Alt+Shift+W"},
        {s.commands->fileMenu(), "Rename Tab…", ""},
        {s.commands->fileMenu(), "Quit Velm", "Ctrl+Shift+Q"},
        {s.commands->editMenu(), "Copy", "Ctrl+Shift+C"},
        {s.commands->editMenu(), "Paste", "Ctrl+Shift+V"},
        {s.commands->editMenu(), "Select All", "Ctrl+Shift+A"},
        {s.commands->editMenu(), "Settings…", "Ctrl+Shift+,"},
        {s.commands->viewMenu(), "Next Tab", "Ctrl+Tab"},
        {s.commands->viewMenu(), "Previous Tab", "Ctrl+Shift+Tab"},
        {s.commands->helpMenu(), "Velm Help", "Ctrl+Shift+?"},
        {s.commands->helpMenu(), "What's New", ""},
    };
    for (const auto& c : cases) {
        const QAction* action = item(*c.menu, QString::fromUtf8(c.title));
        // shortcut() gives the first sequence of an item that has several, so for Velm Help this
        // checks Ctrl+Shift+?, which buildHelp() lists ahead of Ctrl+?.
        EXPECT_EQ(action->shortcut().toString(), QString::fromUtf8(c.keys)) << c.title;
        // add() sets the application-wide context only together with a shortcut, so items without
        // keys have no context worth checking.
        if (*c.keys) {
            EXPECT_EQ(action->shortcutContext(), Qt::ApplicationShortcut) << c.title;
        }
    }
    // One sequence each: a second form of a chord on the same item makes Qt drop it as ambiguous
    // when one key press is offered as both. Help is the exception: X11 offers its chord as Ctrl+?.
    const QAction* helpItem = s.help("Velm Help");
    for (const auto* menu :
         {s.commands->fileMenu(), s.commands->editMenu(), s.commands->viewMenu(), s.commands->helpMenu()})
        for (const QAction* action : menu->actions())
            if (action != helpItem) {
                EXPECT_LE(action->shortcuts().size(), 1) << action->text().toStdString();
            }
    // Compares the whole list, order included, because the first sequence is the one that
    // shortcut() returns.
    EXPECT_EQ(helpItem->shortcuts(), (QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Question),
                                                      QKeySequence(Qt::CTRL | Qt::Key_Question)}));
}

TEST(AppCommands, FileItemsWithoutATarget) {
    Menus s;
    // Each of these looks for a current workspace, and the tab items for a selected tab as well,
    // before acting. With an empty model they must fall through without a prompt or a close
    // question.
    for (const char* title : {"Close Tab", "Rename Tab…", "Rename Workspace…"})
        s.file(title)->trigger();
    EXPECT_TRUE(s.m.workspaces().empty());
    EXPECT_FALSE(s.m.prompt());
    EXPECT_TRUE(s.asked.empty());
    // Close Pane with no pane closes the main window (which is the quit).
    s.window.show();
    // closePane() decides by QApplication::activeWindow(). The active window is the main one and
    // there is no pane, so it gets past both earlier branches to the final close() on that window.
    QApplication::setActiveWindow(&s.window);
    s.file("Close Pane")->trigger();
    EXPECT_FALSE(s.window.isVisible());
    // A split with no pane to split opens a tab of the default profile, in a new workspace.
    s.file("Split Down")->trigger();
    ASSERT_EQ(s.m.workspaces().size(), 1u);
    ASSERT_TRUE(s.m.activePane());
    EXPECT_EQ(s.m.activePane()->profile(), ProfileID::shell);
}

// Walks one workspace through the File items in a single run, so each step depends on the tabs,
// the active pane and the recorded questions left by the steps before it.
TEST(AppCommands, FileItemsOpenSplitCloseAndRename) {
    Menus s;
    s.file("New Tab")->trigger();
    ASSERT_EQ(s.m.workspaces().size(), 1u);
    const auto workspace = s.m.current();
    const auto first = s.m.activePane();
    ASSERT_TRUE(first);
    s.file("Split Right")->trigger();
    const auto right = s.m.activePane();
    s.file("Split Down")->trigger();
    const auto below = s.m.activePane();
    const auto tab = first->tab();
    // A new split becomes the active pane, so Split Down divides `right` and not `first`. That
    // gives the order first, right, below, all in the one tab.
    EXPECT_EQ(tab->root().panes(), (std::vector<std::shared_ptr<Pane>>{first, right, below}));
    EXPECT_EQ(below->tab(), tab);

    s.file("New Tab")->trigger();
    EXPECT_EQ(workspace->tabs().size(), 2u);
    EXPECT_EQ(s.m.activePane()->profile(), ProfileID::shell);

    // Rename Tab… and Rename Workspace… only set the prompt.
    s.m.select(tab);
    s.file("Rename Tab…")->trigger();
    ASSERT_TRUE(s.m.prompt());
    const auto* renameTab = std::get_if<Prompt::RenameTab>(&s.m.prompt()->value);
    ASSERT_TRUE(renameTab);
    EXPECT_EQ(renameTab->tab, tab);
    // Replaces the tab prompt that is still set from the step before; the variant must now hold
    // the workspace alternative.
    s.file("Rename Workspace…")->trigger();
    const auto* renameWorkspace = std::get_if<Prompt::RenameWorkspace>(&s.m.prompt()->value);
    ASSERT_TRUE(renameWorkspace);
    EXPECT_EQ(renameWorkspace->workspace, workspace);

    // In another window of the application, Close Pane closes that window and leaves the panes.
    s.m.setActive(right);
    s.window.show();
    // Has no parent, so it is a top-level window of its own and can become the active window in
    // place of the main one. closePane() then closes it and returns before it looks at the model.
    QWidget settings;
    settings.show();
    QApplication::setActiveWindow(&settings);
    s.file("Close Pane")->trigger();
    EXPECT_FALSE(settings.isVisible());
    EXPECT_TRUE(s.asked.empty());
    EXPECT_TRUE(s.window.isVisible());
    QApplication::setActiveWindow(&s.window);

    // Closing running sessions asks first, with the count.
    s.file("Close Pane")->trigger();
    // requestClose() only files a question while the session runs. The pane is still there until
    // the test answers with close() on the recorded entry.
    ASSERT_EQ(s.asked.size(), 1u);
    EXPECT_EQ(s.asked[0].title, "Close pane?");
    EXPECT_EQ(s.asked[0].count, 1);
    s.asked[0].close();
    EXPECT_EQ(tab->root().panes(), (std::vector<std::shared_ptr<Pane>>{first, below}));
    s.file("Close Tab")->trigger();
    ASSERT_EQ(s.asked.size(), 2u);
    EXPECT_EQ(s.asked[1].title, "Close " + tab->name() + "?");
    // Two panes are left in the tab after `right` went, hence the count of 2. This question is
    // never answered, so both tabs must still exist on the next line.
    EXPECT_EQ(s.asked[1].count, 2);
    EXPECT_EQ(workspace->tabs().size(), 2u);

    s.file("New Workspace")->trigger();
    EXPECT_EQ(s.m.workspaces().size(), 2u);
    EXPECT_NE(s.m.current(), workspace);
    ASSERT_TRUE(s.m.current()->selected());
    EXPECT_EQ(s.m.current()->selected()->root().panes().size(), 1u);
}

TEST(AppCommands, ViewItemsMoveBetweenTabsAndMoveTheTabs) {
    Menus s;
    // Each launch selects its new tab, so the run starts on c. Next Tab wraps round from c to a;
    // the two Previous Tab steps then go from a back to c and on to b.
    const auto a = s.bash(), b = s.bash(), c = s.bash();
    const auto& workspace = s.m.current();
    EXPECT_EQ(workspace->selected(), c->tab());
    s.commands->nextTab()->trigger();
    EXPECT_EQ(workspace->selected(), a->tab());
    s.commands->previousTab()->trigger();
    s.commands->previousTab()->trigger();
    EXPECT_EQ(workspace->selected(), b->tab());

    QMenu& view = *s.commands->viewMenu();
    item(view, "Move Session Tabs to the Left")->trigger();
    EXPECT_TRUE(s.m.verticalTabs());
    // Triggering the item changes the model but not the item's own title. Without this refresh the
    // lookup by the new title below would not find it; in use, the menu does the same just before
    // it opens.
    s.commands->validate();
    item(view, "Move Session Tabs to the Top")->trigger();
    EXPECT_FALSE(s.m.verticalTabs());
}

TEST(AppCommands, HelpItemsOpenTheSiteAndReachTheirSeams) {
    Menus s;
    for (const char* title : {"Velm Help", "What's New", "Suggest a Feature…", "Write a Review on orvane.app",
                              "Buy Me a Coffee…", "Contact Support"})
        s.help(title)->trigger();
    const std::vector<QString> urls = {
        "https://orvane.app/velm/help",  "https://orvane.app/velm/whats-new",
        "https://orvane.app/velm/ideas", "https://orvane.app/velm/review",
        "https://orvane.app/coffee",     "mailto:support@orvane.app?subject=Orvane%20Velm"};
    std::vector<QString> opened;
    for (const auto& url : s.opened)
        opened.push_back(url.toString(QUrl::FullyEncoded));
    // Compared fully encoded, because QUrl's default text form shows the %20 in the mail subject
    // as a plain space and would not match the expected string.
    EXPECT_EQ(opened, urls);

    s.help("About Velm")->trigger();
    s.help("Check for Updates…")->trigger();
    s.help("Write a Review…")->trigger();
    item(*s.commands->editMenu(), "Settings…")->trigger();
    EXPECT_EQ(s.calls, (std::vector<std::string>{"about", "check", "review", "settings"}));

    // The update item shows only with a newer version; a running check and a sent review disable
    // their items.
    QMenu& help = *s.commands->helpMenu();
    // Fetched by position because the item has no title yet, and held as a pointer because its
    // title changes once an update is known.
    QAction* update = help.actions()[9];
    EXPECT_FALSE(update->isVisible());
    s.update = "1.4";
    s.checking = true;
    s.sent = true;
    s.commands->validate();
    EXPECT_TRUE(update->isVisible());
    EXPECT_EQ(update->text(), "Update Available: Velm 1.4…");
    update->trigger();
    EXPECT_EQ(s.calls.back(), "update");
    EXPECT_FALSE(s.help("Check for Updates…")->isEnabled());
    // The same action as "Write a Review…" above: validate() renames it once the review is sent,
    // so it has to be looked up by its new title.
    EXPECT_FALSE(s.help("Review Sent")->isEnabled());
    // The review page itself still opens from its own item.
    EXPECT_TRUE(s.help("Write a Review on orvane.app")->isEnabled());
}

TEST(AppCommands, TheUpdateItemsFollowTheServiceWhileTheMenuIsOpen) {
    Menus s;
    QAction* update = s.commands->helpMenu()->actions()[9];
    // The AppCommands constructor starts the watch, so the callback must be in place before
    // anything has been triggered or opened.
    ASSERT_TRUE(s.updatesChanged);
    EXPECT_FALSE(update->isVisible());
    // No validate in between: the service's own change brings the items up to date.
    s.update = "9.9";
    s.checking = true;
    s.updatesChanged();
    EXPECT_TRUE(update->isVisible());
    EXPECT_EQ(update->text(), "Update Available: Velm 9.9…");
    EXPECT_FALSE(s.help("Check for Updates…")->isEnabled());
    s.update.reset();
    s.checking = false;
    s.updatesChanged();
    EXPECT_FALSE(update->isVisible());
    EXPECT_TRUE(s.help("Check for Updates…")->isEnabled());
    // Destroys the menus while the fixture lives on, which lets the test see that the destructor
    // ended the watch. A callback left behind would still point at the deleted AppCommands.
    s.commands.reset();
    EXPECT_FALSE(s.updatesChanged);
}

// Runs the real Updates service against a local HTTP server, with connectUpdateItems() joining it
// to the menus, so the whole path from a fetched manifest to the visible item is covered without
// calling validate().
TEST(AppCommands, TheUpdateItemAppearsWithACheckThatFindsANewerBuildAndGoesWithOneThatFindsNone) {
    velm::test_support::PythonHttpServer server;
    ASSERT_GT(server.port(), 0);
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.filePath(QStringLiteral("u.ini")), QStringList());
    UpdatesServices services;
    services.defaults = &defaults;
    services.clock = std::make_shared<velm::test_support::ManualClock>();
    services.manifestURL = QUrl(server.base() + QStringLiteral("updates/velm-linux.json"));
    services.manifestURLGiven = true;
    services.system = SystemVersion{6, 1, 0};
    services.offline = false;
    // Each alert stub reports itself closed at once, as if the user had dismissed it immediately,
    // so that no alert is left waiting during a check.
    const auto close = [](std::function<void()> closed) { closed(); };
    services.alerts = {[](const UpdateManifest&, std::function<void()> closed) { closed(); }, close, close, close};
    Updates updates(services);
    // Declared after `updates`, and so destroyed before it: the menus end their watch in their
    // destructor, and the service they were connected to must still exist then.
    Menus s(std::make_shared<test_support::FakeTerminals>(),
            [&updates](AppServices& app) { connectUpdateItems(app, updates); });
    QAction* update = s.commands->helpMenu()->actions()[9];
    // The check finishes asynchronously, so the helper waits until its callback has set `done`. An
    // ASSERT inside a lambda returns from the lambda only; the test body goes on after a failure
    // here.
    const auto check = [&updates] {
        bool done = false;
        updates.check(false, [&done] { done = true; });
        ASSERT_TRUE(velm::test_support::eventually([&] { return done; }));
    };
    // The build number is one above the running build, for example 42 when AppVariant::build() is
    // 41, so the manifest stays newer as the application's own build number rises.
    server.put(QStringLiteral("updates/velm-linux.json"),
               QStringLiteral(R"({"version":"9.9","build":%1,"download":"https://site.example/get"})")
                   .arg(AppVariant::build() + 1)
                   .toUtf8());
    EXPECT_FALSE(update->isVisible());
    check();
    EXPECT_TRUE(update->isVisible());
    EXPECT_EQ(update->text(), "Update Available: Velm 9.9…");
    server.remove(QStringLiteral("updates/velm-linux.json"));
    // The manifest is gone from the server now. The item must disappear again, which shows that
    // the earlier result is not kept after a check that finds nothing.
    check();
    EXPECT_FALSE(update->isVisible());
}

TEST(AppCommands, WithoutASiteTheSitesItemsAreOff) {
    // The function is present but returns an invalid address, so the constructor does not put
    // MakerSite::url in its place. The review item finds no host to name and takes its wording
    // without one, and validate() switches the site items off.
    Menus s(std::make_shared<test_support::FakeTerminals>(),
            [](AppServices& services) { services.siteUrl = [](SitePage) { return QUrl(); }; });
    for (const char* title : {"Velm Help", "What's New", "Suggest a Feature…", "Write a Review on the Site",
                              "Buy Me a Coffee…"}) {
        QAction* action = s.help(title);
        ASSERT_NE(action, nullptr) << title;
        EXPECT_FALSE(action->isEnabled()) << title;
    }
    // These two are not in the list of site items, so a missing site must not affect them.
    EXPECT_TRUE(s.help("About Velm")->isEnabled());
    EXPECT_TRUE(s.help("Check for Updates…")->isEnabled());
}

TEST(AppCommands, EditItemsGoToTheActivePanesTerminal) {
    // Uses terminals that live in real TerminalPane widgets, since Copy, Select All and the find
    // actions work on the widget itself.
    Menus s(std::make_shared<WindowPaneTerminals>());
    QMenu& edit = *s.commands->editMenu();
    // No terminal: Copy and the find commands are off.
    s.commands->validate();
    EXPECT_EQ(s.commands->targetTerminal(), nullptr);
    EXPECT_FALSE(item(edit, "Copy")->isEnabled());
    // Find… leads the find actions.
    EXPECT_FALSE(s.commands->findActions().actions().front()->isEnabled());

    const auto a = s.bash();
    const auto b = s.bash(Placement::right);
    // Calling terminal() also creates the pane's terminal. targetTerminal() uses one that exists
    // already and never makes one, so without this the Edit items would have nothing to act on.
    a->terminal().feed("left pane");
    b->terminal().feed("right pane");
    s.m.setActive(b);
    s.commands->validate();
    EXPECT_EQ(s.commands->targetTerminal(), paneTerminal(*b));
    EXPECT_FALSE(item(edit, "Copy")->isEnabled()) << "nothing is selected";
    EXPECT_TRUE(s.commands->findActions().actions().front()->isEnabled());
    EXPECT_EQ(s.commands->findActions().target(), paneTerminal(*b));

    item(edit, "Select All")->trigger();
    // Selecting text does not itself refresh the menu; Copy's state is worked out from canCopy()
    // when validate() runs.
    s.commands->validate();
    ASSERT_TRUE(item(edit, "Copy")->isEnabled());
    item(edit, "Copy")->trigger();
    // The text comes from b, the active pane, and not from a. Only the beginning is compared,
    // which leaves open what a whole-terminal selection adds after it.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("right pane"));
}

// The main window with the menus and a terminal that has the keyboard. A key arrives as Qt's X11
// backend delivers it: offered to the shortcuts first (in the form that backend offers it), and
// pressed into the terminal only when no shortcut took it.
struct Chords : Menus {
    pallux::test_support::RecordingViewDelegate host;
    // Owned by the window once it is the central widget, so it outlives the members of this
    // struct.
    pallux::TerminalView* view = new pallux::TerminalView(nullptr, pallux::test_support::testFont());

    // The shortcuts need an active window and the terminal needs the focus, so the window is shown
    // and activated before the view takes the keyboard. validate() then gives the items their
    // starting states; Copy is off because nothing is selected.
    Chords() {
        view->setTerminalDelegate(&host);
        window.setCentralWidget(view);
        window.show();
        QApplication::setActiveWindow(&window);
        view->setFocus();
        commands->validate();
    }
    // `host` is destroyed with this struct, but the view lives until the window in the base class
    // goes. Detaching it here keeps the view from calling a delegate that no longer exists.
    ~Chords() { view->setTerminalDelegate(nullptr); }

    // A chord: the shortcut form offered and the X11 event (key, key code, keysym, text, and the
    // modifiers held when they are not those of the form).
    struct Chord {
        // `key` and `modifiers` are what the shortcuts are offered, the fields after them what the
        // widget receives. The two can differ: Previous Tab is offered as Tab, while the event
        // carries Backtab.
        int key;
        Qt::KeyboardModifiers modifiers;
        int pressedKey;
        uint32_t evdev;
        uint32_t keysym;
        QString text;
        std::optional<Qt::KeyboardModifiers> held = std::nullopt;
    };
    // Ctrl+Shift+letter, with Alt too when `alt`.
    static Chord letter(char upper, uint32_t evdev, bool alt = false) {
        const Qt::KeyboardModifiers modifiers =
            Qt::ControlModifier | Qt::ShiftModifier | (alt ? Qt::AltModifier : Qt::NoModifier);
        // The text is the control character that Ctrl makes of the letter: for C, 67 - 65 + 1 = 3,
        // which is ^C. That is what the program would receive if the chord got through to the
        // terminal.
        return {upper, modifiers, upper, evdev, uint32_t(upper), QString(QChar(upper - 'A' + 1))};
    }
    void type(const Chord& c) {
        using namespace platform::test_support;
        const Qt::KeyboardModifiers held = c.held.value_or(c.modifiers);
        // The native modifier bits are built from the modifiers really held, not from the form
        // offered, so the event stays consistent when Shift was spent on the symbol.
        const uint32_t state = (held & Qt::ShiftModifier ? shiftBit : 0) |
                               (held & Qt::ControlModifier ? controlBit : 0) |
                               (held & Qt::AltModifier ? mod1Bit : 0);
        QKeyEvent event = press(c.pressedKey, held, c.evdev, c.keysym, state, c.text);
        // The focused widget sees the event itself, the shortcuts the form offered (which a
        // receiver that claims no keys passes on to them).
        QKeyEvent override(QEvent::ShortcutOverride, event.key(), event.modifiers(), event.nativeScanCode(),
                           event.nativeVirtualKey(), event.nativeModifiers(), event.text());
        QApplication::sendEvent(view, &override);
        // If the view claims the key in the override, the shortcuts are never asked. Otherwise a
        // shortcut that takes the chord ends the delivery here and the terminal gets no key press.
        if (!override.isAccepted() &&
            qt_sendShortcutOverrideEvent(&window, event.timestamp(), c.key, c.modifiers, c.text))
            return;
        QApplication::sendEvent(view, &event);
    }
    // What reached the program up to an "x" typed after it, which marks the end.
    std::string sentSoFar() {
        // That nothing was sent cannot be waited for, so a plain x is typed and awaited instead.
        // If ^C had got through, the host would hold ^C followed by x, and the result would be ^C;
        // an empty result means the chord sent nothing.
        type({Qt::Key_X, Qt::NoModifier, Qt::Key_X, 45, 'x', QStringLiteral("x")});
        EXPECT_TRUE(pallux::test_support::runUntil([&] { return !host.sent.empty() && host.sent.back() == 'x'; }));
        // Empties the record as it is read, so the next call reports only what was typed since.
        std::string sent = std::exchange(host.sent, {});
        if (!sent.empty()) sent.pop_back();
        return sent;
    }
};

TEST(AppCommands, AChordOfAnItemIsTheMenusEvenWhileTheItemIsDisabled) {
    Chords s;
    QAction* help = s.help("Velm Help");
    struct Case {
        const char* title;
        Chords::Chord chord;
    };
    const Case cases[] = {
        {"New Tab", Chords::letter('T', 20)},
        {"New Workspace", Chords::letter('T', 20, true)},
        {"Split Right", Chords::letter('D', 32)},
        {"Split Down", Chords::letter('D', 32, true)},
        {"Close Pane", Chords::letter('W', 17)},
        {"Close Tab", Chords::letter('W', 17, true)},
        {"Quit Velm", Chords::letter('Q', 16)},
        {"Copy", Chords::letter('C', 46)},
        {"Paste", Chords::letter('V', 47)},
        {"Select All", Chords::letter('A', 30)},
        {"Find…", Chords::letter('F', 33)},
        {"Find Next", Chords::letter('G', 34)},
        {"Find Previous", Chords::letter('G', 34, true)},
        {"Use Selection for Find", Chords::letter('E', 18)},
        // Shift+, is "<": X11 offers the chord by its unshifted key.
        {"Settings…", {Qt::Key_Comma, Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Less, 51, '<', "<"}},
        {"Previous Tab",
         {Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Backtab, 15, 0xfe20, QString()}},
        {"Velm Help",
         {Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Question, 53, '?', "\x7f"}},
    };
    // Filled in the order of `cases`, so one index serves both lists; items[2] further down is
    // Split Right.
    std::vector<QAction*> items;
    for (const auto& c : cases) {
        QAction* found = nullptr;
        for (const QMenu* menu : {s.commands->fileMenu(), s.commands->editMenu(), s.commands->viewMenu(),
                                  s.commands->helpMenu()})
            if (!found) found = test_support::detail::find(*menu, QString::fromUtf8(c.title));
        ASSERT_TRUE(found) << c.title;
        items.push_back(found);
    }
    int triggered = 0;
    for (QAction* action : items) {
        QObject::connect(action, &QAction::triggered, [&] { ++triggered; });
        if (action != item(*s.commands->editMenu(), "Copy")) action->setEnabled(false);
    }
    // Copy is off by itself: nothing is selected.
    ASSERT_FALSE(item(*s.commands->editMenu(), "Copy")->isEnabled());
    for (const auto& c : cases) {
        s.type(c.chord);
        // Read after every chord, so that a character reaching the program is reported under the
        // title of the item that let it through.
        EXPECT_EQ(s.sentSoFar(), "") << c.title;
    }
    EXPECT_EQ(triggered, 0);
    EXPECT_TRUE(s.opened.empty());
    EXPECT_TRUE(s.m.workspaces().empty());
    EXPECT_TRUE(s.window.isVisible());

    // Enabled again, an item takes its chord as before; Help also in the form X11 offers it.
    help->setEnabled(true);
    s.type(cases[std::size(cases) - 1].chord);
    // X11 offers Ctrl+Shift+/ to the shortcuts as Ctrl+?: Shift went into the symbol.
    Chords::Chord x11 = cases[std::size(cases) - 1].chord;
    // The press still holds Ctrl and Shift, but the form offered to the shortcuts has Ctrl alone.
    // `held` has to be copied before `modifiers` is narrowed on the next line.
    x11.held = x11.modifiers;
    x11.modifiers = Qt::ControlModifier;
    s.type(x11);
    EXPECT_EQ(s.sentSoFar(), "");
    // One opening for each of the two forms typed. More than two would mean that a single press
    // had triggered the item twice.
    EXPECT_EQ(s.opened, (std::vector<QUrl>(2, QUrl("https://orvane.app/velm/help"))));
    items[2]->setEnabled(true);
    s.type(cases[2].chord);
    EXPECT_EQ(s.sentSoFar(), "");
    EXPECT_EQ(s.m.workspaces().size(), 1u) << "Split Right with no pane opens a workspace";
}

// Key presses as the key monitor sees them, aimed at a widget of the main window.
struct Keys : Menus {
    QWidget* inside = new QWidget(&window);
    // Built on the base's window and commands, and destroyed before them. The tests call its
    // handlers directly, so no event filter has to be installed.
    AppDelegate delegate{f.model, window, *commands};
    // Returns whether the delegate took the key. Without a receiver the event is aimed at a child
    // of the main window, the case in which shortcuts should work.
    bool press(int key, Qt::KeyboardModifiers modifiers, QObject* receiver = nullptr) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        return delegate.splitShortcut(event, receiver ? receiver : inside);
    }
};

TEST(AppDelegate, SplitShortcutTakesExactlyCtrlAltShiftRightOrDownInTheMainWindow) {
    Keys k;
    const auto a = k.bash();
    const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool taken;
    };
    const Case cases[] = {
        {Qt::Key_Right, chord, true},
        {Qt::Key_Down, chord, true},
        {Qt::Key_Down, chord | Qt::KeypadModifier, true},
        {Qt::Key_Left, chord, false},
        {Qt::Key_Right, chord | Qt::MetaModifier, false},
        {Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier, false},
        {Qt::Key_Right, Qt::AltModifier, false},
        {Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, false},
    };
    // Counts along with the cases: each chord that is taken adds one pane and each refused one
    // adds none. From 1 pane, the three taken chords lead to the 4 checked after the loop.
    size_t panes = 1;
    for (const auto& c : cases) {
        EXPECT_EQ(k.press(c.key, c.modifiers), c.taken) << c.key << " " << c.modifiers;
        panes += c.taken;
        EXPECT_EQ(a->tab()->root().panes().size(), panes);
    }
    const auto tree = a->tab()->root().panes();
    EXPECT_EQ(tree.size(), 4u);

    // Not while a prompt waits, not for another window, not with a sheet on the main window.
    k.m.setPrompt(Prompt{Prompt::RenameTab{a->tab()}});
    EXPECT_FALSE(k.press(Qt::Key_Right, chord));
    k.m.setPrompt(std::nullopt);
    QWidget elsewhere;
    EXPECT_FALSE(k.press(Qt::Key_Right, chord, &elsewhere));
    QDialog sheet(&k.window);
    sheet.show();
    EXPECT_FALSE(k.press(Qt::Key_Right, chord));
    sheet.hide();
    // The same press works again once the sheet is hidden, which shows that the refusals above
    // came from the conditions and not from some lasting state.
    EXPECT_TRUE(k.press(Qt::Key_Right, chord));
    EXPECT_EQ(a->tab()->root().panes().size(), 5u);
}

TEST(AppDelegate, CtrlTabReachesTheViewMenuFromInsideTheWindow) {
    Keys k;
    const auto a = k.bash(), b = k.bash();
    const auto tab = [&](int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        return k.delegate.tabShortcut(event, k.inside);
    };
    // b was launched last and is selected, so with two tabs each accepted press switches to the
    // other one: to a, back to b, and to a again.
    EXPECT_TRUE(tab(Qt::Key_Tab, Qt::ControlModifier));
    EXPECT_EQ(k.m.current()->selected(), a->tab());
    EXPECT_TRUE(tab(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_EQ(k.m.current()->selected(), b->tab());
    // Backtab already implies Shift, so it counts as Previous Tab even when the event reports Ctrl
    // alone.
    EXPECT_TRUE(tab(Qt::Key_Backtab, Qt::ControlModifier));
    EXPECT_EQ(k.m.current()->selected(), a->tab());
    // A plain Tab is left alone so that it can go on to the focused widget; Ctrl+Alt+Tab is not
    // one of the View menu's chords either. The selection check after them confirms that neither
    // moved the tabs.
    EXPECT_FALSE(tab(Qt::Key_Tab, Qt::NoModifier));
    EXPECT_FALSE(tab(Qt::Key_Tab, Qt::ControlModifier | Qt::AltModifier));
    EXPECT_EQ(k.m.current()->selected(), a->tab());
    // Under tests the monitor is not installed.
    k.delegate.applicationDidFinishLaunching();
    EXPECT_FALSE(k.delegate.monitoring());
}

} // namespace
} // namespace velm
