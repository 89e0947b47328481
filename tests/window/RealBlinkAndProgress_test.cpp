// Blinking text and the progress bar of the local-process view in a real window on an X server (run
// by tests/window/run-under-xvfb): bash prints into a pane on the first page of a tab widget, the
// pixels are read back from the screen, the keyboard goes to another X client's window and back
// through xdotool, and the pane's tab is switched away and back by clicks on the tab bar.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <optional>
#include <string>

#include "engine/view/LocalProcessViewTestSupport.h"
#include "engine/view/TerminalScroller.h"
#include "engine/view/TerminalProgressBarView.h"
#include "tests/support/HeadlessSession.h"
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
using velm::test_support::shotFolder;
using velm::test_support::xdotool;
using Clock = std::chrono::steady_clock;

constexpr int cellWidth = 9;
constexpr int cellHeight = 18;

// A bash pane of 40 x 6 cells on the first page of a tab widget whose window has the keyboard; the
// second page holds a label.
class RealPane : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under an X server";
        ASSERT_TRUE(findProgram("xdotool")) << notInstalled("xdotool");
        const auto bash = findProgram("bash");
        ASSERT_TRUE(bash) << notInstalled("bash");
        ASSERT_TRUE(home.valid());
        view->setProcessDelegate(&host);
        view->setNativeBackgroundColor({0, 0, 0, 1});
        view->setNativeForegroundColor({1, 1, 1, 1});
        // 40 x 6 cells and the scroll bar beside them.
        const int bar = view->scroller()->sizeHint().width();
        view->setFixedSize(40 * cellWidth + bar, 6 * cellHeight);
        tabs.addTab(view, QStringLiteral("pane"));
        tabs.addTab(new QLabel(QStringLiteral("another tab")), QStringLiteral("other"));
        tabs.resize(40 * cellWidth + bar + 40, 6 * cellHeight + 80);
        tabs.show();
        ASSERT_TRUE(runUntil([&] { return tabs.windowHandle() && tabs.windowHandle()->isExposed(); }));
        // The whole pane is in the window, so every pixel read back is the pane's.
        ASSERT_TRUE(tabs.rect().contains(QRect(view->mapTo(&tabs, QPoint(0, 0)), view->size())))
            << tabs.width() << "x" << tabs.height();
        ASSERT_EQ(view->terminalDimensions(), (TerminalDimensions{40, 6}));
        ASSERT_TRUE(focusOurWindow());
        view->startProcess(*bash, {"--norc", "--noprofile", "-i"}, home.environment({"PS1=$ "}), std::nullopt,
                           home.home().string());
        ASSERT_TRUE(waitForRow(*view, "$")) << screenText(*view);
    }

    void TearDown() override {
        if (other.state() != QProcess::NotRunning) {
            other.kill();
            other.waitForFinished();
        }
        if (view->process()->running()) {
            const size_t exits = host.exits.size();
            view->send(std::string_view("exit\r"));
            EXPECT_TRUE(runUntil([&] { return host.exits.size() > exits; })) << screenText(*view);
        }
    }

    // No window manager: the test hands the keyboard around itself.
    bool focusOurWindow() {
        return xdotool({"windowfocus", "--sync", QString::number(tabs.winId())}) &&
               runUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; });
    }

    // A small window of another X client takes the keyboard: the application is no longer active.
    bool focusAnotherClient() {
        if (other.state() == QProcess::NotRunning) {
            // Found by its instance name: xmessage does not give its window a process id.
            other.start(QStringLiteral("xmessage"),
                        {"-name", "velm-other-client", "-geometry", "+600+500", "another client"});
            if (!other.waitForStarted()) return false;
        }
        QByteArray found;
        if (!runUntil([&] {
                return xdotool({"search", "--onlyvisible", "--classname", "velm-other-client"}, &found) &&
                       !found.trimmed().isEmpty();
            }))
            return false;
        const QString window = QString::fromLatin1(found.trimmed().split('\n').first());
        return xdotool({"windowfocus", "--sync", window}) &&
               runUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; });
    }

    bool clickTab(int index) {
        QTabBar* bar = tabs.tabBar();
        const QPoint at = bar->mapToGlobal(bar->tabRect(index).center());
        return xdotool(
                   {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"}) &&
               runUntil([&] { return tabs.currentIndex() == index; });
    }

    // The pane's pixels as the X server shows them.
    QImage grabPane() {
        const QPoint origin = view->mapTo(&tabs, QPoint(0, 0));
        return view->screen()
            ->grabWindow(tabs.winId(), origin.x(), origin.y(), view->width(), view->height())
            .toImage();
    }

    // Whether the glyph in a 0-based cell is drawn: light pixels on the black background.
    bool cellShown(const QImage& pane, int col, int row) {
        const double ratio = view->devicePixelRatioF();
        int lit = 0;
        for (int y = row * cellHeight; y < (row + 1) * cellHeight; ++y)
            for (int x = col * cellWidth; x < (col + 1) * cellWidth; ++x)
                if (pane.pixelColor(int(x * ratio), int(y * ratio)).lightness() > 128) ++lit;
        return lit > 8;
    }
    // Polls the screen until the cell is shown (or hidden), and says when it first saw that.
    std::optional<Clock::time_point> waitForCell(int col, int row, bool shown) {
        std::optional<Clock::time_point> seen;
        runUntil([&] {
            if (cellShown(grabPane(), col, row) != shown) return false;
            seen = Clock::now();
            return true;
        });
        return seen;
    }

    void saveShot(const QString& name) {
        const QString folder = shotFolder();
        if (!folder.isEmpty()) tabs.screen()->grabWindow(tabs.winId()).save(folder + "/" + name);
    }

    ScratchHome home;
    RecordingProcessDelegate host;
    QTabWidget tabs;
    // The tab widget owns the view.
    LocalProcessTerminalView* view =
        new LocalProcessTerminalView(nullptr, testFont(), TerminalOptions::defaultOptions());
    ChildGuard guard{*view, host};
    QProcess other;
};

using RealBlink = RealPane;

TEST_F(RealBlink, BlinksAtItsPeriodAndStopsShownWhileTheApplicationOrTheTabIsAway) {
    ASSERT_TRUE(findProgram("xmessage")) << notInstalled("xmessage");
    view->send(std::string_view("clear; printf '\\e[5mX\\e[m\\n'\r"));
    ASSERT_TRUE(waitForRow(*view, "X")) << screenText(*view);

    // From shown to hidden, to shown, to hidden: each phase between two flips lasts one period.
    ASSERT_TRUE(waitForCell(0, 0, true));
    const auto firstHidden = waitForCell(0, 0, false);
    ASSERT_TRUE(firstHidden) << "the blinking cell never went dark";
    saveShot("blink-hidden.png");
    const auto shown = waitForCell(0, 0, true);
    ASSERT_TRUE(shown);
    saveShot("blink-shown.png");
    const auto hiddenAgain = waitForCell(0, 0, false);
    ASSERT_TRUE(hiddenAgain);
    using std::chrono::milliseconds;
    for (const auto phase : {*shown - *firstHidden, *hiddenAgain - *shown}) {
        const auto ms = std::chrono::duration_cast<milliseconds>(phase).count();
        EXPECT_GE(ms, 500) << "flips faster than its 0.7 s period";
        EXPECT_LE(ms, 1500) << "flips far slower than its 0.7 s period";
    }
    // The cell holds nothing else: the row's other cells stay dark throughout.
    EXPECT_FALSE(cellShown(grabPane(), 1, 0));

    // Another client's window takes the keyboard: the text is shown and the timer is gone.
    ASSERT_TRUE(focusAnotherClient());
    EXPECT_TRUE(runUntil([&] { return view->textBlinkTimer() == nullptr && view->textBlinkVisible(); }));
    EXPECT_TRUE(waitForCell(0, 0, true));
    saveShot("blink-inactive.png");
    // Back to the application: it blinks again.
    ASSERT_TRUE(focusOurWindow());
    EXPECT_TRUE(runUntil([&] { return view->textBlinkTimer() != nullptr; }));
    EXPECT_TRUE(waitForCell(0, 0, false)) << "no blink after the window got the keyboard back";

    // The other tab hides the pane: the timer stops with the text shown, and the pane blinks again
    // once its tab is back.
    ASSERT_TRUE(clickTab(1));
    EXPECT_TRUE(runUntil([&] { return view->textBlinkTimer() == nullptr && view->textBlinkVisible(); }));
    saveShot("blink-other-tab.png");
    ASSERT_TRUE(clickTab(0));
    EXPECT_TRUE(runUntil([&] { return view->textBlinkTimer() != nullptr; }));
    EXPECT_TRUE(waitForCell(0, 0, false)) << "no blink after the pane's tab came back";
    EXPECT_TRUE(waitForCell(0, 0, true));
}

using RealProgress = RealPane;

TEST_F(RealProgress, ShowsAFortyPercentBarAlongTheTopAndRemovesIt) {
    const QColor tint(255, 0, 255);
    view->setProgressBarColor(FrameColor{1, 0, 1, 1});
    // The report comes after three empty rows, so no text lies under the bar.
    view->send(std::string_view("clear; printf '\\n\\n\\n\\e]9;4;1;40\\a'\r"));
    const double ratio = view->devicePixelRatioF();
    const int w = view->width();
    const auto at = [&](const QImage& pane, int x, int y) {
        return pane.pixelColor(int(x * ratio), int(y * ratio));
    };
    QImage pane;
    // The bar grows to its width in a short animation: wait for where it ends.
    const int edge = w * 40 / 100;
    const auto barAt40 = [&] {
        pane = grabPane();
        return at(pane, edge - 2, 1) == tint && at(pane, edge + 2, 1) != tint;
    };
    ASSERT_TRUE(runUntil(barAt40)) << "bar ends near x " << view->progressBarView()->barRect().right();
    saveShot("progress-40.png");
    for (int y = 0; y < TerminalProgressBarView::barHeight; ++y) {
        EXPECT_EQ(at(pane, 1, y), tint) << y;
        EXPECT_EQ(at(pane, edge / 2, y), tint) << y;
        EXPECT_EQ(at(pane, edge + 4, y), QColor(0, 0, 0)) << y;
        // The end of the grid; the scroll bar beside it is drawn as the style draws it.
        EXPECT_EQ(at(pane, view->scroller()->x() - 2, y), QColor(0, 0, 0)) << y;
    }
    // Three points high: the row below it is the terminal's.
    EXPECT_EQ(at(pane, edge / 2, TerminalProgressBarView::barHeight), QColor(0, 0, 0));

    view->send(std::string_view("printf '\\e]9;4;0\\a'\r"));
    EXPECT_TRUE(runUntil([&] {
        pane = grabPane();
        return at(pane, 1, 1) == QColor(0, 0, 0) && at(pane, edge / 2, 1) == QColor(0, 0, 0);
    })) << "the bar stayed";
    EXPECT_FALSE(view->progressBarView()->isVisible());
    saveShot("progress-removed.png");
}

} // namespace
} // namespace pallux
