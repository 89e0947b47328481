// Real programs in a local-process view whose GPU renderer is on, in a window on an X server of its
// own (GL through Mesa's llvmpipe): tmux, dialog, a Powerline prompt, the cursor shapes, kitty
// graphics from a python script, and typing through xdotool. Every check reads the GPU frame back.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include <chrono>
#include <fstream>

#include "engine/view/LocalProcessViewTestSupport.h"
#include "engine/view/TerminalScroller.h"
#include "tests/gl/GpuViewFrames.h"
#include "tests/gl/MetalGlTestSupport.h"
#include "tests/support/HeadlessSession.h"
#include "tests/window/WindowTestSupport.h"

namespace pallux {
namespace {

using test_support::ChildGuard;
using test_support::drawnFrame;
using test_support::findProgram;
using test_support::notInstalled;
using test_support::RecordingProcessDelegate;
using test_support::runUntil;
using test_support::ScratchHome;
using test_support::screenRows;
using test_support::screenText;
using test_support::testFont;
using velm::test_support::shotFolder;
using velm::test_support::xdotool;
using Clock = std::chrono::steady_clock;

constexpr int cellW = 9;
constexpr int cellH = 18;
constexpr int cols = 40;
constexpr int rows = 12;

// A pane of 40 x 12 cells drawn by the GPU on the GL widget surface, in a window that has the
// keyboard.
class GpuPane : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under an X server";
        ASSERT_TRUE(findProgram("xdotool")) << notInstalled("xdotool");
        ASSERT_TRUE(home.valid());
        view->setProcessDelegate(&host);
        view->setNativeBackgroundColor({0, 0, 0, 1});
        view->setNativeForegroundColor({1, 1, 1, 1});
        const int bar = view->scroller()->sizeHint().width();
        view->setFixedSize(cols * cellW + bar, rows * cellH);
        window.resize(view->size());
        window.show();
        ASSERT_TRUE(runUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
        ASSERT_EQ(view->terminalDimensions(), (TerminalDimensions{cols, rows}));
        view->setUsesMetalLayerSurface(false);
        view->setUseMetal(true);
        ASSERT_TRUE(view->isUsingMetalRenderer());
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", QString::number(window.winId())}));
        ASSERT_TRUE(runUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    }

    void TearDown() override {
        // An interactive bash ignores the terminate signal: it is asked to leave.
        if (view->process()->running()) {
            view->send(std::string_view("exit\r"));
            EXPECT_TRUE(waitForExit()) << screenText(*view);
        }
    }

    void start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment = {}) {
        const auto path = findProgram(program);
        ASSERT_TRUE(path) << notInstalled(program);
        view->startProcess(*path, args, home.environment(environment), std::nullopt, home.home().string());
    }
    void startBash() {
        start("bash", {"--norc", "--noprofile", "-i"}, {"PS1=$ "});
        ASSERT_TRUE(test_support::waitForRow(*view, "$")) << screenText(*view);
    }
    bool waitForExit() {
        return runUntil([&] { return !host.exits.empty(); });
    }
    // The code points of a row, one a cell (the programs here write no wide characters).
    std::vector<char32_t> cells(int row) {
        const std::vector<std::string> text = view->visibleRowsText(row, row + 1);
        std::vector<char32_t> out;
        for (const char32_t c : QString::fromStdString(text.empty() ? "" : text[0]).toUcs4())
            out.push_back(c);
        return out;
    }
    QImage frame(const char* shot = nullptr) {
        QImage image = drawnFrame(*view);
        const QString folder = shotFolder();
        if (shot && !folder.isEmpty())
            image.save(folder + "/gpu-" + shot + ".png");
        return image;
    }
    CellInk ink(const QImage& image, int col, int row, int count = 1) {
        return cellInk(image, col, row, cellW, cellH, count);
    }

    ScratchHome home;
    RecordingProcessDelegate host;
    QWidget window;
    LocalProcessTerminalView* view = new LocalProcessTerminalView(&window, testFont(), TerminalOptions::defaultOptions());
    ChildGuard guard{*view, host};
};

bool lit(const QImage& image, int x, int y) {
    const QRgb p = image.pixel(x, y);
    return std::max({qRed(p), qGreen(p), qBlue(p)}) >= 48;
}

// tmux with three panes: the border between the left and right panes is one unbroken line from
// the top row to the status line, and the border between the two right panes meets it.
TEST_F(GpuPane, TmuxSplitBordersJoinAcrossCells) {
    const std::string socket = (home.tmp() / "tmux.sock").string();
    start("tmux", {"-u", "-f", "/dev/null", "-S", socket, "new-session", "sh", ";", "split-window", "-h", "sh", ";",
                   "split-window", "-v", "sh"});
    int border = -1, across = -1;
    ASSERT_TRUE(runUntil([&] {
        for (int row = 0; row < rows - 1 && border < 0; ++row) {
            const auto text = cells(0);
            for (size_t c = 0; c < text.size(); ++c)
                if (text[c] == U'│')
                    border = int(c);
        }
        for (int row = 0; row < rows - 1 && border >= 0; ++row) {
            const auto text = cells(row);
            if (size_t(border + 2) < text.size() && text[size_t(border + 2)] == U'─')
                across = row;
        }
        return border >= 0 && across >= 0;
    })) << screenText(*view);
    const QImage image = frame("tmux");
    // The line's pixel column is the one with the most ink in the border's cells.
    int lineX = -1, best = -1;
    for (int x = border * cellW; x < (border + 1) * cellW; ++x) {
        int count = 0;
        for (int y = 0; y < (rows - 1) * cellH; ++y)
            count += lit(image, x, y);
        if (count > best)
            best = count, lineX = x;
    }
    for (int y = 0; y < (rows - 1) * cellH; ++y)
        ASSERT_TRUE(lit(image, lineX, y)) << "the vertical border breaks at y " << y;
    int lineY = -1;
    best = -1;
    for (int y = across * cellH; y < (across + 1) * cellH; ++y) {
        int count = 0;
        for (int x = (border + 1) * cellW; x < cols * cellW; ++x)
            count += lit(image, x, y);
        if (count > best)
            best = count, lineY = y;
    }
    // From the vertical line, through the junction cell, to the right edge.
    for (int x = lineX; x < cols * cellW; ++x)
        ASSERT_TRUE(lit(image, x, lineY)) << "the horizontal border breaks at x " << x;
    EXPECT_TRUE(velm::test_support::runClient("tmux", {"-S", QString::fromStdString(socket), "kill-server"}));
    EXPECT_TRUE(waitForExit());
}

// dialog's message box: the blue screen around it, the box's light face with the text dark on it,
// and its top edge one line across the box.
TEST_F(GpuPane, DialogMsgboxDrawsItsBoxOnTheBlueScreen) {
    start("dialog", {"--msgbox", "Hello GPU", "7", "24"});
    ASSERT_TRUE(test_support::waitForText(*view, "Hello GPU")) << screenText(*view);
    ASSERT_TRUE(test_support::waitForText(*view, "OK")) << screenText(*view);
    int textRow = -1, textCol = -1;
    const auto shown = screenRows(*view);
    for (size_t r = 0; r < shown.size(); ++r)
        if (const auto at = QString::fromStdString(shown[r]).indexOf("Hello GPU"); at >= 0)
            textRow = int(r), textCol = int(at);
    ASSERT_GE(textRow, 0);
    const QImage image = frame("dialog");
    // The screen's corner cell: blue.
    const QRgb corner = image.pixel(cellW / 2, rows * cellH - cellH / 2);
    EXPECT_GT(qBlue(corner), qRed(corner) + 60) << std::hex << corner;
    // Inside the box, left of the text: light; the text's cells hold dark ink on it.
    const QRgb face = image.pixel((textCol - 1) * cellW + cellW / 2, textRow * cellH + cellH / 2);
    EXPECT_GT(qRed(face), 150) << std::hex << face;
    EXPECT_GT(qGreen(face), 150) << std::hex << face;
    int dark = 0;
    for (int y = textRow * cellH; y < (textRow + 1) * cellH; ++y)
        for (int x = textCol * cellW; x < (textCol + 5) * cellW; ++x)
            dark += qGray(image.pixel(x, y)) < 100;
    EXPECT_GT(dark, 20);
    // The box's top edge is a row of pixels that differ from the face along 20 cells unbroken.
    bool edge = false;
    for (int y = (textRow - 2) * cellH; y < (textRow - 1) * cellH && !edge; ++y) {
        bool whole = true;
        for (int x = (textCol + 1) * cellW; x < (textCol + 15) * cellW && whole; ++x)
            whole = qGray(image.pixel(x, y)) < 100;
        edge = whole;
    }
    EXPECT_TRUE(edge) << "no unbroken top edge above the text";
    view->send(std::string_view("\r"));
    EXPECT_TRUE(waitForExit());
}

// A prompt of the Powerline code points U+E0B0 to U+E0C3: every one is drawn, and the solid
// arrows U+E0B0 and U+E0B2 fill their base edge top to bottom and narrow to a point at the other.
TEST_F(GpuPane, PowerlinePromptDrawsEveryShape) {
    std::string line;
    for (char32_t c = 0xE0B0; c <= 0xE0C3; ++c)
        line += QString::fromUcs4(&c, 1).toStdString();
    start("printf", {"%s\\n", line});
    ASSERT_TRUE(waitForExit());
    const QImage image = frame("powerline");
    for (int c = 0; c < 20; ++c)
        EXPECT_GT(ink(image, c, 0).pixels, 8) << "U+" << std::hex << 0xE0B0 + c;
    const auto columnInk = [&](int x) {
        int count = 0;
        for (int y = 0; y < cellH; ++y)
            count += lit(image, x, y);
        return count;
    };
    EXPECT_GE(columnInk(0), cellH - 1);
    EXPECT_LE(columnInk(cellW - 1), cellH / 3);
    EXPECT_GE(columnInk(3 * cellW - 1), cellH - 1);
    EXPECT_LE(columnInk(2 * cellW), cellH / 3);
}

// printf '\e[1 q' to '\e[6 q' in bash: blocks fill the cursor's cell, underlines keep to its
// bottom, bars to its left edge; the blinking ones are caught in their on phase.
TEST_F(GpuPane, SixCursorShapesFromPrintf) {
    startBash();
    for (int style = 1; style <= 6; ++style) {
        SCOPED_TRACE(style);
        const std::string marker = "S" + std::to_string(style);
        view->send("clear; printf '\\e[" + std::to_string(style) + " q'; echo " + marker + "\r");
        ASSERT_TRUE(runUntil([&] {
            const auto shown = screenRows(*view);
            return shown.size() > 1 && shown[0] == marker && shown[1] == "$";
        })) << screenText(*view);
        // The cursor is after "$ " on the second row.
        CellInk cursor;
        const std::string shot = "cursor-" + std::to_string(style);
        ASSERT_TRUE(runUntil([&] {
            cursor = ink(frame(shot.c_str()), 2, 1);
            return cursor.pixels > 0;
        }));
        const int left = 2 * cellW, top = cellH;
        if (style <= 2) {
            EXPECT_GE(cursor.pixels, cellW * cellH * 3 / 4);
        } else if (style <= 4) {
            EXPECT_GE(cursor.minY, top + cellH * 2 / 3);
            EXPECT_GE(cursor.maxX - cursor.minX, cellW - 2);
        } else {
            EXPECT_LE(cursor.maxX, left + 2);
            EXPECT_GE(cursor.maxY - cursor.minY, cellH - 2);
        }
    }
}

// kitty graphics from a python script: a 2 x 2 RGBA picture at its own size in its cell; the same
// picture at z -1073741825 hidden under a coloured cell background but shown over the default one;
// and a virtual placement shown through U+10EEEE placeholder cells.
TEST_F(GpuPane, KittyGraphicsFromAPythonScript) {
    std::ofstream(home.home() / "kitty.py") << R"(import base64, sys
w = sys.stdout.write
def g(keys, payload=b""):
    w("\x1b_G" + keys + (";" + base64.b64encode(payload).decode() if payload else "") + "\x1b\\")
square = bytes([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255])
g("a=T,f=32,s=2,v=2,q=2,C=1", square)
w("\r\n\x1b[44m  \x1b[m\r")
g("a=T,f=32,s=2,v=2,q=2,C=1,z=-1073741825", square)
w("\x1b[4C")
g("a=T,f=32,s=2,v=2,q=2,C=1,z=-1073741825", square)
w("\r\n")
g("a=t,f=32,s=2,v=1,i=7,q=2", bytes([255, 0, 0, 255, 0, 0, 255, 255]))
g("a=p,U=1,i=7,c=2,r=1,q=2")
w("\x1b[38;5;7m\U0010EEEE\u0305\u0305\U0010EEEE\u0305\u030D\x1b[m\r\n")
sys.stdout.flush()
)";
    start("python3", {"kitty.py"});
    ASSERT_TRUE(waitForExit()) << screenText(*view);
    const QImage image = frame("kitty");
    // (dominant channel) of the pixels at these offsets in the cell at (col, row).
    const auto colours = [&](int col, int row, std::initializer_list<std::pair<int, int>> offsets) {
        std::string out;
        for (const auto& [dx, dy] : offsets) {
            const QRgb p = image.pixel(col * cellW + dx, row * cellH + dy);
            const bool r = qRed(p) > 200, g = qGreen(p) > 200, b = qBlue(p) > 200;
            const bool dark = qRed(p) < 80 && qGreen(p) < 80 && qBlue(p) < 80;
            out += r && g && b ? 'w' : r && !g && !b ? 'r' : g && !r && !b ? 'g' : b && !r && !g ? 'b' : dark ? '.' : '?';
        }
        return out;
    };
    // The picture's own pixels at the cell's top-left corner (the view's scale is 1), and the
    // middles of the cell's quadrants, which a picture stretched over the cell would cover.
    const auto picture = [&](int col, int row) { return colours(col, row, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}); };
    const auto quadrants = [&](int col, int row) { return colours(col, row, {{2, 4}, {6, 4}, {2, 13}, {6, 13}}); };
    // Row 0: the picture over the default background, and nothing else of its cell or the next.
    EXPECT_EQ(picture(0, 0), "rgbw");
    EXPECT_EQ(quadrants(0, 0), "....");
    EXPECT_EQ(quadrants(1, 0), "....");
    // Row 1: under the blue background nothing of it shows; four cells on, over black, it does.
    const QRgb under = image.pixel(1, cellH + 1);
    EXPECT_GT(qBlue(under), qRed(under) + 60) << std::hex << under;
    EXPECT_EQ(image.pixel(6, cellH + 13), under);
    EXPECT_EQ(picture(4, 1), "rgbw");
    EXPECT_EQ(quadrants(4, 1), "....");
    // Row 2: the 2 x 1 picture fitted into two cells, red in the first and blue in the second.
    const QRgb first = image.pixel(cellW / 2, 2 * cellH + cellH / 2);
    const QRgb second = image.pixel(cellW + cellW / 2, 2 * cellH + cellH / 2);
    EXPECT_GT(qRed(first), 200) << std::hex << first;
    EXPECT_LT(qBlue(first), 60) << std::hex << first;
    EXPECT_GT(qBlue(second), 200) << std::hex << second;
    EXPECT_LT(qRed(second), 60) << std::hex << second;
    EXPECT_EQ(ink(image, 2, 2).pixels, 0);
}

// A blinking block cursor caught just after it went dark: a key typed through xdotool shows it at
// once in its new place and starts its blinking over.
TEST_F(GpuPane, TypingThroughXdotoolResetsTheBlink) {
    startBash();
    view->send(std::string_view("clear; printf '\\e[1 q'; echo B\r"));
    ASSERT_TRUE(runUntil([&] {
        const auto shown = screenRows(*view);
        return shown.size() > 1 && shown[0] == "B" && shown[1] == "$";
    })) << screenText(*view);
    const auto renderer = std::dynamic_pointer_cast<MetalTerminalRenderer>(view->renderOwner().metalRenderer());
    ASSERT_TRUE(renderer);
    // On, then off: the off phase has just begun.
    ASSERT_TRUE(runUntil([&] { return ink(frame(), 2, 1).pixels > 0; }));
    ASSERT_TRUE(runUntil([&] { return ink(frame(), 2, 1).pixels == 0; }));
    const Clock::time_point dark = Clock::now();
    const QPointer<QTimer> timer = renderer->cursorBlinkController().timer();
    ASSERT_TRUE(timer);
    ASSERT_TRUE(xdotool({"type", "--window", QString::number(window.winId()), "x"}));
    ASSERT_TRUE(runUntil([&] { return screenRows(*view).at(1) == "$ x"; })) << screenText(*view);
    const QImage image = frame("blink-reset");
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - dark).count();
    // Without the reset the cursor would stay dark for the rest of its 0.7 s phase (on a busy
    // machine the echo may come later than that; the new timer still shows the reset).
    EXPECT_GE(ink(image, 3, 1).pixels, cellW * cellH * 3 / 4) << waited << " ms after it went dark";
    EXPECT_TRUE(timer.isNull()) << "the blink timer was not started over";
    EXPECT_TRUE(renderer->cursorBlinkController().isBlinking());
    // The typed key goes again, so that the line is empty for the exit.
    view->send(std::string_view("\x7f"));
    EXPECT_TRUE(runUntil([&] { return screenRows(*view).at(1) == "$"; })) << screenText(*view);
}

} // namespace
} // namespace pallux
