/*
 * Checks the frame client against a real terminal and render owner, with the widget replaced by a
 * host that writes down what it is asked to do. A test feeds text and escape sequences through the
 * render owner, calls the client as the view would, and compares the host's records with the rows,
 * positions and timer lengths it expects. The records keep growing, so the order of feeding,
 * ticking and clearing decides what an expectation sees. The progress tests fire their timeouts by
 * hand and so wait for no real clock.
 */
#include "engine/view/TerminalViewFrameClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/emulation/EscapeSequences.h"
#include "engine/frame/TerminalRenderOwnerTestSupport.h"
#include "engine/view/TerminalViewTimerTestSupport.h"

namespace pallux {
namespace {

using test_support::locked;
using test_support::optionsOfSize;
using test_support::RenderOwnerFixture;

// A grid of 20 columns and 5 rows of these cells makes a view of 160 by 85 points, and row r
// starts at y = 17 * r.
constexpr double cellWidth = 8;
constexpr double cellHeight = 17;

// The view's side without a widget: a render owner with a real terminal, and a record of every
// repaint, caret placement, delegate notice, scroller update, byte sent and progress change.
class FakeFrameHost : public TerminalViewFrameClient::Host {
public:
    explicit FakeFrameHost(TerminalOptions options) : fixture(std::move(options)) {}

    // Owns the terminal and the render owner that the overrides hand out, so what the client
    // borrows lives as long as this host.
    RenderOwnerFixture fixture;
    FrameDriverSignal signal;
    // showsFrames needs both flags, isActive reads only the second, so a hidden view and a closed
    // one can be told apart.
    bool shown = true;
    bool active = true;
    // A test sets this and the updates below to play the parse thread's part. The take methods
    // empty them, so one setting serves one call.
    bool scrolledDirty = false;
    PendingViewUpdates pendingUpdates;

    // The lists and counters cover everything since they were last cleared, the first tick of a
    // test included.
    std::vector<FrameRect> repaints;
    int wholeRepaints = 0;
    int framesDrawn = 0;
    std::vector<QRectF> caretFrames;
    int caretHides = 0;
    std::vector<CursorStyle> caretStyles;
    std::vector<std::pair<int64_t, int64_t>> sizes;
    std::vector<double> scrolls;
    std::vector<ScrollerState> scrollerStates;
    int viewportScrolls = 0;
    std::vector<std::string> sent;
    std::vector<std::pair<ProgressReportState, std::optional<uint8_t>>> progressShown;
    int progressHides = 0;
    // What the view's host heard: each report shown, none for an end.
    std::vector<std::optional<ProgressReport>> progressEvents;
    ::pallux::test_support::FakeViewTimers timers;

    Terminal* terminal() override { return fixture.terminal.get(); }
    TerminalRenderOwner& renderOwner() override { return *fixture.owner; }
    FrameDriverSignal& frameSignal() override { return signal; }
    // Reads the grid from the terminal on each call, so a frame after a resize gets the new
    // bounds: 30 by 8 cells give 240 by 136 points. A cell has as many pixels as points, which is
    // a scale of 1.
    FrameViewState frameViewState() override {
        FrameViewState v;
        v.cellDimension = {cellWidth, cellHeight};
        v.viewFrameHeight = cellHeight * double(fixture.terminal->rows());
        v.viewBounds = {0, 0, cellWidth * double(fixture.terminal->cols()), v.viewFrameHeight};
        v.cellPixelWidth = 8;
        v.cellPixelHeight = 17;
        return v;
    }
    std::optional<FrameSize> cellDimension() override { return FrameSize{cellWidth, cellHeight}; }
    bool showsFrames() override { return shown && active; }
    bool isActive() override { return active; }
    void repaint(const FrameRect& region) override { repaints.push_back(region); }
    void repaintAll() override { ++wholeRepaints; }
    void frameDrawn() override { ++framesDrawn; }
    void hideCaret() override { ++caretHides; }
    void placeCaret(const SnapshotCursor&, const QRectF& frame) override { caretFrames.push_back(frame); }
    void setCaretStyle(CursorStyle style) override { caretStyles.push_back(style); }
    void sizeChanged(int64_t cols, int64_t rows) override { sizes.emplace_back(cols, rows); }
    void rangeChanged(int64_t, int64_t) override {}
    void scrolled(double position) override { scrolls.push_back(position); }
    // Reads and clears in one step; a flag left set would make each later tick report the same
    // scroll again.
    bool takeScrolledDirty() override { return std::exchange(scrolledDirty, false); }
    PendingViewUpdates takePendingViewUpdates() override { return std::exchange(pendingUpdates, {}); }
    void applyScrollerState(const ScrollerState& state) override { scrollerStates.push_back(state); }
    void viewportScrolled() override { ++viewportScrolls; }
    void send(std::span<const uint8_t> data) override { sent.emplace_back(data.begin(), data.end()); }
    void showProgress(ProgressReportState state, std::optional<uint8_t> progress) override {
        progressShown.emplace_back(state, progress);
    }
    void hideProgress() override { ++progressHides; }
    void progressChanged(const std::optional<ProgressReport>& report) override { progressEvents.push_back(report); }
    // The timer is recorded in `timers`, where a test reads its length and fires it. The client
    // owns the returned handle, and dropping it cancels the entry.
    std::unique_ptr<TerminalViewTimer> startProgressTimer(int milliseconds, std::function<void()> fire) override {
        return timers.start(milliseconds, std::move(fire));
    }

    // The redraws published since the last call.
    bool redrawPublished() { return contains(signal.takePending(), FrameDriverEvents::redraw); }
    // Equal to yBase while the view shows the bottom, and smaller by the number of lines scrolled
    // back.
    int64_t yDisp() {
        return locked(*fixture.terminal, [&] { return fixture.terminal->buffer().yDisp(); });
    }
    int64_t yBase() {
        return locked(*fixture.terminal, [&] { return fixture.terminal->buffer().yBase(); });
    }
    // Looks at the flag without clearing it, so a check does not disturb the frame that takes it
    // later.
    bool scrollerUpdateRequested() {
        return fixture.owner->mailbox().state().withLock(
            [](TerminalRenderMailbox::State& state) { return state.updateScroller; });
    }
};

// A client on a terminal of 20 columns and 5 rows unless a test passes other options. After
// feedLines(30) there are 31 rows, 30 of text and the fresh one, so the bottom is at row 31 - 5 =
// 26.
struct ClientFixture {
    explicit ClientFixture(TerminalOptions options = optionsOfSize(20, 5, 100)) : host(std::move(options)) {}
    void feed(std::string_view text) { host.fixture.owner->feed(text); }
    // Lines "line 0" ... up to `count`, which leave the cursor on a fresh line.
    void feedLines(int count) {
        for (int i = 0; i < count; ++i)
            feed("line " + std::to_string(i) + "\r\n");
    }

    // Declared before the client, which keeps a reference to it: the host is built first and
    // destroyed last, so timer handles the client still holds are dropped while `timers` exists.
    FakeFrameHost host;
    TerminalViewFrameClient client{host};
};

TEST(TerminalViewFrameClient, OutputFedBetweenTwoTicksBecomesOneRepaintOfTheRowsItChanged) {
    ClientFixture f;
    // The first frame takes in the screen with the cursor already on row 1, so that its move does
    // not widen the next region.
    f.feed("\x1b[2;1H");
    f.client.frameTick();
    // Only the two lists are cleared. framesDrawn still counts the first tick, which is why it
    // reads 2 after the second one.
    f.host.repaints.clear();
    f.host.caretFrames.clear();

    // Three writes on rows 1...3, then one tick.
    f.feed("\x1b[2;1Hone");
    f.feed("\x1b[3;1Htwo");
    f.feed("\x1b[4;1Hthree");
    f.client.frameTick();
    // One rectangle for all three writes: it starts at y = 17 and is 4 * 17 = 68 high, which takes
    // it to the view's end at 85.
    ASSERT_EQ(f.host.repaints.size(), 1u);
    // Rows 1...3 and the row below them, in the view's y-down points.
    EXPECT_EQ(f.host.repaints[0], (FrameRect{0, cellHeight, 160, 4 * cellHeight}));
    // The caret sits after "three" on row 3.
    ASSERT_EQ(f.host.caretFrames.size(), 1u);
    // Five letters from column 0 leave the cursor on column 5, so x = 5 * 8 = 40 and y = 3 * 17 =
    // 51.
    EXPECT_EQ(f.host.caretFrames[0], QRectF(5 * cellWidth, 3 * cellHeight, cellWidth, cellHeight));
    EXPECT_EQ(f.host.framesDrawn, 2);

    // A tick with nothing new repaints nothing.
    f.client.frameTick();
    EXPECT_EQ(f.host.repaints.size(), 1u);
}

TEST(TerminalViewFrameClient, AFrameReportsAQueuedGridAndTheScrollingTheTerminalDid) {
    ClientFixture f;
    f.feedLines(30);
    f.client.frameTick();
    // Queued in the mailbox rather than applied, so the tick has to resize the terminal itself;
    // both the notice and the terminal's own column count are checked for that.
    f.host.fixture.owner->mailbox().state().withLock(
        [](TerminalRenderMailbox::State& state) { state.pendingSize = FrameTerminalSize{30, 8}; });
    // The fed lines do not set this flag on the fake host, so the tick before reports no scroll
    // and the list below holds a single entry.
    f.host.scrolledDirty = true;
    f.client.frameTick();
    EXPECT_EQ(f.host.sizes, (std::vector<std::pair<int64_t, int64_t>>{{30, 8}}));
    EXPECT_EQ(locked(f.host.fixture.t(), [&] { return f.host.fixture.t().cols(); }), 30);
    // The host hears of the scroll once, with the frame's position, and the scroller is refreshed.
    EXPECT_EQ(f.host.scrolls, (std::vector<double>{1.0}));
    EXPECT_TRUE(f.host.scrollerUpdateRequested());
    // The tick before took the flag, so this one has no scroll to report.
    f.client.frameTick();
    EXPECT_EQ(f.host.scrolls.size(), 1u);
}

TEST(TerminalViewFrameClient, PendingViewUpdatesRestyleTheCaretAndReportTheScrollWhereSynchronizedOutputEnded) {
    ClientFixture f;
    // A terminal without history cannot be at 0.25, so the position reported must be the one
    // stored when synchronized output ended and not a fresh reading.
    f.host.pendingUpdates = {0.25, CursorStyle::steadyBar};
    f.client.applyPendingViewUpdates();
    EXPECT_EQ(f.host.caretStyles, (std::vector<CursorStyle>{CursorStyle::steadyBar}));
    EXPECT_EQ(f.host.scrolls, (std::vector<double>{0.25}));
    EXPECT_TRUE(f.host.scrollerUpdateRequested());

    f.host.scrolls.clear();
    // The first call emptied the pending updates, so a second one must neither restyle the caret
    // nor report a scroll.
    f.client.applyPendingViewUpdates();
    EXPECT_TRUE(f.host.caretStyles.size() == 1 && f.host.scrolls.empty());
}

TEST(TerminalViewFrameClient, ScrolledBackTheViewStaysWhileOutputArrivesAndFollowsItAgainFromTheBottom) {
    ClientFixture f;
    f.feedLines(30);
    // Row 26 here, so scrolling up by 3 shows the buffer from row 23.
    const int64_t bottom = f.host.yBase();
    ASSERT_EQ(f.host.yDisp(), bottom);
    EXPECT_FALSE(f.client.userScrolling());

    f.client.scrollUp(3);
    EXPECT_TRUE(f.client.userScrolling());
    EXPECT_EQ(f.host.yDisp(), bottom - 3);
    EXPECT_EQ(f.host.viewportScrolls, 1);
    ASSERT_EQ(f.host.scrolls.size(), 1u);
    EXPECT_LT(f.host.scrolls[0], 1.0);
    EXPECT_TRUE(f.host.redrawPublished());

    // New output: the rows shown stay the rows shown.
    f.feedLines(4);
    // Four more lines move the bottom from 26 to 30, while the view must stay on row 23.
    f.client.frameTick();
    EXPECT_EQ(f.host.yDisp(), bottom - 3);
    EXPECT_TRUE(f.client.userScrolling());

    // Back at the bottom the view follows the output again.
    f.client.scrollDown(100);
    // Only 7 lines lie below the view, 30 - 23, so the scroll of 100 stops at the bottom, and
    // arriving there ends the user's scrolling.
    EXPECT_FALSE(f.client.userScrolling());
    EXPECT_DOUBLE_EQ(f.host.scrolls.back(), 1.0);
    // No tick follows: once the view is at the bottom, the terminal moves the shown row along with
    // the output by itself.
    f.feedLines(2);
    EXPECT_EQ(f.host.yDisp(), f.host.yBase());
}

TEST(TerminalViewFrameClient, ScrollingToWhereTheViewIsNotifiesNobody) {
    ClientFixture f;
    f.feedLines(30);
    // Throws away whatever the fed output published, so the last check sees only what the three
    // scroll calls did.
    f.host.redrawPublished();
    // Three ways of asking for the present place: the same row, further down from the bottom, and
    // the position 1.0, which is the bottom.
    f.client.scrollToRow(f.host.yDisp(), true);
    f.client.scrollDown(5);
    f.client.scrollToPosition(1.0);
    EXPECT_TRUE(f.host.scrolls.empty());
    EXPECT_EQ(f.host.viewportScrolls, 0);
    EXPECT_FALSE(f.host.redrawPublished());
}

TEST(TerminalViewFrameClient, TheCaretComesIntoViewUnlessSynchronizedOutputHoldsTheScreen) {
    struct Case {
        const char* name;
        bool synchronized;
        bool scrollsToBottom;
    };
    for (const Case& c : {Case{"plain", false, true}, Case{"synchronized output", true, false}}) {
        SCOPED_TRACE(c.name);
        ClientFixture f;
        f.feedLines(30);
        f.client.scrollUp(10);
        // Private mode 2026 starts synchronized output. Nothing ends it here, so the screen is
        // still held when the caret is to be shown.
        if (c.synchronized) f.feed("\x1b[?2026h");
        f.client.ensureCaretIsVisible();
        // Compared with the case's flag instead of being required, so the held case also proves
        // that the view did not move.
        EXPECT_EQ(f.host.yDisp() == f.host.yBase(), c.scrollsToBottom);
        EXPECT_EQ(f.client.userScrolling(), !c.scrollsToBottom);
    }
}

TEST(TerminalViewFrameClient, PageKeysScrollTheNormalScreenAndGoToTheProgramOnTheAlternateOne) {
    struct Case {
        const char* name;
        bool alternate;
        bool up;
        std::vector<uint8_t> sent;
        int64_t rowsMoved; // towards older lines
    };
    const std::vector<uint8_t> pageUp(EscapeSequences::cmdPageUp.begin(), EscapeSequences::cmdPageUp.end());
    const std::vector<uint8_t> pageDown(EscapeSequences::cmdPageDown.begin(), EscapeSequences::cmdPageDown.end());
    // Up moves by one screen of 5 rows, from row 26 to 21. Down starts at the bottom and has
    // nowhere to go. On the alternate screen the shown row stays and the key is sent instead.
    for (const Case& c : {Case{"normal up", false, true, {}, 5}, Case{"normal down", false, false, {}, 0},
                          Case{"alternate up", true, true, pageUp, 0},
                          Case{"alternate down", true, false, pageDown, 0}}) {
        SCOPED_TRACE(c.name);
        ClientFixture f;
        f.feedLines(30);
        if (c.alternate) f.feed("\x1b[?1049h");
        // Read after the switch to the alternate buffer, as yDisp belongs to the buffer shown; a
        // value from the normal one would look like a move.
        const int64_t before = f.host.yDisp();
        c.up ? f.client.pageUp() : f.client.pageDown();
        // Either no send at all or exactly one with the whole sequence, so a key sent twice or in
        // pieces fails too.
        const std::vector<std::vector<uint8_t>> expected =
            c.sent.empty() ? std::vector<std::vector<uint8_t>>{} : std::vector<std::vector<uint8_t>>{c.sent};
        std::vector<std::vector<uint8_t>> sent;
        for (const std::string& s : f.host.sent)
            sent.emplace_back(s.begin(), s.end());
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(before - f.host.yDisp(), c.rowsMoved);
    }
}

TEST(TerminalViewFrameClient, ClearingTheScrollbackWhileScrolledBackReturnsTheViewToFollowingTheOutput) {
    ClientFixture f;
    f.feedLines(30);
    f.client.scrollUp(4);
    ASSERT_TRUE(f.client.userScrolling());
    f.client.clearScrollback();
    EXPECT_FALSE(f.client.userScrolling());
    // With the history gone the screen is all there is, so no row lies above it to scroll to.
    EXPECT_FALSE(f.client.canScroll());
    // The host hears of the position the shorter history left.
    ASSERT_EQ(f.host.scrolls.size(), 2u);
    EXPECT_DOUBLE_EQ(f.host.scrolls.back(), f.client.scrollPosition());
    EXPECT_TRUE(f.host.scrollerUpdateRequested());
}

TEST(TerminalViewFrameClient, FramesStartAndStopTheTextBlinkAsBlinkingTextComesAndGoes) {
    ClientFixture f;
    // SGR 5 turns blinking on for the word and the empty SGR turns it off, so one row holds
    // blinking text.
    f.feed("\x1b[5mblink\x1b[m");
    f.client.frameTick();
    ASSERT_NE(f.client.textBlink().timer(), nullptr);
    // Ticked by hand into the hidden phase. Otherwise the text would be visible at the end anyway
    // and the last check would prove nothing.
    f.client.textBlink().tick();
    EXPECT_FALSE(f.client.textBlink().visible());

    // The blinking row is cleared: the next frame stops the blink with its text shown.
    f.feed("\x1b[2J");
    f.client.frameTick();
    EXPECT_EQ(f.client.textBlink().timer(), nullptr);
    EXPECT_TRUE(f.client.textBlink().visible());
}

// ---- Progress reports

struct ProgressFixture : ClientFixture {
    const ::pallux::test_support::FakeViewTimers::Entry& lastTimer() { return host.timers.last(); }
    bool timerRunning() { return host.timers.lastRunning(); }
    // A failed ASSERT leaves only this function, so the test that called it goes on to its own
    // checks.
    void fire() { ASSERT_TRUE(host.timers.fireLast()); }
};

TEST(TerminalViewFrameClient, AProgressReportShowsUntilRemovedOrUntilNoneCameForTheTimeout) {
    ProgressFixture f;
    f.client.progressReported({ProgressReportState::set, 40});
    EXPECT_TRUE(f.client.progressShown());
    ASSERT_TRUE(f.timerRunning());
    // The default timeout of 15 seconds, handed to the timer as 15 * 1000 milliseconds.
    EXPECT_EQ(f.lastTimer().milliseconds, 15000);

    // A new report shows and starts the timeout again.
    f.client.progressReported({ProgressReportState::error, 60});
    // A new report makes a second timer and cancels the first, instead of starting the same one
    // again.
    ASSERT_EQ(f.host.timers.started.size(), 2u);
    EXPECT_TRUE(f.host.timers.started[0]->cancelled);
    EXPECT_TRUE(f.timerRunning());

    // The timeout ends the report as a removal would, and the client lets go of the timer that
    // fired, which leaves progressTimer null.
    f.fire();
    EXPECT_FALSE(f.client.progressShown());
    EXPECT_EQ(f.host.progressHides, 1);
    EXPECT_EQ(f.client.progressTimer(), nullptr);
    EXPECT_TRUE(f.host.timers.last().cancelled);

    f.client.progressReported({ProgressReportState::indeterminate, std::nullopt});
    f.client.progressReported({ProgressReportState::remove, std::nullopt});
    EXPECT_FALSE(f.client.progressShown());
    EXPECT_EQ(f.host.progressHides, 2);
    EXPECT_FALSE(f.timerRunning());

    using Shown = std::pair<ProgressReportState, std::optional<uint8_t>>;
    EXPECT_EQ(f.host.progressShown,
              (std::vector<Shown>{{ProgressReportState::set, 40},
                                  {ProgressReportState::error, 60},
                                  {ProgressReportState::indeterminate, std::nullopt}}));
    // The host hears each report and one end for each report that went (the timeout, the removal).
    EXPECT_EQ(f.host.progressEvents,
              (std::vector<std::optional<ProgressReport>>{ProgressReport{ProgressReportState::set, 40},
                                                          ProgressReport{ProgressReportState::error, 60},
                                                          std::nullopt,
                                                          ProgressReport{ProgressReportState::indeterminate,
                                                                         std::nullopt},
                                                          std::nullopt}));
}

TEST(TerminalViewFrameClient, OnlyAShownReportHasAnEndToTell) {
    ProgressFixture f;
    // A removal and a clear with nothing shown must both stay silent, or the host would hear an
    // end without a beginning.
    f.client.progressReported({ProgressReportState::remove, std::nullopt});
    f.client.clearProgressReport();
    EXPECT_TRUE(f.host.progressEvents.empty());
    f.client.progressReported({ProgressReportState::set, 5});
    f.client.clearProgressReport();
    // The report has already gone, so this clear and the removal after it add nothing to the one
    // end already told.
    f.client.clearProgressReport();
    f.client.progressReported({ProgressReportState::remove, std::nullopt});
    EXPECT_EQ(f.host.progressEvents, (std::vector<std::optional<ProgressReport>>{
                                         ProgressReport{ProgressReportState::set, 5}, std::nullopt}));
}

TEST(TerminalViewFrameClient, ANewTimeoutAppliesToTheReportShownAndNoneKeepsItUntilRemoved) {
    ProgressFixture f;
    f.client.setProgressReportTimeout(2.5);
    EXPECT_TRUE(f.host.timers.empty()); // nothing shown, nothing to time

    f.client.progressReported({ProgressReportState::pause, 10});
    EXPECT_EQ(f.lastTimer().milliseconds, 2500);
    // Without a timeout the running timer is dropped, but the report stays on screen.
    f.client.setProgressReportTimeout(std::nullopt);
    EXPECT_FALSE(f.timerRunning());
    EXPECT_EQ(f.client.progressTimer(), nullptr);
    // A report that arrives while the timeout is none starts no timer either.
    f.client.progressReported({ProgressReportState::set, 20});
    EXPECT_FALSE(f.timerRunning());
    EXPECT_TRUE(f.client.progressShown());

    // Applies at once to the report on screen, with no new report needed: 1 second becomes 1000
    // milliseconds.
    f.client.setProgressReportTimeout(1);
    EXPECT_EQ(f.lastTimer().milliseconds, 1000);
    EXPECT_TRUE(f.timerRunning());
}

TEST(TerminalViewFrameClient, AClosedViewIgnoresProgressReports) {
    ProgressFixture f;
    // The list of timers is checked as well, since a timeout started for a closed view would run
    // with nothing to hide.
    f.host.active = false;
    f.client.progressReported({ProgressReportState::set, 40});
    EXPECT_FALSE(f.client.progressShown());
    EXPECT_TRUE(f.host.progressShown.empty());
    EXPECT_TRUE(f.host.timers.empty());
}

} // namespace
} // namespace pallux
