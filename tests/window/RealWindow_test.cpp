// The local-process view in a real window on an X server (run by tests/window/run-under-xvfb): bash
// prints into it, and the pixels are read back from the screen, not from the widget's own painting.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <chrono>
#include <cstdlib>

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
using test_support::ScratchHome;
using test_support::screenText;
using test_support::testFont;
using test_support::waitForRow;

bool isBackground(const QColor& color) {
    return color == QColor(0, 0, 0);
}

TEST(RealWindow, ShowsWhatBashPrintedOnTheScreen) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under an X server";
    const auto bash = findProgram("bash");
    ASSERT_TRUE(bash) << notInstalled("bash");
    ScratchHome home;
    ASSERT_TRUE(home.valid());
    RecordingProcessDelegate host;
    LocalProcessTerminalView view(nullptr, testFont(), TerminalOptions::defaultOptions());
    view.setProcessDelegate(&host);
    view.setNativeBackgroundColor({0, 0, 0, 1});
    view.setNativeForegroundColor({1, 1, 1, 1});
    // 40 x 6 cells of 9 x 18, and the scroll bar beside them.
    view.resize(360 + view.scroller()->sizeHint().width(), 108);
    view.show();
    ASSERT_TRUE(runUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
    ASSERT_EQ(view.terminalDimensions(), (TerminalDimensions{40, 6}));

    ChildGuard guard(view, host);
    view.startProcess(*bash, {"--norc", "--noprofile", "-i"}, home.environment({"PS1=$ "}), std::nullopt,
                      home.home().string());
    ASSERT_TRUE(waitForRow(view, "$")) << screenText(view);
    // Row 0 ends up holding four green full blocks, then "hi"; the prompt is on row 1.
    view.send(std::string_view("clear; printf '\\e[38;2;0;200;0m\\u2588\\u2588\\u2588\\u2588\\e[mhi\\n'\r"));
    ASSERT_TRUE(waitForRow(view, "\u2588\u2588\u2588\u2588hi")) << screenText(view);

    const double ratio = view.devicePixelRatioF();
    const auto at = [&](const QImage& image, double x, double y) {
        return image.pixelColor(int(x * ratio), int(y * ratio));
    };
    // The screen shows the frame once it is painted and the X server has it: grab until it does.
    QImage shot;
    const auto painted = [&] {
        shot = view.screen()->grabWindow(view.winId()).toImage();
        return !shot.isNull() && at(shot, 4, 9) == QColor(0, 200, 0);
    };
    ASSERT_TRUE(runUntil(painted));
    if (const char* path = std::getenv("PALLUX_WINDOW_SHOT")) shot.save(path);

    // The four block cells are solid green; the glyph cells of "hi" hold light pixels on black; the
    // rest of the row is background.
    for (const double x : {0.5, 8.5, 17.5, 26.5, 35.5})
        for (const double y : {0.5, 9.0, 17.5})
            EXPECT_EQ(at(shot, x, y), QColor(0, 200, 0)) << x << "," << y;
    int lit = 0;
    for (double x = 36; x < 54; ++x)
        for (double y = 0; y < 18; ++y)
            if (at(shot, x, y).lightness() > 128) ++lit;
    EXPECT_GT(lit, 20);
    for (double x = 54; x < 360; x += 9)
        EXPECT_TRUE(isBackground(at(shot, x + 4, 9))) << x;

    // A developer may keep the window up for a look from outside.
    if (const char* hold = std::getenv("PALLUX_WINDOW_HOLD_MS")) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(hold));
        runUntil([&] { return std::chrono::steady_clock::now() > until; });
    }
    view.send(std::string_view("exit\r"));
    ASSERT_TRUE(runUntil([&] { return !host.exits.empty(); })) << screenText(view);
}

} // namespace
} // namespace pallux
