#include "engine/view/CaretView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <QTimer>
#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPalette>
#include <QScreen>

#include "engine/view/ViewTestSupport.h"

namespace pallux {
namespace {

using test_support::runUntil;
using test_support::testFont;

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
    // Armed for the fade's first step only, which comes within the half period.
    EXPECT_TRUE(caret.blinkTimer()->isSingleShot());
    EXPECT_GT(caret.blinkTimer()->interval(), 0);
    EXPECT_LT(caret.blinkTimer()->interval(), CaretView::blinkMilliseconds);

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

// The fade's steps, walked through three periods with and without the solid hold after input:
// between two steps the curve never moves more than a fifth from what the earlier one shows, each
// step shows a change, every period reaches fully clear and fully solid, and it takes fewer steps
// than the 14 of a period stepped every 100 ms.
TEST(CaretView, TheFadeStepsWhereTheCurveHasMovedAFifthAndReachesBothEnds) {
    const int64_t period = 2 * CaretView::blinkMilliseconds;
    for (const int64_t delay : {int64_t(0), int64_t(CaretView::blinkMilliseconds)}) {
        SCOPED_TRACE(delay);
        const auto opacity = [&](int64_t t) { return CaretView::blinkOpacityAt(t, delay); };
        // Nothing changes during the hold, so no step comes before its end.
        EXPECT_GT(CaretView::blinkStepDelay(0, delay), delay);
        std::vector<int64_t> steps;
        for (int64_t t = 0; t < delay + 3 * period;) {
            const int64_t next = t + CaretView::blinkStepDelay(t, delay);
            ASSERT_GT(next, t);
            for (int64_t u = t + 1; u < next; ++u)
                ASSERT_LE(std::abs(opacity(u) - opacity(t)), 0.2 + 1e-9) << "held from " << t << " at " << u;
            EXPECT_NE(opacity(next), opacity(t)) << next;
            steps.push_back(next);
            t = next;
        }
        for (int p = 0; p < 3; ++p) {
            const int64_t from = delay + p * period;
            int count = 0;
            bool clear = false, solid = false;
            for (const int64_t step : steps) {
                if (step <= from || step > from + period) continue;
                ++count;
                clear = clear || opacity(step) < 1e-9;
                solid = solid || opacity(step) > 1 - 1e-9;
            }
            EXPECT_TRUE(clear) << p;
            EXPECT_TRUE(solid) << p;
            EXPECT_LT(count, 14) << p;
        }
        // A step asked for from anywhere between two steps lands on the later one.
        for (size_t i = 1; i < steps.size(); ++i)
            for (const int64_t t : {steps[i - 1], (steps[i - 1] + steps[i]) / 2, steps[i] - 1})
                EXPECT_EQ(t + CaretView::blinkStepDelay(t, delay), steps[i]) << t;
    }
}

struct PaintRecorder : QObject {
    std::vector<QRect> rects;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent*>(event)->rect());
        return false;
    }
};

// A step of the fade paints the caret alone: the view beneath gets no paint event, so its rows
// are not drawn again, and no frame is drawn either.
TEST(CaretView, AFadeStepPaintsOnlyTheCaretAndDrawsNoFrame) {
    TerminalView view(nullptr, testFont());
    view.resize(200, 100);
    view.show();
    QApplication::setActiveWindow(&view);
    view.setFocus();
    ASSERT_TRUE(runUntil([&] { return view.hasFocus(); }));
    view.frameTick();
    CaretView& caret = *view.caretView();
    ASSERT_TRUE(caret.blinking());

    PaintRecorder viewPaints, caretPaints;
    // The view's first paint and frames are over before the steps.
    view.installEventFilter(&viewPaints);
    caret.installEventFilter(&caretPaints);
    ASSERT_TRUE(runUntil([&] {
        return !viewPaints.rects.empty() && !view.frameDriver()->dirty() && !view.frameDriver()->running();
    }));
    viewPaints.rects.clear();
    caretPaints.rects.clear();
    const FrameDriverCounters before = view.frameDriver()->counters();
    for (const int64_t t : {100, 300, 500, 700, 900}) {
        const double previous = caret.opacity();
        opacityAt(caret, t);
        ASSERT_NE(caret.opacity(), previous);
        const size_t painted = caretPaints.rects.size();
        ASSERT_TRUE(runUntil([&] { return caretPaints.rects.size() > painted; })) << t;
    }
    view.removeEventFilter(&viewPaints);
    caret.removeEventFilter(&caretPaints);
    for (const QRect& rect : viewPaints.rects)
        ADD_FAILURE() << "the view painted " << rect.x() << "," << rect.y() << " " << rect.width() << "x"
                      << rect.height();
    EXPECT_EQ(view.frameDriver()->counters().frames, before.frames);
    EXPECT_FALSE(view.frameDriver()->dirty());
}

// A step of the fade that leaves every pixel as it was is not painted: a block caret the colour
// of the empty cell beneath looks the same at every opacity. Once the caret's colour differs, the
// same steps paint. The window's pending updates are delivered between the steps, without waiting.
TEST(CaretView, AFadeStepThatChangesNoPixelIsNotPainted) {
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = 10;
    options.rows = 3;
    TerminalView view(nullptr, testFont(), options);
    view.setNativeBackgroundColor({1, 1, 1, 1});
    view.setNativeForegroundColor({0, 0, 0, 1});
    view.setCaretColor({1, 1, 1, 1});
    view.resize(view.getOptimalFrameSize().size());
    view.show();
    QApplication::setActiveWindow(&view);
    view.setFocus();
    ASSERT_TRUE(runUntil([&] { return view.hasFocus(); }));
    view.frameTick();
    CaretView& caret = *view.caretView();
    ASSERT_TRUE(caret.blinking());
    PaintRecorder caretPaints;
    caret.installEventFilter(&caretPaints);
    ASSERT_TRUE(runUntil([&] {
        return !caretPaints.rects.empty() && !view.frameDriver()->dirty() && !view.frameDriver()->running();
    }));
    const auto paintsOfStep = [&](int64_t t) {
        caretPaints.rects.clear();
        const double previous = caret.opacity();
        opacityAt(caret, t);
        EXPECT_NE(caret.opacity(), previous) << t;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return caretPaints.rects.size();
    };
    for (const int64_t t : {350, 700, 1050, 1400 + 200})
        EXPECT_EQ(paintsOfStep(t), 0u) << t;

    view.setCaretColor({1, 0, 0, 1});
    ASSERT_TRUE(runUntil([&] { return !caretPaints.rects.empty(); }));
    for (const int64_t t : {350, 700, 1050, 1400 + 200})
        EXPECT_GE(paintsOfStep(t), 1u) << t;
    caret.removeEventFilter(&caretPaints);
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

// What the window shows, as painted: the kept cell under a fading caret is the view's cell as it
// is now, through fade steps and after the cell changes beneath a caret that did not move.
TEST(CaretView, AFadedCaretShowsTheCellBeneathAsItIsNow) {
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = 10;
    options.rows = 3;
    TerminalView view(nullptr, testFont(), options);
    view.setNativeBackgroundColor({1, 1, 1, 1});
    view.setNativeForegroundColor({0, 0, 0, 1});
    view.setCaretColor({1, 0, 0, 1});
    view.resize(view.getOptimalFrameSize().size());
    view.show();
    QApplication::setActiveWindow(&view);
    view.setFocus();
    ASSERT_TRUE(runUntil([&] { return view.hasFocus(); }));
    CaretView& caret = *view.caretView();
    PaintRecorder caretPaints;
    caret.installEventFilter(&caretPaints);
    const auto showPhase = [&](int64_t t) {
        const size_t painted = caretPaints.rects.size();
        opacityAt(caret, t);
        return runUntil([&] { return caretPaints.rects.size() > painted; });
    };
    const auto dark = [&] {
        const QImage shown = view.screen()->grabWindow(view.winId()).toImage();
        const QRect cell = caret.geometry();
        int count = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                if (qGray(shown.pixel(x, y)) < 128) ++count;
        return count;
    };
    const auto feedAndDraw = [&](std::string_view bytes) {
        const size_t painted = caretPaints.rects.size();
        view.feed(bytes);
        view.applyPendingViewUpdates();
        view.frameTick();
        return runUntil([&] { return caretPaints.rects.size() > painted; });
    };

    ASSERT_TRUE(feedAndDraw("\x1b[1 qX\b"));
    ASSERT_TRUE(caret.blinking());
    ASSERT_TRUE(showPhase(700));
    ASSERT_DOUBLE_EQ(caret.opacity(), 0);
    EXPECT_GT(dark(), 0) << "the X beneath the faded caret";
    // Half way back the cell still shows through the caret's red.
    ASSERT_TRUE(showPhase(1050));
    EXPECT_GT(caret.opacity(), 0);
    EXPECT_LT(caret.opacity(), 1);
    const QImage shown = view.screen()->grabWindow(view.winId()).toImage();
    const QColor mixed = shown.pixelColor(caret.geometry().topLeft());
    EXPECT_EQ(mixed.red(), 255);
    EXPECT_GT(mixed.green(), 0);
    EXPECT_LT(mixed.green(), 255);

    // The X goes while the caret stays where it is.
    ASSERT_TRUE(feedAndDraw(" \b"));
    ASSERT_EQ(view.caretFrame().topLeft(), QPointF(0, 0));
    ASSERT_TRUE(showPhase(700));
    EXPECT_EQ(dark(), 0);
    caret.removeEventFilter(&caretPaints);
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
