#include "engine/view/CaretView.h"

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QApplication>
#include <QImage>
#include <QPalette>

#include "engine/view/ViewTestSupport.h"

namespace pallux {
namespace {

using testing::runUntil;
using testing::testFont;

// The blink is looked at through its animation's clock, set by hand: no waiting.
double opacityAt(CaretView& caret, int milliseconds) {
    caret.blinkAnimation()->setCurrentTime(milliseconds);
    return caret.opacity();
}

TEST(CaretView, BlinksByOpacityWhileTheViewHasFocusAndStaysSolidOtherwise) {
    TerminalView view(nullptr, testFont());
    view.resize(200, 100);
    view.show();
    QApplication::setActiveWindow(&view);
    view.setFocus();
    ASSERT_TRUE(runUntil([&] { return view.hasFocus(); }));
    CaretView& caret = *view.caretView();
    ASSERT_NE(caret.blinkAnimation(), nullptr);
    EXPECT_EQ(caret.blinkAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(caret.blinkAnimation()->loopCount(), -1);

    // 0.7 s from 1 to 0 with ease-in (slow at first), then the same path backwards, without end:
    // the way back mirrors the way there.
    EXPECT_DOUBLE_EQ(opacityAt(caret, 0), 1);
    const double quarter = opacityAt(caret, 350);
    EXPECT_GT(quarter, 0.6);
    EXPECT_LT(quarter, 0.75);
    EXPECT_NEAR(opacityAt(caret, 700), 0, 1e-9);
    EXPECT_NEAR(opacityAt(caret, 1050), quarter, 1e-6);
    EXPECT_NEAR(opacityAt(caret, 1400), 1, 1e-9);
    EXPECT_NEAR(opacityAt(caret, 1400 + 350), quarter, 1e-6);

    // Typing keeps it solid for 0.7 s, then the blink resumes.
    caret.resetBlinkAfterInput();
    EXPECT_DOUBLE_EQ(opacityAt(caret, 650), 1);
    EXPECT_NEAR(opacityAt(caret, 700 + 350), quarter, 1e-6);

    // A steady style does not blink.
    view.feed(std::string_view("\x1b[2 q"));
    view.applyPendingViewUpdates();
    EXPECT_EQ(caret.style(), CursorStyle::steadyBlock);
    EXPECT_EQ(caret.blinkAnimation(), nullptr);
    EXPECT_DOUBLE_EQ(caret.opacity(), 1);

    // Losing focus leaves a solid, still caret that input does not restart.
    view.feed(std::string_view("\x1b[1 q"));
    view.applyPendingViewUpdates();
    ASSERT_NE(caret.blinkAnimation(), nullptr);
    opacityAt(caret, 700);
    view.clearFocus();
    ASSERT_TRUE(runUntil([&] { return !view.hasFocus(); }));
    EXPECT_EQ(caret.blinkAnimation(), nullptr);
    EXPECT_DOUBLE_EQ(caret.opacity(), 1);
    caret.resetBlinkAfterInput();
    EXPECT_EQ(caret.blinkAnimation(), nullptr);
}

// The caret is laid over its cell: an unfocused caret is a hollow box with the cell showing
// inside, and a focused bar leaves the rest of the cell showing.
TEST(CaretView, IsLaidOverTheCellSoAHollowBoxAndABarLeaveTheCellShowing) {
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = 10;
    options.rows = 3;
    TerminalView view(nullptr, testFont(), options);
    const QColor white(255, 255, 255), red(255, 0, 0);
    view.setNativeBackgroundColor({1, 1, 1, 1});
    view.setNativeForegroundColor({0, 0, 0, 1});
    view.setCaretColor({1, 0, 0, 1});
    view.resize(view.getOptimalFrameSize().size());
    view.show();
    view.frameTick();
    ASSERT_FALSE(view.hasFocus());
    ASSERT_EQ(view.caretFrame(), QRectF(0, 0, 9, 18));
    QImage image = view.grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 9), red);
    EXPECT_EQ(image.pixelColor(4, 9), white);
    EXPECT_EQ(image.pixelColor(4, 0), red);

    QApplication::setActiveWindow(&view);
    view.setFocus();
    ASSERT_TRUE(runUntil([&] { return view.hasFocus(); }));
    view.feed(std::string_view("\x1b[6 q"));
    view.applyPendingViewUpdates();
    view.frameTick();
    image = view.grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 9), red);
    EXPECT_EQ(image.pixelColor(6, 9), white);
}

TEST(CaretView, DefaultColourIsThePaletteHighlight) {
    const QPalette saved = QApplication::palette();
    QPalette palette = saved;
    palette.setColor(QPalette::Highlight, QColor(10, 200, 40));
    QApplication::setPalette(palette);
    TerminalView view(nullptr, testFont());
    QApplication::setPalette(saved);
    const CaretView& caret = *view.caretView();
    EXPECT_NEAR(caret.defaultCaretColor().red, 10 / 255.0, 1e-4);
    EXPECT_NEAR(caret.defaultCaretColor().green, 200 / 255.0, 1e-4);
    EXPECT_NEAR(caret.defaultCaretColor().blue, 40 / 255.0, 1e-4);
    EXPECT_EQ(caret.caretColor(), caret.defaultCaretColor());
}

} // namespace
} // namespace pallux
