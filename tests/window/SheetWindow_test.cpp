// The application's window on an X server of its own (run by tests/window/run-under-xvfb) with the
// engine's real terminal views: the SSH sheet is typed into by xdotool through the server, and what
// it launches goes through the model to the real ssh client, or is refused before any child starts.

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QWindow>

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/shell/AppearanceLook.h"
#include "app/model/ModelTestSupport.h"
#include "app/shell/FieldsSheet.h"
#include "app/shell/MainWindow.h"
#include "app/shell/PaneHostView.h"
#include "app/shell/ShellTestSupport.h"
#include "app/shell/VelmChrome.h"
#include "engine/view/LocalProcessViewTestSupport.h"
#include "engine/view/TerminalView.h"
#include "tests/support/HeadlessSession.h"
#include "tests/window/WindowTestSupport.h"

namespace velm {
namespace {

using pallux::test_support::runUntil;
using test_support::terminalView;
using pallux::test_support::screenText;
using test_support::shotFolder;
using test_support::xdotool;

// The names of this process's child processes.
std::vector<std::string> childNames() {
    std::vector<std::string> names;
    DIR* proc = ::opendir("/proc");
    if (!proc) return names;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && state != 'Z')
            names.push_back(line.substr(line.find('(') + 1, close - line.find('(') - 1));
    }
    ::closedir(proc);
    return names;
}

// The colour of the most opaque pixel of the header's profile icon.
QColor iconColour(PaneHeader& header) {
    const QImage icon = header.iconLabel().pixmap().toImage();
    QColor best(Qt::transparent);
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (const QColor c = icon.pixelColor(x, y); c.alpha() > best.alpha()) best = c;
    return best;
}

class SheetWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under an X server";
        ASSERT_TRUE(pallux::test_support::findProgram("xdotool")) << pallux::test_support::notInstalled("xdotool");
        ASSERT_TRUE(std::filesystem::exists("/usr/bin/ssh")) << pallux::test_support::notInstalled("ssh");
        terminals->actions = paneHeaderActions(f.model);
        window = std::make_unique<MainWindow>(f.model);
        window->show();
        ASSERT_TRUE(runUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    }
    void TearDown() override {
        for (const auto& pane : f.model->allPanes())
            if (pane->terminal().processRunning()) pane->terminal().terminate();
        runUntil([&] { return childNames().empty(); });
    }

    // Opens the SSH sheet as the profile menus do, and gives it the keyboard.
    FieldsSheet* openSSHSheet() {
        f.model->choose(ProfileID::ssh, Placement::tab, nullptr);
        FieldsSheet* sheet = nullptr;
        const bool shown = runUntil([&] {
            sheet = nullptr;
            for (auto* dialog : window->findChildren<QDialog*>())
                if (auto* fields = dynamic_cast<FieldsSheet*>(dialog); fields && fields->isVisible())
                    sheet = fields;
            return sheet && sheet->windowHandle() && sheet->windowHandle()->isExposed();
        });
        EXPECT_TRUE(shown) << "no SSH sheet on the screen";
        if (!shown) return nullptr;
        // No window manager: hand the sheet the keyboard ourselves.
        EXPECT_TRUE(xdotool({"windowfocus", "--sync", QString::number(sheet->winId())}));
        const bool focused = runUntil([&] { return sheet->fields()[0]->hasFocus(); });
        EXPECT_TRUE(focused) << "the sheet's field has no keyboard focus";
        return focused ? sheet : nullptr;
    }

    std::shared_ptr<WindowPaneTerminals> terminals = std::make_shared<WindowPaneTerminals>();
    test_support::ModelFixture f{terminals};
    std::unique_ptr<MainWindow> window;
};

TEST_F(SheetWindow, AnOptionTypedAsDestinationFailsThePaneAndStartsNoSSH) {
    const std::string pwned = f.dir.filePath("pwned").toStdString();
    const std::string typed = "-oProxyCommand=touch " + pwned;
    FieldsSheet* sheet = openSSHSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(xdotool({"type", "--delay", "10", "--", QString::fromStdString(typed)}));
    ASSERT_TRUE(runUntil([&] { return sheet->fields()[0]->text().toStdString() == typed; }))
        << sheet->fields()[0]->text().toStdString();
    // The sheet checks nothing but blankness.
    EXPECT_TRUE(sheet->runButton().isEnabled());
    if (const QString folder = shotFolder(); !folder.isEmpty()) {
        EXPECT_TRUE(sheet->screen()->grabWindow(sheet->winId()).save(folder + "/ssh-sheet.png"));
    }
    ASSERT_TRUE(xdotool({"key", "Return"}));

    const std::string message = "Enter a valid Destination. Type options in a shell instead.";
    std::shared_ptr<Pane> pane;
    ASSERT_TRUE(runUntil([&] {
        pane = f.model->activePane();
        return pane && pane->state().kind == PaneState::Kind::failed;
    }));
    EXPECT_FALSE(f.model->prompt());
    EXPECT_EQ(pane->profile(), ProfileID::ssh);
    EXPECT_EQ(pane->args().at("host"), typed);
    EXPECT_EQ(pane->state().message, message);
    auto* view = terminalView(*pane);
    ASSERT_TRUE(runUntil([&] { return screenText(*view).find(message) != std::string::npos; }))
        << screenText(*view);
    auto& host = *paneHostView(*pane);
    EXPECT_EQ(host.header().stateLabel().text(), "Could not start");
    EXPECT_TRUE(host.header().actionButton().isVisible());
    EXPECT_EQ(host.header().actionButton().text(), "Restart");
    // No child was ever started, so nothing ran the proxy command.
    EXPECT_FALSE(pane->terminal().processPending());
    EXPECT_EQ(pane->terminal().shellPid(), 0);
    EXPECT_TRUE(childNames().empty());
    EXPECT_FALSE(std::filesystem::exists(pwned));

    // The header as the X server shows it.
    ASSERT_TRUE(runUntil([&] { return host.header().isVisible() && window->windowHandle()->isExposed(); }));
    QCoreApplication::processEvents();
    const QRect headerRect(host.header().mapTo(window.get(), QPoint(0, 0)), host.header().size());
    const QImage shot =
        window->screen()->grabWindow(window->winId()).toImage().copy(headerRect.adjusted(0, 0, 0, 40));
    ASSERT_FALSE(shot.isNull());
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            colours.insert(shot.pixel(x, y));
    // Text, icons and the bar: far more than the bar's own colour.
    EXPECT_GT(colours.size(), 8);
    if (const QString folder = shotFolder(); !folder.isEmpty()) {
        EXPECT_TRUE(shot.save(folder + "/failed-pane-header.png"));
        EXPECT_TRUE(window->screen()->grabWindow(window->winId()).save(folder + "/failed-pane-window.png"));
    }

    // Dark: the profile icon takes the dark chrome's icon colour.
    const auto secondary = [&] { return VelmChrome::icon(f.model->dark()).rgb(); };
    const QRgb light = secondary();
    EXPECT_EQ(iconColour(host.header()).rgb(), light);
    Appearances::apply(Appearance::dark);
    f.model->setDark(true);
    QCoreApplication::processEvents();
    EXPECT_NE(secondary(), light);
    EXPECT_EQ(iconColour(host.header()).rgb(), secondary());
    // The message stays on the screen, drawn light on the dark background.
    QImage dark;
    EXPECT_TRUE(runUntil([&] {
        dark = window->screen()->grabWindow(window->winId()).toImage().copy(headerRect.adjusted(0, 0, 0, 40));
        int lightPixels = 0;
        for (int y = headerRect.height(); y < dark.height(); ++y)
            for (int x = 0; x < dark.width(); ++x)
                lightPixels += dark.pixelColor(x, y).lightness() > 160;
        return lightPixels > 100;
    }));
    if (const QString folder = shotFolder(); !folder.isEmpty()) {
        EXPECT_TRUE(dark.save(folder + "/failed-pane-header-dark.png"));
    }
    Appearances::apply(Appearance::system);
}

TEST_F(SheetWindow, ADestinationStartsTheRealSSHAndEscapeLaunchesNothing) {
    FieldsSheet* sheet = openSSHSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(runUntil([&] { return !f.model->prompt(); }));
    EXPECT_TRUE(f.model->allPanes().empty());

    // Nothing listens on the local ssh port: the client says so in the pane and ends.
    sheet = openSSHSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(xdotool({"type", "--delay", "10", "  nobody@127.0.0.1 "}));
    ASSERT_TRUE(runUntil([&] { return sheet->fields()[0]->text() == "  nobody@127.0.0.1 "; }));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    std::shared_ptr<Pane> pane;
    ASSERT_TRUE(runUntil([&] { return (pane = f.model->activePane()) != nullptr; }));
    EXPECT_EQ(pane->args().at("host"), "nobody@127.0.0.1");
    EXPECT_EQ(paneHostView(*pane)->header().titleLabel().text(),
              "SSH \u00b7 nobody@127.0.0.1");
    auto* view = terminalView(*pane);
    ASSERT_TRUE(runUntil([&] { return screenText(*view).find("127.0.0.1") != std::string::npos; }))
        << screenText(*view);
    // The client ran: it ended with its own status for a refused connection, or still runs when
    // something answers there.
    EXPECT_TRUE(runUntil([&] {
        return pane->state() == PaneState::exited(255) || pane->terminal().shellPid() > 0;
    })) << screenText(*view);
}

// A tap of Alt in a pane leaves the keyboard with the pane: the menu bar takes no keys after it
// (Down would open the File menu).
TEST_F(SheetWindow, AltTapInAPaneLeavesTheMenuBarAlone) {
    f.model->launch(ProfileID::bash, {}, Placement::tab, nullptr);
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", QString::number(window->winId())}));
    // The window hands the keyboard to the active pane.
    pallux::TerminalView* pane = nullptr;
    ASSERT_TRUE(runUntil([&] {
        pane = dynamic_cast<pallux::TerminalView*>(QApplication::focusWidget());
        return pane && pane->isVisible();
    }));
    ASSERT_TRUE(window->menuBar()->isVisible());

    ASSERT_TRUE(xdotool({"key", "Alt_L"}));
    ASSERT_TRUE(xdotool({"key", "Down"}));
    // The letters after it reach the shell in the pane, not the menu.
    ASSERT_TRUE(xdotool({"type", "alt-ok"}));
    EXPECT_TRUE(pallux::test_support::waitForText(*pane, "alt-ok")) << pallux::test_support::screenText(*pane);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(window->menuBar()->activeAction(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), pane);
}

} // namespace
} // namespace velm
