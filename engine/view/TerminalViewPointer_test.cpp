/*
 * Sends synthetic Qt mouse, wheel and key events to a real TerminalView and checks what comes out:
 * bytes for the program, the selection, the scroll position, the clipboard and opened links. A
 * test feeds escape sequences to set a mode or put text on the screen, sends events through the
 * fixture's helpers, then reads the view directly or takes the recorded bytes with
 * sentAfterSettling, which also empties the record for the next check. Time is simulated by two
 * counters, one behind the view's uptime clock and one for event timestamps, so nothing depends on
 * real delays between clicks. Terminal state is read under the terminal's lock.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "engine/text/SelectionService.h"
#include "engine/view/TerminalScroller.h"
#include "engine/view/TerminalView.h"
#include "engine/view/ViewTestSupport.h"

namespace pallux {
namespace {

using test_support::RecordingViewDelegate;
using test_support::runUntil;
using test_support::testFont;

// In pixels. Both sizes must agree with the cells the view lays out for testFont(), as the view's
// size and each pointer position are computed from them.
constexpr double PointerCellWidth = 9;
constexpr double PointerCellHeight = 18;

// The middle of a 1-based cell.
QPointF pointerCellPoint(int col, int row) {
    // Cell (5, 3) gives (4 * 9 + 4.5, 2 * 18 + 9) = (40.5, 45). Aiming at the middle leaves half a
    // cell of margin on each side, so rounding at an edge cannot pick a neighbour.
    return {(col - 1) * PointerCellWidth + PointerCellWidth / 2, (row - 1) * PointerCellHeight + PointerCellHeight / 2};
}

// An 80 x 24 view with a recording host, fed as a program would write.
class PointerTest : public ::testing::Test {
protected:
    // The view is resized to 720 x 432 pixels, room for 80 x 24 cells. The clock lambda reads the
    // member at each call, so a test moves the view's time forward just by adding to it.
    PointerTest() : view(nullptr, testFont(), options()) {
        view.setTerminalDelegate(&host);
        view.resize(int(80 * PointerCellWidth), int(24 * PointerCellHeight));
        view.setUptimeClock([this] { return now; });
    }
    // Members are destroyed in reverse order of declaration, so the host goes before the view.
    // Detaching it first keeps the view from holding a pointer to a dead delegate during its own
    // teardown.
    ~PointerTest() override { view.setTerminalDelegate(nullptr); }

    // Static because it runs in the initializer list, while the view is being constructed and the
    // members after it do not exist yet.
    static TerminalOptions options() {
        TerminalOptions o = TerminalOptions::defaultOptions();
        o.cols = 80;
        o.rows = 24;
        return o;
    }

    // Everything the view sent, once the terminal's own replies and the typed input that follow it
    // have arrived: both go through the paths the reports take, in order.
    std::string sentAfterSettling() {
        // The markers are searched for from here on, so that an equal byte recorded earlier cannot
        // end the wait too soon.
        const size_t before = host.sent.size();
        // CSI 5 n asks for the device status and the terminal answers CSI 0 n. The typed bar after
        // it is the second marker. Typing also scrolls the view back to the cursor, so a scroll
        // position must be checked before this method is called.
        view.feed(std::string_view("\x1b[5n"));
        view.send(std::string_view("|"));
        EXPECT_TRUE(runUntil([&] {
            const std::string tail = host.sent.substr(before);
            return tail.find("\x1b[0n") != std::string::npos && tail.find('|') != std::string::npos;
        }));
        // Takes the whole record, including what arrived before the call, and cuts out the last
        // occurrence of each marker, which leaves just what the events under test caused.
        std::string all = host.sent;
        for (const std::string_view marker : {std::string_view("\x1b[0n"), std::string_view("|")})
            all.erase(all.rfind(marker), marker.size());
        // Emptied so that the next call returns what was sent after this one. Successive checks in
        // a test rely on it.
        host.sent.clear();
        return all;
    }

    // Sends one press or release. As in Qt's own events, the held buttons include the button on a
    // press and no longer do on a release. Delivery is synchronous: the view's handlers have run
    // when this returns.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = {}) {
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, at, view.mapToGlobal(at), button, held, modifiers);
        // Qt timestamps are in milliseconds. A full second between events keeps two separate
        // clicks from looking like a double click.
        event.setTimestamp(clickClock += 1000);
        QCoreApplication::sendEvent(&view, &event);
    }
    void click(QPointF at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {}) {
        mouse(QEvent::MouseButtonPress, at, button, modifiers);
        mouse(QEvent::MouseButtonRelease, at, button, modifiers);
    }
    // Presses in quick succession at one place: Qt's own timing of a multiple click.
    void multiClick(QPointF at, int count) {
        // A count of 3 sends a press and two double-click presses, each followed by its release,
        // with 10 ms between events. The counter is shared with mouse(), so timestamps keep rising
        // when a test mixes both.
        for (int i = 0; i < count; ++i) {
            QMouseEvent press(i == 0 ? QEvent::MouseButtonPress : QEvent::MouseButtonDblClick, at,
                              view.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
            press.setTimestamp(clickClock += 10);
            QCoreApplication::sendEvent(&view, &press);
            QMouseEvent release(QEvent::MouseButtonRelease, at, view.mapToGlobal(at), Qt::LeftButton,
                                Qt::NoButton, {});
            release.setTimestamp(clickClock += 10);
            QCoreApplication::sendEvent(&view, &release);
        }
    }
    // Press, one move, release. The move names no button of its own but lists the left one as
    // held, which is what tells it apart from hover().
    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = {}) {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, modifiers);
        QMouseEvent move(QEvent::MouseMove, to, view.mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         modifiers);
        QCoreApplication::sendEvent(&view, &move);
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, modifiers);
    }
    // A touchpad fills pixelDelta, a notched wheel fills angleDelta, where 120 is one notch; a
    // positive y scrolls up. Tests set one and leave the other at zero to choose the path.
    void wheel(QPointF at, QPoint pixelDelta, QPoint angleDelta, Qt::KeyboardModifiers modifiers = {}) {
        QWheelEvent event(at, view.mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &event);
    }
    // The modifiers describe the state after the key change: Control is set on the press and gone
    // on the release.
    void ctrl(bool down) {
        QKeyEvent key(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Control,
                      down ? Qt::ControlModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &key);
    }
    void hover(QPointF at, Qt::KeyboardModifiers modifiers = {}) {
        QMouseEvent move(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::NoButton, modifiers);
        QCoreApplication::sendEvent(&view, &move);
    }
    // Returns a placeholder when the selection is inactive, so that a failed check tells "nothing
    // selected" from "selected, but empty".
    std::string selectedText() {
        return view.terminal()->terminalLock().withLock([&] {
            return view.selection()->active() ? view.selection()->getSelectedText() : std::string("<none>");
        });
    }
    void fillScrollback(int lines) {
        std::string text;
        for (int i = 0; i < lines; ++i)
            text += "line " + std::to_string(i) + "\r\n";
        view.feed(std::string_view(text));
    }

    TerminalView view;
    RecordingViewDelegate host;
    uint64_t now = 5'000'000'000;
    uint64_t clickClock = 100000;
};

TEST_F(PointerTest, ReportsButtonsAndTheWheelInSgrAndScrollsWithShift) {
    // Mode 1000 reports presses and releases; 1006 selects the SGR form, CSI < button ; column ;
    // row, ending in M for a press and m for a release.
    view.feed(std::string_view("\x1b[?1000h\x1b[?1006h"));
    // One notch of three lines is one report; Ctrl stays Control (16) in a report.
    wheel(pointerCellPoint(5, 3), {}, {0, 120}, Qt::ControlModifier);
    // 80 is 64 for wheel up plus 16 for Control. Wheel down, without a modifier, is 65 below.
    EXPECT_EQ(sentAfterSettling(), "\x1b[<80;5;3M");
    wheel(pointerCellPoint(5, 3), {}, {0, -120});
    EXPECT_EQ(sentAfterSettling(), "\x1b[<65;5;3M");
    // A middle release names its button in SGR.
    click(pointerCellPoint(5, 3), Qt::MiddleButton);
    EXPECT_EQ(sentAfterSettling(), "\x1b[<1;5;3M\x1b[<1;5;3m");
    click(pointerCellPoint(7, 2), Qt::RightButton, Qt::ShiftModifier);
    // Shift without shift capture takes the events away from the program: the wheel scrolls back.
    EXPECT_EQ(sentAfterSettling(), "");
    // 60 lines and the cursor's row make 61 rows, which puts 37 above the screen for the wheel to
    // scroll into.
    fillScrollback(60);
    const double bottom = view.scrollPosition();
    wheel(pointerCellPoint(5, 3), {}, {0, 120}, Qt::ShiftModifier);
    // Looked at before the settling, whose typed marker brings the view back to the cursor.
    EXPECT_LT(view.scrollPosition(), bottom);
    EXPECT_EQ(sentAfterSettling(), "");
    // The program's shift capture gives them back.
    view.feed(std::string_view("\x1b[>1s"));
    click(pointerCellPoint(2, 2), Qt::LeftButton, Qt::ShiftModifier);
    // The release names the released button (0, left) with the Shift bit.
    EXPECT_EQ(sentAfterSettling(), "\x1b[<4;2;2M\x1b[<4;2;2m");
}

TEST_F(PointerTest, ReportsWhatEachModeAsksFor) {
    struct Case {
        const char* modes;
        const char* expected;
    };
    // Press, drag and release of the left button with Ctrl held, then a plain move. X10 reports
    // presses only, without modifiers; motion needs button-event or any-event tracking.
    const Case cases[] = {
        {"\x1b[?9h", "\x1b[M #\""},
        {"\x1b[?1000h\x1b[?1006h", "\x1b[<16;3;2M\x1b[<16;3;2m"},
        {"\x1b[?1002h\x1b[?1006h", "\x1b[<16;3;2M\x1b[<48;4;2M\x1b[<16;3;2m"},
        {"\x1b[?1003h\x1b[?1006h", "\x1b[<16;3;2M\x1b[<48;4;2M\x1b[<16;3;2m\x1b[<35;6;2M"},
    };
    for (const Case& c : cases) {
        // A soft reset, then each mouse mode switched off by name, so that a case starts without
        // the tracking or encoding of the one before.
        view.feed(std::string_view("\x1b[!p\x1b[?9l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l"));
        view.feed(std::string_view(c.modes));
        ASSERT_TRUE(runUntil([&] { return view.currentMouseMode() != MouseMode::off; })) << c.modes;
        // Motion without a button reaches the view only while it tracks the mouse.
        const bool anyEvent = view.currentMouseMode() == MouseMode::anyEvent;
        ASSERT_TRUE(runUntil([&] { return view.hasMouseTracking() == anyEvent; })) << c.modes;
        mouse(QEvent::MouseButtonPress, pointerCellPoint(3, 2), Qt::LeftButton, Qt::ControlModifier);
        // The move enters column 4 and the release goes back to column 3, so the motion report can
        // be told from the other two by its column as well as by its button.
        QMouseEvent move(QEvent::MouseMove, pointerCellPoint(4, 2), {}, Qt::NoButton, Qt::LeftButton,
                         Qt::ControlModifier);
        QCoreApplication::sendEvent(&view, &move);
        mouse(QEvent::MouseButtonRelease, pointerCellPoint(3, 2), Qt::LeftButton, Qt::ControlModifier);
        // Qt drops a move without buttons when the widget has no mouse tracking, even one sent by
        // hand. Just the any-event case expects a report for it.
        hover(pointerCellPoint(6, 2));
        EXPECT_EQ(sentAfterSettling(), c.expected) << c.modes;
    }
}

// The view shows a right-to-left run reversed, but the program knows the order it wrote. A report
// therefore has to map the visual column under the pointer back to the logical one.
TEST_F(PointerTest, AClickOnAReorderedRowLandsOnTheLogicalColumnUnderThePointer) {
    // "abc" and three Hebrew letters: visual column 3 shows logical column 5.
    view.feed(std::string_view("\x1b[?1000h\x1b[?1006habc\u05D0\u05D1\u05D2"));
    ASSERT_TRUE(runUntil([&] { return view.currentMouseMode() != MouseMode::off; }));
    // Pointer cell 4 is visual column 3 counted from zero. The Hebrew run fills logical columns 3
    // to 5 and is shown reversed, so the cell there is logical column 5, reported 1-based as 6.
    click(pointerCellPoint(4, 1));
    EXPECT_EQ(sentAfterSettling(), "\x1b[<0;6;1M\x1b[<0;6;1m");
    // Under this policy the row keeps the order it was written in, so the same click reports
    // column 4.
    view.colors().setBidiHostPolicy(BidiHostPolicy::legacyLeftToRight);
    click(pointerCellPoint(4, 1));
    EXPECT_EQ(sentAfterSettling(), "\x1b[<0;4;1M\x1b[<0;4;1m");
}

TEST_F(PointerTest, SendsCursorKeysForATouchpadFlingOnTheAlternateScreenWithinTheBudget) {
    // ESC c is a full reset. The literal is split because c is a hex digit: written in one piece,
    // the escape would be read as \x1bc. Mode 1049 then switches to the alternate screen, where
    // the wheel becomes cursor keys.
    view.feed(std::string_view("\x1b"
                               "c\x1b[?1049h"));
    // 20 * 18 = 360 pixels, far more lines than the budget lets through at once.
    const int twentyLines = int(20 * PointerCellHeight);
    wheel(pointerCellPoint(10, 10), {0, twentyLines}, {0, 0});
    std::string expected;
    // Six of the twenty lines are sent. The rest is dropped, not queued: the next wheel event
    // yields a single key and the last one exactly its own two.
    for (int i = 0; i < 6; ++i)
        expected += "\x1b[A";
    EXPECT_EQ(sentAfterSettling(), expected);
    // The budget refills with the uptime clock. This small step allows one more key; the longer
    // step further down allows both lines of the last event.
    now += 10'000'000;
    wheel(pointerCellPoint(10, 10), {0, twentyLines}, {0, 0});
    EXPECT_EQ(sentAfterSettling(), "\x1b[A");
    now += 1'000'000'000;
    // Application cursor mode changes the keys' prefix from ESC [ to ESC O. The negative delta
    // that follows asks for cursor down.
    view.feed(std::string_view("\x1b[?1h"));
    wheel(pointerCellPoint(10, 10), {0, -2 * int(PointerCellHeight)}, {0, 0});
    EXPECT_EQ(sentAfterSettling(), "\x1bOB\x1bOB");
}

TEST_F(PointerTest, TypingBringsTheCursorRowBackIntoViewUnlessOutputIsSynchronized) {
    fillScrollback(100);
    // The buffer row shown at the top of the view, read under the lock.
    const auto viewportTop = [&] {
        return view.terminal()->terminalLock().withLock([&] { return view.terminal()->buffer().yDisp(); });
    };
    const int64_t bottom = viewportTop();
    // Held back while synchronized output is on.
    view.scrollUp(30);
    // Mode 2026 opens a synchronized update. Until it is closed, ensureCaretIsVisible leaves the
    // viewport 30 rows up; the same call after closing moves it to the bottom.
    view.feed(std::string_view("\x1b[?2026h"));
    view.ensureCaretIsVisible();
    EXPECT_EQ(viewportTop(), bottom - 30);
    view.feed(std::string_view("\x1b[?2026l"));
    view.ensureCaretIsVisible();
    EXPECT_EQ(viewportTop(), bottom);
    view.scrollUp(30);
    // What the user types scrolls back to the bottom, before it reaches the child.
    view.send(std::string_view("x"));
    EXPECT_EQ(viewportTop(), bottom);
    EXPECT_DOUBLE_EQ(view.scrollPosition(), 1);
}

TEST_F(PointerTest, ScrollsTheScrollbackAndTheScrollerFollows) {
    // 523 lines and the cursor's row make 524 rows: 500 above the screen and the 24 visible ones.
    // The fractions below follow from these numbers.
    fillScrollback(523);
    // The first frame sees the scroll and asks the next one to refresh the scroller.
    view.frameTick();
    view.frameTick();
    ASSERT_TRUE(view.scroller());
    EXPECT_TRUE(view.canScroll());
    EXPECT_DOUBLE_EQ(view.scrollPosition(), 1);
    EXPECT_NEAR(view.scroller()->knobProportion(), 24.0 / 524, 1e-5);
    EXPECT_NEAR(view.scroller()->doubleValue(), 1, 1e-6);

    // The position is the top row divided by the rows above the screen, here (500 - 10) / 500 =
    // 0.98. The host is told the same value.
    view.scrollUp(10);
    EXPECT_DOUBLE_EQ(view.scrollPosition(), 490.0 / 500);
    EXPECT_TRUE(view.userScrolling());
    ASSERT_FALSE(host.scrolls.empty());
    EXPECT_DOUBLE_EQ(host.scrolls.back(), 490.0 / 500);
    // While the user is scrolled back, new output must not move the text being read, so the same
    // rows have to show after more lines arrive at the bottom.
    const auto shown = view.visibleRowsText(0, 24);
    view.feed(std::string_view("more output\r\nand more\r\n"));
    EXPECT_EQ(view.visibleRowsText(0, 24), shown);
    view.frameTick();
    view.frameTick();
    EXPECT_NEAR(view.scroller()->doubleValue(), view.scrollPosition(), 1e-5);

    // Scrolling to where the view is neither redraws nor tells the host.
    const size_t told = host.scrolls.size();
    view.scrollToRow(
        view.terminal()->terminalLock().withLock([&] { return view.terminal()->buffer().yDisp(); }), true);
    EXPECT_EQ(host.scrolls.size(), told);
    // Asks for more rows than there are; the view stops at the bottom, and reaching it ends the
    // user's scrolling, so output is followed again.
    view.scrollDown(1000);
    EXPECT_DOUBLE_EQ(view.scrollPosition(), 1);
    EXPECT_FALSE(view.userScrolling());

    view.pageUp();
    EXPECT_TRUE(view.userScrolling());
    // The alternate screen has nothing to page through, so pageUp sends the Page Up key (CSI 5 ~)
    // to the program and the thumb size is 0.
    view.feed(std::string_view("\x1b[?1049h"));
    view.pageUp();
    EXPECT_EQ(sentAfterSettling(), "\x1b[5~");
    EXPECT_EQ(view.scrollThumbsize(), 0);
}

TEST_F(PointerTest, ChangesAndClearsTheScrollbackAndTheScrollerTheScreenAndTheHostFollow) {
    fillScrollback(200);
    view.frameTick();
    view.frameTick();
    const auto screen = view.visibleRowsText(0, 24);
    // Runs the given reader on the normal buffer under the lock, whichever buffer is active, and
    // returns its result by value, so nothing refers to the buffer once the lock is released.
    const auto normal = [&](auto read) {
        return view.terminal()->terminalLock().withLock(
            [&] { return read(view.terminal()->normalBuffer()); });
    };
    size_t told = host.scrolls.size();

    // The history keeps its last 50 lines; the view stays at the bottom.
    view.changeScrollback(50);
    // 50 lines of history plus the 24 rows of the screen; the scroller's knob below is 24 / 74 for
    // the same reason.
    EXPECT_EQ(normal([](Buffer& b) { return b.lines().count(); }), 74);
    EXPECT_EQ(view.terminal()->options().scrollback, 50);
    // One change of the scrollback tells the host once, even though the view stays at the bottom.
    ASSERT_EQ(host.scrolls.size(), told + 1);
    EXPECT_DOUBLE_EQ(host.scrolls.back(), 1);
    view.frameTick();
    view.frameTick();
    EXPECT_NEAR(view.scroller()->knobProportion(), 24.0 / 74, 1e-5);
    EXPECT_EQ(view.visibleRowsText(0, 24), screen);

    // Cleared while scrolled back: the screen stays, there is nothing left to scroll, and output is
    // followed again.
    view.scrollUp(10);
    ASSERT_TRUE(view.userScrolling());
    told = host.scrolls.size();
    view.clearScrollback();
    // With no rows above the screen, the screen starts at buffer row 0.
    EXPECT_EQ(normal([](Buffer& b) { return b.yBase(); }), 0);
    EXPECT_EQ(view.visibleRowsText(0, 24), screen);
    EXPECT_FALSE(view.canScroll());
    EXPECT_FALSE(view.userScrolling());
    EXPECT_EQ(host.scrolls.size(), told + 1);
    // The cursor stands on the empty last row. "tail" is written there, the line break scrolls it
    // up to row 22, and "end" lands on row 23.
    view.feed(std::string_view("tail\r\nend"));
    const auto shown = view.visibleRowsText(0, 24);
    ASSERT_EQ(shown.size(), 24u);
    EXPECT_EQ(shown[22].substr(0, 4), "tail");
    EXPECT_EQ(shown[23].substr(0, 3), "end");

    // No scrollback at all: lines that leave the screen are gone.
    view.changeScrollback(std::nullopt);
    // An absent size means no history and is stored as 0, so after 30 more lines the buffer still
    // holds just the 24 rows of the screen.
    EXPECT_EQ(view.terminal()->options().scrollback, 0);
    fillScrollback(30);
    EXPECT_EQ(normal([](Buffer& b) { return b.lines().count(); }), 24);
}

// Clearing affects the normal buffer's history even while the alternate screen is shown. What is
// on display must survive and be marked for redrawing, and the normal screen must come back as it
// was.
TEST_F(PointerTest, ClearsTheNormalHistoryUnderTheAlternateScreenAndRedrawsTheScreen) {
    fillScrollback(100);
    view.feed(std::string_view("\x1b[?1049h\x1b[Halternate"));
    view.frameTick();
    // The range of rows waiting to be redrawn. A start beyond the end means that none are.
    const auto pending = [&] {
        return view.terminal()->terminalLock().withLock([&] {
            return std::pair{view.terminal()->refreshStart(), view.terminal()->refreshEnd()};
        });
    };
    // Without this check the next one would prove little: the full range could be left over from
    // switching screens.
    ASSERT_GT(pending().first, pending().second) << "the frame took the changed rows";
    view.clearScrollback();
    // All 24 rows, 0 to 23, are marked again, although the text of the alternate screen has not
    // changed.
    EXPECT_EQ(pending(), (std::pair<int64_t, int64_t>{0, 23}));
    EXPECT_EQ(view.visibleRowsText(0, 1).at(0).substr(0, 9), "alternate");
    view.feed(std::string_view("\x1b[?1049l"));
    EXPECT_FALSE(view.canScroll());
    // The screen as it was before the alternate one: the last 23 lines and the cursor's empty row.
    EXPECT_EQ(view.visibleRowsText(0, 1).at(0).substr(0, 7), "line 77");
}

TEST_F(PointerTest, HostsReadTheSelectionAndEndIt) {
    view.feed(std::string_view("alpha beta\r\ngamma\r\n"));
    EXPECT_FALSE(view.selectionActive());
    EXPECT_EQ(view.getSelection(), std::nullopt);
    // Column 8 is the "e" of "beta", so the double click takes the word on both sides of the
    // pointer.
    multiClick(pointerCellPoint(8, 1), 2);
    EXPECT_TRUE(view.selectionActive());
    EXPECT_EQ(view.getSelection(), "beta");

    // Collects the active flag, mode and anchors in one tuple, so that a single comparison shows
    // whether ending a selection has reset them together.
    const auto state = [&] {
        return view.terminal()->terminalLock().withLock([&] {
            const SelectionService& s = *view.selection();
            return std::tuple{s.active(), s.selectionMode(), s.wordSelectionAnchor().has_value(),
                              s.rowSelectionAnchor(), s.selectingRows()};
        });
    };
    using Mode = SelectionService::SelectionMode;
    multiClick(pointerCellPoint(2, 2), 3);
    ASSERT_EQ(view.getSelection(), "gamma");
    // Rows are counted from zero here, so the second row is anchor 1. A triple click selects by
    // row and leaves no word anchor.
    ASSERT_EQ(state(), std::tuple(true, Mode::row, false, std::optional<int64_t>(1), true));
    view.selectNone();
    EXPECT_FALSE(view.selectionActive());
    EXPECT_EQ(view.getSelection(), std::nullopt);
    EXPECT_EQ(state(), std::tuple(false, Mode::character, false, std::optional<int64_t>(), false));

    // An inactive selection keeps its anchors: there is nothing to end.
    multiClick(pointerCellPoint(2, 2), 3);
    // Deactivates the service directly, past the view, which leaves the row mode and its anchor in
    // place for selectNone to find.
    view.terminal()->terminalLock().withLock([&] { view.selection()->setActive(false); });
    view.selectNone();
    EXPECT_EQ(state(), std::tuple(false, Mode::row, false, std::optional<int64_t>(1), true));

    view.selectAll();
    EXPECT_TRUE(view.selectionActive());
    const std::string all = view.getSelection().value_or("");
    EXPECT_TRUE(all.starts_with("alpha beta\ngamma")) << all;
}

TEST_F(PointerTest, SelectsWordsLinesAndDragsAndCopiesWrappedRowsAsOneLine) {
    // Row 1: a URL and a word; rows 2-3: one logical line wrapped at 80 columns.
    const std::string longLine = std::string(70, 'a') + " tail-of-the-line";
    // In row 1 the URL takes columns 5 to 25, its comma column 26 and "words" columns 33 to 37.
    // The long line has 87 characters: 80 fill row 2 and the last 7, "he-line", go to row 3.
    view.feed(std::string_view("see https://example.com/x, then words\r\n" + longLine + "\r\n"));
    // The double click takes the URL as one word, with its colon, slashes and dots, but leaves out
    // the comma after it.
    multiClick(pointerCellPoint(10, 1), 2);
    EXPECT_EQ(selectedText(), "https://example.com/x");
    multiClick(pointerCellPoint(33, 1), 2);
    EXPECT_EQ(selectedText(), "words");
    // Clicked in the wrapped part, yet the whole logical line is selected and its two rows are
    // joined without a line break, both in the selection and on the clipboard.
    multiClick(pointerCellPoint(3, 3), 3);
    EXPECT_EQ(selectedText(), longLine);
    view.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), longLine);

    // A drag selects the cells from the press up to the cell under the pointer; a jitter within
    // the cell selects nothing.
    drag(pointerCellPoint(5, 1), pointerCellPoint(8, 1));
    EXPECT_EQ(selectedText(), "htt");
    // Two pixels from the middle of a 9-pixel cell is 6.5, still the same cell.
    drag(pointerCellPoint(5, 1), pointerCellPoint(5, 1) + QPointF(2, 0));
    EXPECT_EQ(selectedText(), "<none>");
    // Alt drags a block.
    drag(pointerCellPoint(1, 1), pointerCellPoint(3, 3), Qt::AltModifier);
    EXPECT_EQ(selectedText(), "se\naa\nhe");
    // Shift-click extends from the far end.
    drag(pointerCellPoint(5, 1), pointerCellPoint(8, 1));
    // The anchor stays at column 5 and the end moves to column 12, itself left out, which gives
    // columns 5 to 11.
    click(pointerCellPoint(12, 1), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(selectedText(), "https:/");
}

TEST_F(PointerTest, KeepsASelectionAcrossOutputElsewhereAndDropsItWhenItsCellsChange) {
    view.feed(std::string_view("keep this text\r\n"));
    multiClick(pointerCellPoint(1, 1), 2);
    ASSERT_EQ(selectedText(), "keep");
    // Written to row 5, away from the selected cells in row 1, so the selection stays.
    view.feed(std::string_view("\x1b[5;1Hunrelated output"));
    EXPECT_EQ(selectedText(), "keep");
    // The same characters with the same attributes keep it; another colour drops it.
    view.feed(std::string_view("\x1b[1;1Hkeep"));
    EXPECT_EQ(selectedText(), "keep");
    view.feed(std::string_view("\x1b[1;1H\x1b[31mkeep\x1b[m"));
    EXPECT_EQ(selectedText(), "<none>");
    // Selects the second word, then overwrites it in place with other letters: a change of
    // characters drops the selection just as the change of colour did.
    multiClick(pointerCellPoint(6, 1), 2);
    view.feed(std::string_view("\x1b[1;6HTHIS"));
    EXPECT_EQ(selectedText(), "<none>");
}

TEST_F(PointerTest, AutoScrollsWhileADragIsPastTheTop) {
    // 201 rows put the top of the screen at row 177; scrolling up by 100 leaves rows on both
    // sides, so a full step upwards is not cut short.
    fillScrollback(200);
    view.scrollUp(100);
    mouse(QEvent::MouseButtonPress, pointerCellPoint(3, 5), Qt::LeftButton);
    // y is 9 - 12 * 18 = -207, eleven and a half cells above the view's upper edge.
    const QPointF above = pointerCellPoint(3, 1) - QPointF(0, 12 * PointerCellHeight);
    QMouseEvent move(QEvent::MouseMove, above, {}, Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&view, &move);
    EXPECT_TRUE(view.selectionAutoScrollActive());
    // Negative means upwards. The next timer step moves the viewport by exactly this many rows.
    EXPECT_EQ(view.autoScrollDelta(), -24);
    const auto top = [&] {
        return view.terminal()->terminalLock().withLock([&] { return view.terminal()->buffer().yDisp(); });
    };
    const int64_t before = top();
    // Called by hand in place of the timer, so the test takes one step at a known moment.
    view.scrollingTimerElapsed();
    EXPECT_EQ(top(), before - 24);
    // The selection follows the text: from the press down in row 5 to the row 11 above the top,
    // where the pointer is.
    const auto [start, end] = view.terminal()->terminalLock().withLock([&] {
        return std::pair{view.selection()->start(), view.selection()->end()};
    });
    // Press row 5 is the fifth visible row, so four below the old top. The start stays at the
    // press even though the end now lies above it: start and end are not sorted by position.
    EXPECT_EQ(start.row, before + 4);
    EXPECT_EQ(end.row, top() - 11);
    mouse(QEvent::MouseButtonRelease, above, Qt::LeftButton);
    EXPECT_FALSE(view.selectionAutoScrollActive());
    // The speed does not grow in proportion: distances of 1 and 3 give 1 and 3 rows, while 7
    // already gives 10.
    EXPECT_EQ(view.calcScrollingVelocity(3), 3);
    EXPECT_EQ(view.calcScrollingVelocity(1), 1);
    EXPECT_EQ(view.calcScrollingVelocity(7), 10);
}

TEST_F(PointerTest, PastesAndCopiesThroughTheClipboard) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // With no selection, copy must leave the clipboard's content alone rather than replace it with
    // empty text. The menu item is disabled in the same state.
    clipboard->setText(QStringLiteral("kept"));
    view.copy();
    EXPECT_EQ(clipboard->text(), QStringLiteral("kept"));
    EXPECT_FALSE(view.validateUserInterfaceItem("copy:"));
    EXPECT_TRUE(view.validateUserInterfaceItem("paste:"));

    clipboard->setText(QStringLiteral("ls\n"));
    view.paste();
    // Without bracketed paste a line feed is sent as a carriage return, the byte the Enter key
    // sends.
    EXPECT_EQ(sentAfterSettling(), "ls\r");
    // Mode 2004 turns on bracketed paste: the text goes between CSI 200 ~ and CSI 201 ~ and its
    // line feed is kept.
    view.feed(std::string_view("\x1b[?2004h"));
    view.paste();
    EXPECT_EQ(sentAfterSettling(), "\x1b[200~ls\n\x1b[201~");
    // The escape character is replaced by a space, so the pasted text no longer forms a control
    // sequence; the rest of it goes through as plain characters.
    clipboard->setText(QStringLiteral("a\x1b[31mb"));
    view.paste();
    EXPECT_EQ(sentAfterSettling(), "\x1b[200~a [31mb\x1b[201~");
    // An empty clipboard sends nothing, not even the brackets, though the mode is still on.
    clipboard->setText(QString());
    view.paste();
    EXPECT_EQ(sentAfterSettling(), "");
    view.selectAll();
    EXPECT_TRUE(view.validateUserInterfaceItem("copy:"));
}

// A host's alerts answered by the test: every alert's texts, then the chosen button.
struct AnsweredAlerts {
    // Texts are copied out as strings, so they can be checked after the message box is gone.
    struct Shown {
        std::string text;
        std::string informative;
    };
    std::vector<Shown> shown;
    // Where an alert offers a choice, the first button is the one that does not open the link; a
    // test must ask for the second to let it through.
    int answer = TerminalLinkOpening::firstButton;

    // The alert is recorded but never shown, and the answer is given before the presenter returns,
    // so no dialog waits for input. The lambda points at this object, which must outlive any alert
    // the view raises.
    TerminalLinkOpening::AlertPresenter presenter() {
        return [this](std::shared_ptr<QMessageBox> alert, QWidget*, std::function<void(int)> completion) {
            shown.push_back({alert->text().toStdString(), alert->informativeText().toStdString()});
            completion(answer);
        };
    }
};

TEST_F(PointerTest, SettingOsc8LinksDropsTheHighlightAndThePreview) {
    // OSC 8 names a target for the text that follows it; the same sequence with an empty target
    // ends the link. The visible word "link" therefore carries an address that the screen does not
    // show.
    view.feed(std::string_view("\x1b]8;;http://example.com\x1b\\link\x1b]8;;\x1b\\"));
    hover(pointerCellPoint(2, 1));
    ctrl(true);
    // Both must exist first, or their absence further down would prove nothing.
    ASSERT_TRUE(view.linkHighlightRange());
    ASSERT_TRUE(view.urlPreview());
    // Also when the value stays as it was.
    view.setEnableOsc8Hyperlinks(true);
    EXPECT_FALSE(view.linkHighlightRange());
    EXPECT_FALSE(view.urlPreview());
}

TEST_F(PointerTest, HighlightsAndOpensAnOsc8LinkWithCtrl) {
    std::vector<std::string> opened;
    // Replaces the real opening, so that the test records the address and no browser starts.
    view.setLinkOpener([&](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
    view.feed(std::string_view("\x1b]8;;http://example.com\x1b\\link\x1b]8;;\x1b\\ plain"));
    hover(pointerCellPoint(2, 1));
    EXPECT_FALSE(view.linkHighlightRange());
    ctrl(true);
    ASSERT_TRUE(view.linkHighlightRange());
    // Row 0, columns 0 up to but not including 4: the four cells of "link". The state captured for
    // drawing a frame must hold the same range.
    EXPECT_EQ(*view.linkHighlightRange(), (std::vector<TerminalLinkMatch::RowRange>{{0, {0, 4}}}));
    EXPECT_EQ(view.captureFrameViewState().linkHighlightRange, view.linkHighlightRange());
    ASSERT_TRUE(view.urlPreview());
    EXPECT_EQ(view.urlPreview()->text(), QStringLiteral("http://example.com"));
    // Column 8 lies in "plain", outside the link, so the highlight goes although Ctrl is still
    // held.
    hover(pointerCellPoint(8, 1), Qt::ControlModifier);
    EXPECT_FALSE(view.linkHighlightRange());
    hover(pointerCellPoint(3, 1), Qt::ControlModifier);
    click(pointerCellPoint(3, 1), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(opened, (std::vector<std::string>{"http://example.com"}));
    // The preview ends with the focus, as no key release comes then.
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(&view, &out);
    EXPECT_FALSE(view.commandActive());
    EXPECT_FALSE(view.linkHighlightRange());
    // Without Ctrl a click opens nothing.
    click(pointerCellPoint(3, 1));
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(PointerTest, ThePointerIsAnIBeamAndAHandOnlyOverALinkWhileCtrlIsHeld) {
    view.feed(std::string_view("\x1b]8;;http://example.com\x1b\\link\x1b]8;;\x1b\\ plain"));
    EXPECT_EQ(view.cursor().shape(), Qt::IBeamCursor);
    // The scroller is no text.
    EXPECT_EQ(view.scroller()->cursor().shape(), Qt::ArrowCursor);
    hover(pointerCellPoint(2, 1));
    EXPECT_EQ(view.cursor().shape(), Qt::IBeamCursor);
    // The pointer does not move here: the key alone has to change the cursor, and its release
    // below has to change it back.
    ctrl(true);
    EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
    hover(pointerCellPoint(8, 1), Qt::ControlModifier);
    EXPECT_EQ(view.cursor().shape(), Qt::IBeamCursor);
    hover(pointerCellPoint(3, 1), Qt::ControlModifier);
    EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
    ctrl(false);
    EXPECT_EQ(view.cursor().shape(), Qt::IBeamCursor);
}

// A Ctrl+click that opens a link is the link's: a program that reports the mouse gets neither the
// press nor the release. Elsewhere the same click is reported whole.
TEST_F(PointerTest, ACtrlClickOnALinkSendsTheProgramNothing) {
    std::vector<std::string> opened;
    view.setLinkOpener([&](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
    // Mode 1002 also reports drags, so if the view let the link's press through, the move after it
    // would show up as well.
    view.feed(std::string_view("\x1b[?1002h\x1b[?1006h\x1b]8;;http://example.com\x1b\\link\x1b]8;;\x1b\\ plain"));
    ASSERT_TRUE(runUntil([&] { return view.currentMouseMode() != MouseMode::off; }));
    hover(pointerCellPoint(2, 1));
    ctrl(true);
    // A drag of the link's press is not the program's either.
    drag(pointerCellPoint(2, 1), pointerCellPoint(3, 1), Qt::ControlModifier);
    EXPECT_EQ(opened, (std::vector<std::string>{"http://example.com"}));
    EXPECT_EQ(sentAfterSettling(), "");
    // Outside the link the same Ctrl+click is the program's: 16 is the left button, 0, with the
    // Control bit.
    click(pointerCellPoint(8, 1), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(sentAfterSettling(), "\x1b[<16;8;1M\x1b[<16;8;1m");
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(PointerTest, GatesClickedLinksWithAlerts) {
    QTemporaryDir folder;
    const std::string notes = folder.path().toStdString() + "/notes.txt";
    const std::string tool = folder.path().toStdString() + "/tool";
    std::ofstream(notes) << "text\n";
    std::ofstream(tool) << "#!/bin/sh\n";
    // The execute permission is included, which makes the script a target that can run, unlike the
    // notes file beside it.
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    // One byte longer than the length passed below, and zeroed, so the name is terminated even if
    // it is cut off.
    char machine[257] = {};
    gethostname(machine, 256);

    // An empty alert list means that no alert may appear; otherwise it holds the expected title
    // text and then the informative text.
    struct Case {
        std::string target;
        int answer;
        std::vector<std::string> alert;
        bool opens;
    };
    const std::vector<std::string> none;
    // The first target hides a right-to-left override, U+202E, and is blocked. The ssh link is
    // asked about and opens just for the second button. The executable is blocked without a
    // choice. A file URL carrying this machine's own host name counts as local, so the notes open
    // with no alert.
    const Case cases[] = {
        {"http://example.com/\u202Etxt",
         TerminalLinkOpening::firstButton,
         {"Link blocked", "The target contains invisible characters or line breaks."},
         false},
        {"ssh://host.example",
         TerminalLinkOpening::firstButton,
         {"Open link from terminal output?",
          "This link will open in the default application. Open it only if you trust the destination."},
         false},
        {"ssh://host.example",
         TerminalLinkOpening::secondButton,
         {"Open link from terminal output?",
          "This link will open in the default application. Open it only if you trust the destination."},
         true},
        {"file://" + tool,
         TerminalLinkOpening::firstButton,
         {"Link blocked", "This local target can run code."},
         false},
        {"file://" + std::string(machine) + notes, TerminalLinkOpening::firstButton, none, true},
    };
    // Points the desktop's per-user configuration and data lookups at the temporary folder, so
    // that the settings of whoever runs the tests have no influence.
    qputenv("XDG_CONFIG_HOME", folder.path().toUtf8());
    qputenv("XDG_DATA_HOME", folder.path().toUtf8());
    for (const Case& c : cases) {
        AnsweredAlerts alerts;
        alerts.answer = c.answer;
        std::vector<std::string> opened;
        view.setAlertPresenter(alerts.presenter());
        view.setLinkOpener([&](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
        // Homes the cursor and clears the screen first, so that each case's link starts in the top
        // left cell, where the click goes.
        view.feed(std::string_view("\x1b[H\x1b[2J\x1b]8;;" + c.target + "\x1b\\target\x1b]8;;\x1b\\"));
        ctrl(true);
        click(pointerCellPoint(2, 1), Qt::LeftButton, Qt::ControlModifier);
        ctrl(false);
        // The outcome may arrive after the click has returned, so either result ends the wait.
        ASSERT_TRUE(runUntil([&] { return !opened.empty() || !alerts.shown.empty(); })) << c.target;
        // An alert ends the wait, perhaps before its answer has taken effect. Draining the queue
        // runs what is still pending, so that an opening that follows the alert, or one that
        // should not happen, is counted below.
        platform::MainQueue::shared().drain();
        if (c.alert.empty()) {
            EXPECT_TRUE(alerts.shown.empty()) << c.target;
        } else {
            // Must stop the test on failure, as the next lines read the first entry.
            ASSERT_EQ(alerts.shown.size(), 1u) << c.target;
            EXPECT_EQ(alerts.shown[0].text, c.alert[0]) << c.target;
            EXPECT_EQ(alerts.shown[0].informative, c.alert[1]) << c.target;
        }
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.target;
    }
}

} // namespace
} // namespace pallux
