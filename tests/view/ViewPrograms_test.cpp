// Real programs in the local-process terminal view on Qt's offscreen platform: typed keys reach
// them as a user's would, and what they print is read back from the view's screen. Each program
// runs with a private home and temporary folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

#include <algorithm>
#include <fstream>
#include <ostream>

#include "engine/view/LocalProcessViewTestSupport.h"
#include "engine/view/TerminalScroller.h"
#include "tests/support/HeadlessSession.h"

namespace pallux {
namespace {

using test_support::ChildGuard;
using test_support::findProgram;
using test_support::notInstalled;
using test_support::RecordingProcessDelegate;
using test_support::runUntil;
using test_support::ScaledView;
using test_support::ScratchHome;
using test_support::screenRows;
using test_support::screenText;
using test_support::showsRow;
using test_support::testFont;
using test_support::waitForRow;
using test_support::waitForText;

// Key presses as the window system delivers them; Return is "\r".
void type(QWidget& view, const std::string& text) {
    for (const char c : text) {
        int key = int(QChar(c).toUpper().unicode());
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
        if (c == '\r') {
            key = Qt::Key_Return;
        } else if (c >= 1 && c <= 26) {
            // A control character is typed as Ctrl and its letter, as a keyboard sends it.
            key = Qt::Key_A + (c - 1);
            modifiers = Qt::ControlModifier;
        }
        QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(QChar(c)));
        QApplication::sendEvent(&view, &press);
    }
}

// A row right below the row that is exactly `above`.
bool showsBelow(TerminalView& view, const std::string& above, const std::string& below) {
    const auto rows = screenRows(view);
    for (size_t r = 0; r + 1 < rows.size(); ++r)
        if (rows[r] == above && rows[r + 1] == below) return true;
    return false;
}

// A local-process view running bash, 100 x 30 cells of 9 x 18 points in a 900 x 540 widget.
class BashPane {
public:
    explicit BashPane(std::vector<std::string> extraEnvironment = {}) {
        view.setProcessDelegate(&host);
        view.resize(900 + view.scroller()->sizeHint().width(), 540);
        view.show();
        const auto bash = findProgram("bash");
        if (!bash || !home.valid()) return;
        extraEnvironment.push_back("PS1=view$ ");
        view.startProcess(*bash, {"--norc", "--noprofile", "-i"}, home.environment(extraEnvironment),
                          std::nullopt, home.home().string());
        ready = waitForText(view, "view$");
    }
    // An interactive bash ignores the terminate signal: it is asked to exit instead.
    ~BashPane() {
        if (!view.process()->running()) return;
        const size_t exits = host.exits.size();
        type(view, "exit\r");
        runUntil([&] { return host.exits.size() > exits; });
    }

    // Runs a command line and waits for the prompt after it.
    bool run(const std::string& line) {
        const size_t prompts = promptCount();
        type(view, line + "\r");
        return runUntil([&] { return promptCount() > prompts; });
    }
    // Prompt rows, with or without a command typed after them. A prompt counts wherever it sits in
    // its row: under a slow (sanitized) build a row can still hold a stray character of the line
    // before when the prompt is drawn after it.
    size_t promptCount() {
        size_t count = 0;
        for (const auto& row : screenRows(view))
            if (row.find("view$") != std::string::npos) ++count;
        return count;
    }
    bool clear() {
        type(view, "clear\r");
        return runUntil([&] { return screenRows(view).front() == "view$"; });
    }

    RecordingProcessDelegate host;
    ScratchHome home;
    ScaledView<LocalProcessTerminalView> view{nullptr, testFont(), TerminalOptions::defaultOptions()};
    ChildGuard guard{view, host};
    bool ready = false;
};

TEST(ViewBash, ShowsTheOutputOfATypedLineOnTheNextRowAndReportsTheExitCode) {
    ASSERT_TRUE(findProgram("bash")) << notInstalled("bash");
    BashPane pane;
    ASSERT_TRUE(pane.ready) << screenText(pane.view);
    type(pane.view, "echo hi\r");
    EXPECT_TRUE(runUntil([&] { return showsBelow(pane.view, "view$ echo hi", "hi"); }))
        << screenText(pane.view);

    type(pane.view, "exit 3\r");
    ASSERT_TRUE(runUntil([&] { return !pane.host.exits.empty(); })) << screenText(pane.view);
    EXPECT_EQ(pane.host.exits, (std::vector<std::optional<int32_t>>{3}));
    EXPECT_TRUE(pane.host.failures.empty());
}

TEST(ViewBash, TheChildSeesTheGridAfterAResizeAndTwiceThePixelsAtScaleTwo) {
    ASSERT_TRUE(findProgram("bash")) << notInstalled("bash");
    ASSERT_TRUE(findProgram("python3")) << notInstalled("python3");
    BashPane pane;
    ASSERT_TRUE(pane.ready) << screenText(pane.view);
    ASSERT_TRUE(pane.run("stty size"));
    EXPECT_TRUE(showsRow(pane.view, "30 100")) << screenText(pane.view);

    pane.view.resize(450 + pane.view.scroller()->sizeHint().width(), 270);
    ASSERT_TRUE(runUntil([&] { return pane.view.terminalDimensions() == TerminalDimensions{50, 15}; }));
    ASSERT_TRUE(pane.clear());
    ASSERT_TRUE(pane.run("stty size"));
    EXPECT_TRUE(showsRow(pane.view, "15 50")) << screenText(pane.view);

    // The same grid on a screen of scale 2: the pixel fields double, and the text-area report
    // the program asks for says so too.
    pane.view.setRatio(2);
    pane.view.backingPropertiesChanged();
    ASSERT_TRUE(pane.clear());
    ASSERT_TRUE(pane.run("python3 -c 'import fcntl, struct, termios; "
                         "print(*struct.unpack(\"4H\", fcntl.ioctl(0, termios.TIOCGWINSZ, bytes(8))))'"));
    EXPECT_TRUE(showsRow(pane.view, "15 50 900 540")) << screenText(pane.view);
    ASSERT_TRUE(pane.run("IFS= read -rs -d t -p $'\\e[14t' r; printf 'got %q\\n' \"$r\"")) << screenText(pane.view);
    EXPECT_TRUE(showsRow(pane.view, "got $'\\E[4;540;900'")) << screenText(pane.view);
}

TEST(ViewBash, AnswersAClipboardReadOnlyWhenTheHostAllowsIt) {
    ASSERT_TRUE(findProgram("bash")) << notInstalled("bash");
    struct Case {
        const char* name;
        bool allowed;
        const char* clipboard;
        // What the program read up to the end of the cell-size report behind its query.
        const char* read;
    };
    const Case cases[] = {
        {"not allowed", false, "secret", "got $'\\E[6;18;9'"},
        {"allowed", true, "secret", "got $'\\E]52;c;c2VjcmV0\\E\\\\\\E[6;18;9'"},
        {"allowed, empty clipboard", true, nullptr, "got $'\\E[6;18;9'"},
    };
    BashPane pane;
    ASSERT_TRUE(pane.ready) << screenText(pane.view);
    EXPECT_FALSE(pane.view.allowsClipboardRead());
    for (const Case& c : cases) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (c.clipboard)
            clipboard->setText(QString::fromUtf8(c.clipboard));
        else
            clipboard->clear();
        pane.view.setAllowsClipboardRead(c.allowed);
        ASSERT_TRUE(pane.clear()) << c.name;
        // A BEL-ended query, then a cell-size query whose answer comes after any clipboard answer.
        ASSERT_TRUE(pane.run("IFS= read -rs -d t -p $'\\e]52;c;?\\a\\e[16t' r; printf 'got %q\\n' \"$r\""))
            << c.name << "\n" << screenText(pane.view);
        EXPECT_TRUE(showsRow(pane.view, c.read)) << c.name << "\n" << screenText(pane.view);
    }
}

// ---- Font changes under full-screen programs

// What a soft reset would take from a running program.
struct ProgramModes {
    bool applicationCursor = false;
    int64_t scrollTop = 0;
    int64_t scrollBottom = 0;
    bool operator==(const ProgramModes&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const ProgramModes& modes) {
        return out << "{applicationCursor " << modes.applicationCursor << ", margins " << modes.scrollTop
                   << "..." << modes.scrollBottom << "}";
    }
};

ProgramModes modesOf(TerminalView& view) {
    ProgramModes modes;
    modes.applicationCursor = view.terminalInputStateSnapshot()->applicationCursor;
    const auto& terminal = view.terminal();
    terminal->terminalLock().withLock([&] {
        modes.scrollTop = terminal->buffer().scrollTop();
        modes.scrollBottom = terminal->buffer().scrollBottom();
    });
    return modes;
}

// A file of numbered lines, "line 001" onwards.
std::string writeLines(const ScratchHome& home, const std::string& name, int count) {
    std::ofstream out(home.root() / name);
    for (int n = 1; n <= count; ++n) {
        const std::string digits = std::to_string(n);
        out << "line " << std::string(3 - digits.size(), '0') << digits << "\n";
    }
    return name;
}

TEST(ViewVim, KeepsItsScreenScrollRegionAndCursorKeysAcrossFontChanges) {
    const auto vim = findProgram("vim");
    ASSERT_TRUE(vim) << notInstalled("vim");
    RecordingProcessDelegate host;
    ScratchHome home;
    ASSERT_TRUE(home.valid());
    LocalProcessTerminalView view(nullptr, testFont(), TerminalOptions::defaultOptions());
    view.setProcessDelegate(&host);
    ChildGuard guard(view, host);
    view.resize(720 + view.scroller()->sizeHint().width(), 432);
    view.show();
    ASSERT_TRUE(runUntil([&] { return view.terminalDimensions() == TerminalDimensions{80, 24}; }));
    const std::string file = writeLines(home, "lines.txt", 200);
    view.startProcess(*vim, {"-u", "NONE", "-N", "-i", "NONE", "-n", file}, home.environment(), std::nullopt,
                      home.root().string());
    ASSERT_TRUE(waitForText(view, "\"lines.txt\"")) << screenText(view);
    // Two windows, the upper one scrolled by three lines: vim scrolls a part of the screen through
    // a scroll region.
    type(view, ":split\r\x05\x05\x05");
    ASSERT_TRUE(runUntil([&] {
        const auto rows = screenRows(view);
        return rows[0] == "line 004" && rows[11] == "lines.txt" && rows[12] == "line 001";
    })) << screenText(view);

    // The same font again: the grid stays, so vim is not told and draws nothing; the screen, the
    // margins and the cursor keys must be exactly as vim left them.
    const auto screenBefore = screenRows(view);
    const ProgramModes modesBefore = modesOf(view);
    EXPECT_TRUE(modesBefore.applicationCursor);
    view.setFont(testFont(15));
    EXPECT_EQ(screenRows(view), screenBefore);
    EXPECT_EQ(modesOf(view), modesBefore);

    // A larger font: a new grid, which vim lays out and draws itself; its cursor keys stay in
    // application mode, and scrolling the upper window leaves the lower one alone.
    view.setFont(testFont(30));
    EXPECT_EQ(view.terminalDimensions(), (TerminalDimensions{40, 12}));
    EXPECT_TRUE(modesOf(view).applicationCursor);
    const auto splitShown = [&](const std::string& top) {
        const auto rows = screenRows(view);
        const auto status = std::find(rows.begin(), rows.end(), "lines.txt");
        return rows[0] == top && status != rows.end() && status + 1 != rows.end() && status[1] == "line 001";
    };
    ASSERT_TRUE(runUntil([&] { return splitShown("line 004"); })) << screenText(view);
    type(view, "\x05");
    ASSERT_TRUE(runUntil([&] { return splitShown("line 005"); })) << screenText(view);
    // Cursor keys in their application form move vim's cursor.
    type(view, ":only\rgg");
    view.send(std::string_view("\x1bOB\x1bOB:echo line('.')\r"));
    EXPECT_TRUE(waitForRow(view, "3")) << screenText(view);
    type(view, ":q!\r");
    ASSERT_TRUE(runUntil([&] { return !host.exits.empty(); })) << screenText(view);
    EXPECT_EQ(host.exits, (std::vector<std::optional<int32_t>>{0}));
}

TEST(ViewLess, PagesAFileAndFollowsAFontChange) {
    const auto less = findProgram("less");
    ASSERT_TRUE(less) << notInstalled("less");
    RecordingProcessDelegate host;
    ScratchHome home;
    ASSERT_TRUE(home.valid());
    LocalProcessTerminalView view(nullptr, testFont(), TerminalOptions::defaultOptions());
    view.setProcessDelegate(&host);
    ChildGuard guard(view, host);
    view.resize(720 + view.scroller()->sizeHint().width(), 432);
    view.show();
    ASSERT_TRUE(runUntil([&] { return view.terminalDimensions() == TerminalDimensions{80, 24}; }));
    const std::string file = writeLines(home, "pages.txt", 100);
    view.startProcess(*less, {file}, home.environment({"LESSHISTFILE=-"}), std::nullopt,
                      home.root().string());
    // 24 rows: 23 lines and the prompt.
    ASSERT_TRUE(runUntil([&] {
        return screenRows(view).front() == "line 001" && showsRow(view, "line 023");
    })) << screenText(view);
    type(view, " ");
    ASSERT_TRUE(runUntil([&] { return screenRows(view).front() == "line 024"; })) << screenText(view);

    // 12 rows after the zoom: less shows 11 lines from the same top line.
    view.setFont(testFont(30));
    ASSERT_TRUE(runUntil([&] {
        const auto rows = screenRows(view);
        return rows.size() == 12 && rows.front() == "line 024" && rows[10] == "line 034";
    })) << screenText(view);
    type(view, "q");
    ASSERT_TRUE(runUntil([&] { return !host.exits.empty(); })) << screenText(view);
    EXPECT_EQ(host.exits, (std::vector<std::optional<int32_t>>{0}));
}

} // namespace
} // namespace pallux
