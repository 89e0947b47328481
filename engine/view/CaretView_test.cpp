#include "engine/view/CaretView.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPalette>

#include "engine/view/ViewTestSupport.h"

namespace pallux {
namespace {

using testing::runUntil;
using testing::testFont;

// The blink is looked at through its clock, set by hand: no waiting.
double opacityAt(CaretView& caret, int64_t milliseconds) {
    caret.setBlinkTime(milliseconds);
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
    ASSERT_TRUE(caret.blinking());
    ASSERT_NE(caret.blinkTimer(), nullptr);
    EXPECT_TRUE(caret.blinkTimer()->isActive());
    EXPECT_EQ(caret.blinkTimer()->interval(), CaretView::blinkStepMilliseconds);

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
    // Without end.
    EXPECT_NEAR(opacityAt(caret, 1400 * 1000 + 1050), quarter, 1e-6);

    // Typing keeps it solid for 0.7 s, then the blink resumes.
    caret.resetBlinkAfterInput();
    EXPECT_DOUBLE_EQ(opacityAt(caret, 650), 1);
    EXPECT_NEAR(opacityAt(caret, 700 + 350), quarter, 1e-6);

    // A steady style does not blink.
    view.feed(std::string_view("\x1b[2 q"));
    view.applyPendingViewUpdates();
    EXPECT_EQ(caret.style(), CursorStyle::steadyBlock);
    EXPECT_FALSE(caret.blinking());
    EXPECT_EQ(caret.blinkTimer(), nullptr);
    EXPECT_DOUBLE_EQ(caret.opacity(), 1);

    // Losing focus leaves a solid, still caret that input does not restart.
    view.feed(std::string_view("\x1b[1 q"));
    view.applyPendingViewUpdates();
    ASSERT_TRUE(caret.blinking());
    opacityAt(caret, 700);
    view.clearFocus();
    ASSERT_TRUE(runUntil([&] { return !view.hasFocus(); }));
    EXPECT_FALSE(caret.blinking());
    EXPECT_EQ(caret.blinkTimer(), nullptr);
    EXPECT_DOUBLE_EQ(caret.opacity(), 1);
    caret.resetBlinkAfterInput();
    EXPECT_FALSE(caret.blinking());
}

// A step of the fade repaints the caret's own rectangle and nothing of the view around it, and
// draws no frame: the frame driver is left as it was.
TEST(CaretView, AFadeStepRepaintsOnlyTheCaretAndDrawsNoFrame) {
    TerminalView view(nullptr, testFont());
    view.resize(200, 100);
    view.show();
    QApplication::setActiveWindow(&view);
    view.setFocus();
    ASSERT_TRUE(runUntil([&] { return view.hasFocus(); }));
    view.frameTick();
    CaretView& caret = *view.caretView();
    ASSERT_TRUE(caret.blinking());

    struct PaintRecorder : QObject {
        std::vector<QRect> rects;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent*>(event)->rect());
            return false;
        }
    } recorder;
    // The view's first paint and frames are over before the steps.
    view.installEventFilter(&recorder);
    ASSERT_TRUE(runUntil([&] {
        return !recorder.rects.empty() && !view.frameDriver()->dirty() && !view.frameDriver()->running();
    }));
    recorder.rects.clear();
    const FrameDriverCounters before = view.frameDriver()->counters();
    for (const int64_t t : {100, 300, 500, 900}) {
        const double previous = caret.opacity();
        opacityAt(caret, t);
        ASSERT_NE(caret.opacity(), previous);
        ASSERT_TRUE(runUntil([&] { return !recorder.rects.empty(); })) << t;
    }
    view.removeEventFilter(&recorder);
    for (const QRect& rect : recorder.rects)
        EXPECT_TRUE(caret.geometry().contains(rect)) << rect.x() << "," << rect.y() << " " << rect.width() << "x"
                                                     << rect.height();
    EXPECT_EQ(view.frameDriver()->counters().frames, before.frames);
    EXPECT_FALSE(view.frameDriver()->dirty());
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

    // The drawn caret is kept between fade steps, and a new colour is drawn anew.
    view.setCaretColor({0, 0, 1, 1});
    view.frameTick();
    image = view.grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 9), QColor(0, 0, 255));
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
