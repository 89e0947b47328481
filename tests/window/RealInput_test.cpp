// Keys and pointer gestures made by xdotool on the X server (run by tests/window/run-under-xvfb)
// reach the program in the pane: the server's own key codes, modifier state and auto-repeat go
// through the view's translation, not events the test builds itself.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QWindow>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/view/LocalProcessViewTestSupport.h"
#include "engine/view/TerminalScroller.h"
#include "tests/support/HeadlessSession.h"
#include "tests/window/WindowTestSupport.h"

namespace pallux {
namespace {

using testing::ChildGuard;
using testing::findProgram;
using testing::notInstalled;
using testing::RecordingProcessDelegate;
using testing::runUntil;
using testing::ScratchHome;
using testing::screenText;
using testing::testFont;
using testing::waitForRow;
using testing::waitForText;
using velm::testing::runClient;
using velm::testing::xdotool;

// A local-process view of 40 x 6 cells of 9 x 18 in a window of its own that has the keyboard.
class RealInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under an X server";
        ASSERT_TRUE(findProgram("xdotool")) << notInstalled("xdotool");
        ASSERT_TRUE(home.valid());
        view.setProcessDelegate(&host);
        // 40 x 6 cells and the scroll bar beside them.
        view.resize(360 + view.scroller()->sizeHint().width(), 108);
        view.show();
        ASSERT_TRUE(runUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
        ASSERT_EQ(view.terminalDimensions(), (TerminalDimensions{40, 6}));
        view.activateWindow();
        view.setFocus();
        ASSERT_TRUE(runUntil(
            [&] { return view.hasFocus() && QGuiApplication::focusWindow() == view.windowHandle(); }));
    }

    void start(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {}) {
        view.startProcess(program, arguments, home.environment(environment), std::nullopt,
                          home.home().string());
    }

    // Window-relative pointer position `x` pixels into the 0-based cell, halfway down.
    QStringList cellPosition(int column, int row, int x = 4) const {
        return {QStringLiteral("--window"), QString::number(view.winId()), QString::number(column * 9 + x),
                QString::number(row * 18 + 9)};
    }

    // An interactive shell ignores the guard's terminate: it is told to exit.
    void exitShell() {
        const size_t exits = host.exits.size();
        view.send(std::string_view("exit\r"));
        EXPECT_TRUE(runUntil([&] { return host.exits.size() > exits; })) << screenText(view);
    }

    std::pair<int64_t, int64_t> cursor() const { return view.terminal()->getCursorLocation(); }

    ScratchHome home;
    RecordingProcessDelegate host;
    LocalProcessTerminalView view{nullptr, testFont(), TerminalOptions::defaultOptions()};
    ChildGuard guard{view, host};
};

// The program in the pane for the key checks: puts the terminal in raw mode and appends every byte
// it reads, in hex, to a log file.
class ByteDumper : public RealInput {
protected:
    void SetUp() override {
        RealInput::SetUp();
        if (HasFatalFailure()) return;
        const auto python = findProgram("python3");
        ASSERT_TRUE(python) << notInstalled("python3");
        log_ = home.home() / "bytes.log";
        const auto script = home.home() / "dump.py";
        std::ofstream(script) << "import os, sys, tty\n"
                                 "tty.setraw(0)\n"
                                 "log = open(sys.argv[1], 'a')\n"
                                 "os.write(1, b'dumping\\r\\n')\n"
                                 "while True:\n"
                                 "    b = os.read(0, 1)\n"
                                 "    if not b: break\n"
                                 "    log.write(b.hex() + ' ')\n"
                                 "    log.flush()\n";
        start(*python, {script.string(), log_.string()});
        ASSERT_TRUE(waitForRow(view, "dumping")) << screenText(view);
    }

    std::string logged() const {
        std::ifstream in(log_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // What the program read after the first `from` characters of the log, once the log ends with
    // `last` (or everything there is when it never does).
    std::string loggedSince(size_t from, const std::string& last) const {
        std::string since;
        runUntil([&] {
            const std::string all = logged();
            since = all.size() > from ? all.substr(from) : std::string();
            return since.size() >= last.size() &&
                   since.compare(since.size() - last.size(), last.size(), last) == 0;
        });
        return since;
    }

    std::filesystem::path log_;
};

struct KeyCase {
    const char* keys;  // xdotool key names
    const char* setup; // what the program has written to the terminal before
    const char* bytes; // what the program reads
};

TEST_F(ByteDumper, TypedKeysArriveAsTheTerminalSendsThem) {
    const KeyCase cases[] = {
        {"Return", "", "0d"},
        {"BackSpace", "", "7f"},
        {"BackSpace", "\x1b[?67h", "08"},
        {"Up", "", "1b 5b 41"},
        {"Up", "\x1b[?1h", "1b 4f 41"},
        {"shift+Tab", "", "1b 5b 5a"},
        {"ctrl+Left", "", "1b 5b 31 3b 35 44"},
        {"ctrl+space", "", "00"},
        {"ctrl+slash", "", "1f"},
        {"shift+Prior", "", "1b 5b 35 3b 32 7e"},
        {"ctrl+F5", "", "1b 5b 31 35 3b 35 7e"},
        {"KP_5", "\x1b=", "1b 4f 75"},
        {"alt+b", "", "1b 62"},
        {"Prior", "", ""},
        {"Prior", "\x1b[?1h", "1b 5b 35 7e"},
        {"ctrl+space", "\x1b[>1u", "1b 5b 33 32 3b 35 75"},
    };
    for (const auto& key : cases) {
        SCOPED_TRACE(key.keys + std::string(" after ") + ::testing::PrintToString(std::string(key.setup)));
        // Each key is followed by "z", so the bytes the key sent are all that come before its 7a.
        const std::string expected = std::string(key.bytes) + (*key.bytes ? " " : "") + "7a ";
        view.feed(std::string_view(key.setup));
        const size_t before = logged().size();
        ASSERT_TRUE(xdotool({"key", "--clearmodifiers", key.keys, "z"}));
        EXPECT_EQ(loggedSince(before, "7a "), expected);
        // Back to the modes the next key expects.
        view.feed(std::string_view("\x1b[?67l\x1b[?1l\x1b>\x1b[<u"));
    }
}

TEST_F(ByteDumper, HeldKeyReportsPressRepeatsAndOneRelease) {
    view.feed(std::string_view("\x1b[>3u"));
    const size_t before = logged().size();
    const std::string release = "1b 5b 39 37 3b 31 3a 33 75 ";
    ASSERT_TRUE(xdotool({"keydown", "a"}));
    // The server repeats the held key; the repeats send the text again, with no release reported
    // between them.
    const std::string held = loggedSince(before, "61 61 61 ");
    ASSERT_TRUE(xdotool({"keyup", "a"}));
    const std::string all = loggedSince(before, release);
    EXPECT_TRUE(std::regex_match(all, std::regex("61 (61 )+" + release))) << all;
    EXPECT_EQ(all.substr(0, held.size()), held);

    // Under flag 1 alone a release sends nothing.
    view.feed(std::string_view("\x1b[<u\x1b[>1u"));
    const size_t again = logged().size();
    ASSERT_TRUE(xdotool({"key", "a", "z"}));
    EXPECT_EQ(loggedSince(again, "7a "), "61 7a ");
}

TEST_F(RealInput, ReadlineMovesByWordsWithAltBAndAltF) {
    const auto bash = findProgram("bash");
    ASSERT_TRUE(bash) << notInstalled("bash");
    start(*bash, {"--norc", "--noprofile", "-i"}, {"PS1=$ ", "INPUTRC=/dev/null"});
    ASSERT_TRUE(waitForRow(view, "$")) << screenText(view);
    // Two words back puts the caret before "two", one word forward after it.
    ASSERT_TRUE(xdotool({"type", "echo one two three"}));
    ASSERT_TRUE(xdotool({"key", "alt+b", "alt+b", "X", "alt+f", "Y", "Return"}));
    EXPECT_TRUE(waitForRow(view, "one XtwoY three")) << screenText(view);
    exitShell();
}

class Vim : public RealInput {
protected:
    void SetUp() override {
        RealInput::SetUp();
        if (HasFatalFailure()) return;
        const auto vim = findProgram("vim");
        ASSERT_TRUE(vim) << notInstalled("vim");
        const auto file = home.home() / "lines.txt";
        std::ofstream(file) << "first line\nsecond line\nthird line here\nfourth line\n";
        start(*vim,
              {"-N", "-u", "NONE", "-i", "NONE", "-n", "-c", "set mouse=a ttymouse=sgr", file.string()});
        ASSERT_TRUE(waitForText(view, "fourth line")) << screenText(view);
        ASSERT_TRUE(runUntil([&] { return cursor() == std::pair<int64_t, int64_t>{0, 0}; }));
    }
};

TEST_F(Vim, ArrowKeysMoveTheCursorInApplicationCursorMode) {
    ASSERT_TRUE(runUntil([&] { return view.terminal()->applicationCursor(); }));
    ASSERT_TRUE(xdotool({"key", "Down", "Down", "Right", "Right", "Right"}));
    EXPECT_TRUE(runUntil([&] {
        return cursor() == std::pair<int64_t, int64_t>{3, 2};
    })) << cursor().first
        << "," << cursor().second;
}

TEST_F(Vim, ClickMovesTheCursorToTheCell) {
    ASSERT_TRUE(xdotool(QStringList{"mousemove"} + cellPosition(6, 2)));
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(runUntil([&] {
        return cursor() == std::pair<int64_t, int64_t>{6, 2};
    })) << cursor().first
        << "," << cursor().second;
}

TEST_F(RealInput, DragSelectsTextThePrimarySelectionHands) {
    ASSERT_TRUE(findProgram("xclip")) << notInstalled("xclip");
    const auto bash = findProgram("bash");
    ASSERT_TRUE(bash) << notInstalled("bash");
    start(*bash, {"--norc", "--noprofile", "-i"}, {"PS1=$ "});
    ASSERT_TRUE(waitForRow(view, "$")) << screenText(view);
    view.send(std::string_view("clear; echo alpha bravo charlie\r"));
    ASSERT_TRUE(waitForRow(view, "alpha bravo charlie")) << screenText(view);
    // From the "b" of bravo to the cell after the "r" of charlie, on row 0: the selection ends
    // before the cell under the pointer.
    ASSERT_TRUE(xdotool(QStringList{"mousemove"} + cellPosition(6, 0, 1)));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    ASSERT_TRUE(xdotool(QStringList{"mousemove"} + cellPosition(10, 0)));
    ASSERT_TRUE(xdotool(QStringList{"mousemove"} + cellPosition(16, 0, 1)));
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    QByteArray primary;
    EXPECT_TRUE(runUntil([&] {
        return runClient(QStringLiteral("xclip"), {"-o", "-selection", "primary"}, &primary) &&
               primary == QByteArrayLiteral("bravo char");
    })) << primary.toStdString();
    exitShell();
}

// Select All offers the whole text to a middle click elsewhere, as a drag does.
TEST_F(RealInput, SelectAllHandsThePrimarySelection) {
    ASSERT_TRUE(findProgram("xclip")) << notInstalled("xclip");
    const auto bash = findProgram("bash");
    ASSERT_TRUE(bash) << notInstalled("bash");
    start(*bash, {"--norc", "--noprofile", "-i"}, {"PS1=$ "});
    ASSERT_TRUE(waitForRow(view, "$")) << screenText(view);
    view.send(std::string_view("clear; echo alpha bravo charlie\r"));
    ASSERT_TRUE(waitForRow(view, "alpha bravo charlie")) << screenText(view);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"), QClipboard::Selection);
    view.selectAll();
    QByteArray primary;
    EXPECT_TRUE(runUntil([&] {
        return runClient(QStringLiteral("xclip"), {"-o", "-selection", "primary"}, &primary) &&
               primary.contains("alpha bravo charlie");
    })) << primary.toStdString();
    exitShell();
}

} // namespace
} // namespace pallux
