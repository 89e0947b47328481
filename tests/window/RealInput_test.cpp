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
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/view/LocalProcessViewTestSupport.h"
#include "engine/view/TerminalScroller.h"
#include "tests/support/HeadlessSession.h"
#include "platform/ui/KeyboardLayout.h"
#include "tests/support/SimulatedKeyboard.h"
#include "tests/window/WindowTestSupport.h"

namespace pallux {
namespace {

using test_support::ChildGuard;
using test_support::findProgram;
using test_support::notInstalled;
using test_support::RecordingProcessDelegate;
using test_support::runUntil;
using test_support::ScratchHome;
using test_support::screenText;
using test_support::testFont;
using test_support::waitForRow;
using test_support::waitForText;
using velm::test_support::runClient;
using velm::test_support::xdotool;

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

// Caps Lock and Num Lock off on the server.
bool unlockKeys() {
    return runClient(QStringLiteral("python3"),
                     {QStringLiteral(VELM_SOURCE_DIR "/tools/keys/xtest-keys.py"), QStringLiteral("unlock")});
}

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
        {"ctrl+Prior", "", "1b 5b 35 3b 35 7e"},
        {"ctrl+F5", "", "1b 5b 31 35 3b 35 7e"},
        {"KP_5", "\x1b=", "1b 4f 75"},
        {"alt+b", "", "1b 62"},
        {"Prior", "", "1b 5b 35 7e"},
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
        // Back to the modes the next key expects, and the locks off (xdotool leaves Num Lock on
        // after a keypad digit).
        view.feed(std::string_view("\x1b[?67l\x1b[?1l\x1b>\x1b[<u"));
        ASSERT_TRUE(unlockKeys());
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

// The table of Linux keys, typed on the X server into tools/keys/byte-dumper.py, which logs each
// read as a line of hex: what arrives is our column, and ESC never arrives alone before more.
class KeyTable : public RealInput {
protected:
    void SetUp() override {
        RealInput::SetUp();
        if (HasFatalFailure()) return;
        const auto python = findProgram("python3");
        ASSERT_TRUE(python) << notInstalled("python3");
        log_ = home.home() / "reads.log";
        start(*python, {tool("byte-dumper.py"), log_.string()});
        ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(log_.string() + ".ready"); }));
    }

    void TearDown() override {
        std::ofstream(log_.string() + ".stop");
        RealInput::TearDown();
    }

    static std::string tool(const char* name) { return std::string(VELM_SOURCE_DIR "/tools/keys/") + name; }
    static std::string xtestKeys() { return tool("xtest-keys.py"); }

    std::vector<std::string> reads() const {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Presses a row's keys: xdotool for key names, XTest for key codes, in their order.
    void press(const std::string& keys) {
        const QString xtest = QString::fromStdString(xtestKeys());
        std::istringstream tokens(keys);
        QStringList names, codes;
        const auto flush = [&] {
            if (!names.isEmpty()) {
                ASSERT_TRUE(xdotool(QStringList{"key", "--delay", "40"} + names));
            }
            if (!codes.isEmpty()) {
                ASSERT_TRUE(runClient(QStringLiteral("python3"), QStringList{xtest} + codes));
            }
            names.clear();
            codes.clear();
        };
        for (std::string token; tokens >> token;) {
            if (token[0] == '#') {
                if (!names.isEmpty()) flush();
                codes << QString::fromStdString(token.substr(1));
            } else {
                if (!codes.isEmpty()) flush();
                names << QString::fromStdString(token);
            }
        }
        flush();
    }

    void runRows(const std::function<bool(const platform::test_support::LinuxKeyRow&)>& which) {
        using platform::test_support::readLinuxKeyRows;
        for (const auto& row : readLinuxKeyRows(VELM_FIXTURES_DIR "/keys/linux-keys.tsv")) {
            if (!which(row)) continue;
            SCOPED_TRACE(row.name);
            ASSERT_TRUE(unlockKeys());
            view.feed(std::string_view(row.setup));
            const size_t before = reads().size();
            press(row.keys);
            // Repeats come as many times as the server repeats; each distinct read counts once.
            const bool held = row.keys.find("hold:") != std::string::npos;
            std::vector<std::string> got;
            std::string arrived;
            runUntil([&] {
                const std::vector<std::string> all = reads();
                got.assign(all.begin() + std::min(before, all.size()), all.end());
                std::vector<std::string> distinct;
                arrived.clear();
                for (const std::string& line : got) {
                    if (held && std::find(distinct.begin(), distinct.end(), line) != distinct.end()) continue;
                    distinct.push_back(line);
                    arrived += (arrived.empty() ? "" : " ") + line;
                }
                return arrived.size() >= row.ours.size();
            });
            EXPECT_EQ(arrived.empty() ? "none" : arrived, row.ours);
            for (size_t i = 0; i + 1 < got.size(); ++i)
                EXPECT_NE(got[i], "1b") << "read " << i << " is a lone ESC";
            // Back to the modes the next row starts from.
            view.feed(std::string_view("\x1b[?1l\x1b>\x1b[<u\x1b[<u"));
        }
    }

    // Sets the X server's keyboard map; false when the server keeps its own (some refuse keymap
    // uploads), told apart by reading the map back.
    bool setKeymap(const std::string& layout, const std::string& variant, const std::string& option) {
        QStringList arguments{"-layout", QString::fromStdString(layout), "-option", ""};
        if (!variant.empty()) arguments << "-variant" << QString::fromStdString(variant);
        if (!option.empty()) arguments << "-option" << QString::fromStdString(option);
        if (!runClient(QStringLiteral("setxkbmap"), arguments)) return false;
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        const auto server = platform::KeyboardLayout::fromX11(x11 ? x11->connection() : nullptr);
        const auto wanted = platform::KeyboardLayout::fromNames(layout, variant, option);
        if (!server || !wanted) return false;
        for (uint32_t code = 9; code < 136; ++code)
            for (uint32_t state : {0u, 1u})
                if (server->keysym(code, state) != wanted->keysym(code, state)) return false;
        return true;
    }

    std::filesystem::path log_;
};

TEST_F(KeyTable, KeysOfTheUsMapArriveAsTheTableSays) {
    runRows([](const auto& row) { return row.layout == "us" && row.variant.empty() && row.option.empty(); });
}

// Caps Lock made an Escape key, and the dead keys of the international variant.
TEST_F(KeyTable, RemappedAndDeadKeysArriveAsTheTableSays) {
    ASSERT_TRUE(findProgram("setxkbmap")) << notInstalled("setxkbmap");
    struct Map {
        const char* layout;
        const char* variant;
        const char* option;
    };
    std::vector<std::string> refused;
    for (const Map& map : {Map{"us", "", "caps:escape"}, Map{"us", "intl", ""}}) {
        if (!setKeymap(map.layout, map.variant, map.option)) {
            refused.push_back(std::string(map.layout) + ":" + map.variant + " " + map.option);
            continue;
        }
        runRows([&](const auto& row) {
            return row.layout == map.layout && row.variant == map.variant && row.option == map.option;
        });
    }
    setKeymap("us", "", "");
    if (!refused.empty())
        GTEST_SKIP() << "the X server kept its keyboard map for " << ::testing::PrintToString(refused);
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
