/*
 * Feeds terminal output to a render owner, asks it for frames, and checks what each frame redraws,
 * reports and hands to a renderer. `feed` changes the terminal; `prepareFrame` turns the changes
 * gathered since the last frame into a session snapshot, a region and main effects. A frame uses
 * those changes up, so a test that wants the region of one piece of output settles the fixture
 * first, writes, and then takes the frame it checks. Synchronized output holds frames back until
 * the program, a resize or the watchdog ends it. The renderer tests install a recording renderer
 * and also render from state published in the mailbox.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/frame/TerminalRenderOwner.h"
#include "engine/frame/TerminalRenderOwnerTestSupport.h"
#include "engine/frame/TerminalSnapshot.h"

namespace pallux {
namespace {

using namespace std::chrono_literals;
using test_support::locked;
using test_support::optionsOfSize;
using test_support::RenderOwnerFixture;

// The expected rectangles are built on these: 80 columns of 8 make the view width of 640, and row
// r starts at y = 17 * r.
constexpr double cellWidth = 8;
constexpr double cellHeight = 17;

// A view of `rows` rows of 17 points, 640 points wide, `margin` points taller than its rows.
FrameViewState viewStateFor(int64_t rows, double margin = 0, bool notifyUpdateChanges = false) {
    FrameViewState v;
    v.cellDimension = {cellWidth, cellHeight};
    // With 24 rows and a margin of 12 this gives 408 + 12 = 420. The width in the bounds stays 640
    // whatever column count a test resizes to.
    v.viewFrameHeight = cellHeight * static_cast<double>(rows) + margin;
    v.viewBounds = {0, 0, 640, v.viewFrameHeight};
    v.cellPixelWidth = 8;
    v.cellPixelHeight = 17;
    v.notifyUpdateChanges = notifyUpdateChanges;
    return v;
}

// Without a `size` the frame resizes nothing, and without `updateScroller` its effects carry no
// scroller state.
FramePreparationRequest requestFor(FrameViewState view, std::optional<FrameTerminalSize> size = std::nullopt,
                                   bool updateScroller = false) {
    FramePreparationRequest r;
    r.viewState = std::move(view);
    r.pendingSize = size;
    r.updateScroller = updateScroller;
    return r;
}

// 24 rows, 408 points: the layout the region cases are stated for.
struct FrameFixture : RenderOwnerFixture {
    explicit FrameFixture(int64_t scrollback = 100) : RenderOwnerFixture(optionsOfSize(80, 24, scrollback)) {}
    std::optional<PreparedFrame> frame(bool notify = false, double margin = 0) {
        return owner->prepareFrame(requestFor(viewStateFor(24, margin, notify)));
    }
    // A first frame takes in everything written so far.
    void settle() { ASSERT_TRUE(frame()); }
    // Reads the snapshot of the last prepared frame, not the live terminal, so output held back
    // from a frame does not show here. An empty string stands for a blank row as well as for an
    // index past the last row.
    std::string snapshotRow(size_t r) {
        const auto session = owner->session();
        const auto& rows = session->snapshot().rows();
        return r < rows.size() ? test_support::TerminalFixture::shown(rows[r]->line().translateToString(true))
                               : "";
    }
};

TEST(TerminalRenderOwnerFrame, TheRegionCoversTheChangedRowsAndTheRowBelowInYDownCoordinates) {
    struct Case {
        // Where the cursor waits before the frame that takes everything in, then what is written.
        std::string before;
        std::string output;
        double margin;
        FrameRect region;
    };
    // The top is the first changed row times 17, and the height takes in one more row where there
    // is one. "three" on row 3 gives y = 51 and height 34. The last row starts at 23 * 17 = 391
    // and has no row below, so it runs to the view's edge: 408 - 391 = 17, or 420 - 391 = 29 with
    // the margin. The 320 letters fill four rows of 80, rows 2 to 5, so that region starts at 34
    // and is five rows, 85 points, high.
    for (const Case& c : {
             // Row 3 (y-up 0, 323, W, 34): rows 3 and 4 from the top.
             Case{"\x1b[4;1H", "three", 0, {0, 51, 640, 34}},
             // Row 0 and the row below it.
             Case{"", "zero", 0, {0, 0, 640, 34}},
             // The last row reaches the bottom edge, margin below the rows included.
             Case{"\x1b[24;1H", "last", 0, {0, 391, 640, 17}},
             Case{"\x1b[24;1H", "last", 12, {0, 391, 640, 29}},
             // Rows 5 to 7 and the one below.
             Case{"\x1b[6;1H", "a\r\n\r\nb", 0, {0, 85, 640, 68}},
             // A change in row 4 of a paragraph wrapped over rows 2 to 5 redraws the whole
             // paragraph and the row below it.
             Case{"\x1b[3;1H" + std::string(320, 'p'), "\x1b[5;1Hx", 0, {0, 34, 640, 85}},
         }) {
        SCOPED_TRACE(test_support::TerminalFixture::shown(c.before + c.output));
        // A new fixture for each case keeps one case's cursor and changed rows out of the next
        // one's region.
        FrameFixture f;
        f.owner->feed(std::string_view(c.before));
        // This frame must come between the two feeds. It uses up the changes of the start and of
        // `before`, so that the checked region stems from `output` alone.
        f.settle();
        f.owner->feed(std::string_view(c.output));
        const auto frame = f.frame(false, c.margin);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->region, std::optional(c.region));
        // The session's snapshot must carry the same region as the frame handed back, since both
        // describe one redraw.
        EXPECT_EQ(f.owner->session()->snapshot().cgRegion(), frame->region);
    }
}

TEST(TerminalRenderOwnerFrame, ScrolledBackAnyChangeRedrawsTheWholeView) {
    FrameFixture f;
    for (int i = 0; i < 60; ++i)
        f.owner->feed("line " + std::to_string(i) + "\r\n");
    f.t().scrollViewport(0, true);
    f.settle();
    // The cursor address counts from the top of the live screen, which is buffer row 61 - 24 = 37,
    // so this writes to row 40. The view shows rows 0 to 23 and stays there, yet the whole of it
    // is redrawn.
    f.owner->feed(std::string_view("\x1b[4;1Hchange"));
    const auto frame = f.frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->region, std::optional(viewStateFor(24).viewBounds));
    EXPECT_EQ(f.snapshotRow(0), "line 0");
}

TEST(TerminalRenderOwnerFrame, AnUnchangedScreenGivesNoRegionButStillItsState) {
    FrameFixture f;
    f.owner->feed(std::string_view("\x1b[3;5Hhi"));
    f.settle();
    locked(f.t(), [&] { f.selection->setSelection({0, 2}, {3, 2}); });
    // The selection changed: every row is drawn again, without a change notice.
    auto frame = f.frame(true);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->region, std::optional(viewStateFor(24).viewBounds));
    EXPECT_EQ(frame->mainEffects.rangeChanged, std::nullopt);
    EXPECT_TRUE(frame->mainEffects.selection.active);

    // Nothing was written and the selection is the same as in the frame before, so there is
    // nothing to draw. The effects still come, because selection and scroll position are state and
    // not changes.
    frame = f.frame(true);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->region, std::nullopt);
    // The cursor row is reported when the view wants change notices.
    EXPECT_EQ(frame->mainEffects.rangeChanged, (std::optional<FrameChangedRange>({2, 2})));
    EXPECT_FALSE(frame->mainEffects.notifyAccessibility);
    EXPECT_EQ(frame->mainEffects.selection.end, (Position{3, 2}));
    EXPECT_EQ(frame->mainEffects.scrollPosition, 0);
    EXPECT_EQ(frame->mainEffects.scroller, std::nullopt);
    EXPECT_EQ(frame->cursorRowCount, 24);

    // Still unchanged, but now the view wants no change notices, so the cursor row is not reported
    // either.
    frame = f.frame(false);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->mainEffects.rangeChanged, std::nullopt);

    // Scroller state is worked out on request: the same unchanged screen now yields one because
    // `updateScroller` is set.
    const auto withScroller = f.owner->prepareFrame(requestFor(viewStateFor(24), std::nullopt, true));
    ASSERT_TRUE(withScroller);
    EXPECT_TRUE(withScroller->mainEffects.scroller);
}

TEST(TerminalRenderOwnerFrame, AChangeIsReportedAsWrittenAndTheNextFrameSeesOnlyLaterOnes) {
    FrameFixture f;
    // The cursor is parked on row 9 before the settling frame, so that moving it there does not
    // widen the range reported for "nine".
    f.owner->feed(std::string_view("\x1b[10;1H"));
    f.settle();
    f.owner->feed(std::string_view("nine"));
    auto frame = f.frame(true);
    ASSERT_TRUE(frame);
    // The reported range is the written row alone, 9 to 9, without the extra row below that a
    // redraw region takes in.
    EXPECT_EQ(frame->mainEffects.rangeChanged, (std::optional<FrameChangedRange>({9, 9})));
    EXPECT_TRUE(frame->mainEffects.notifyAccessibility);
    EXPECT_EQ(f.snapshotRow(9), "nine");
    frame = f.frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->region, std::nullopt);
}

TEST(TerminalRenderOwnerFrame, SynchronizedOutputHoldsFramesBackButNotAResize) {
    FrameFixture f;
    f.settle();
    // Turns synchronized output on and writes in the same chunk. The X reaches the terminal's
    // buffer at once, but no frame is given, so the snapshot's row 4 stays empty whether or not
    // change notices are wanted.
    f.owner->feed(std::string_view("\x1b[?2026h\x1b[5;1HX"));
    EXPECT_EQ(f.frame(), std::nullopt);
    EXPECT_EQ(f.frame(true), std::nullopt);
    EXPECT_EQ(f.snapshotRow(4), "");

    // The resize is applied and reported at once. The terminal ends synchronized output when it
    // resizes, which it reports outside a parse: the end waits for the next feed.
    const auto resized = f.owner->prepareFrame(requestFor(viewStateFor(24), FrameTerminalSize{70, 24}));
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->mainEffects.resizedTo, (std::optional(FrameTerminalSize{70, 24})));
    EXPECT_EQ(f.owner->dimensions(), (TerminalDimensions{70, 24}));
    EXPECT_EQ(f.snapshotRow(4), "X");
    const auto pending = f.owner->pendingSynchronizedOutputWatchdogUpdate();
    ASSERT_TRUE(pending);
    EXPECT_FALSE(pending->active);
    // An empty feed writes nothing but still passes the waiting update to the watchdog. That is
    // what turns the one armed period into a cancelled one.
    f.owner->feed(std::string_view(""));
    const auto counters = f.owner->synchronizedOutputWatchdog().counters();
    EXPECT_EQ(counters.armed, 1);
    EXPECT_EQ(counters.cancelled, 1);
}

TEST(TerminalRenderOwnerFrame, TheWatchdogEndsALongSynchronizedOutputAndTheNextFrameShowsIt) {
    FrameFixture f;
    f.settle();
    f.owner->feed(std::string_view("\x1b[?2026h\x1b[5;1HX"));
    EXPECT_EQ(f.frame(), std::nullopt);
    // The terminal's default time-out is one second, on the real IO timer queue.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(test_support::HeadlessSession::waitUntil(
        [&] { return f.owner->synchronizedOutputWatchdog().counters().fired == 1; }));
    // The feed armed the timer before `start` was read, and a frame was asked for in between, so
    // the measured wait may fall a little short of a full second.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_FALSE(locked(f.t(), [&] { return f.t().synchronizedOutputActive(); }));

    const auto frame = f.frame();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->region);
    // Row 4 lies inside the region.
    EXPECT_LE(frame->region->minY(), 4 * cellHeight);
    EXPECT_GE(frame->region->maxY(), 5 * cellHeight);
    EXPECT_EQ(f.snapshotRow(4), "X");
    // A period ended by its time-out counts as fired and not as cancelled, so the two ways of
    // ending stay apart in the counters.
    const auto counters = f.owner->synchronizedOutputWatchdog().counters();
    EXPECT_EQ(counters.armed, 1);
    EXPECT_EQ(counters.cancelled, 0);
}

TEST(TerminalRenderOwnerFrame, AResizeGoesToTheTerminalAndDropsTheSelection) {
    FrameFixture f;
    f.owner->feed(std::string_view("hello"));
    locked(f.t(), [&] { f.selection->setSelection({0, 0}, {3, 0}); });
    // The view state still describes 24 rows while the pending size asks for 10. The terminal
    // takes the pending size, and the cursor row count in the frame follows it.
    auto frame = f.owner->prepareFrame(requestFor(viewStateFor(24), FrameTerminalSize{40, 10}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->mainEffects.resizedTo, (std::optional(FrameTerminalSize{40, 10})));
    EXPECT_FALSE(frame->mainEffects.selection.active);
    EXPECT_EQ(f.owner->dimensions(), (TerminalDimensions{40, 10}));
    EXPECT_EQ(frame->cursorRowCount, 10);

    // The same size again resizes nothing; the pixel geometry is still stored.
    auto view = viewStateFor(10);
    view.cellPixelWidth = 16;
    view.cellPixelHeight = 34;
    frame = f.owner->prepareFrame(requestFor(view, FrameTerminalSize{40, 10}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->mainEffects.resizedTo, std::nullopt);
    const auto geometry = locked(f.t(), [&] { return f.t().pixelGeometry(); });
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->cellWidth, 16);
    EXPECT_EQ(geometry->cellHeight, 34);
}

TEST(TerminalRenderOwnerFrame, ScrollerAndScrollPositionFollowTheViewport) {
    // 24 rows over 10,000 lines.
    FrameFixture f(10'000 - 24);
    f.owner->feed(std::string(9'999, '\n'));
    locked(f.t(), [&] { ASSERT_EQ(f.t().buffer().lines().count(), 10'000); });
    auto frame = f.owner->prepareFrame(requestFor(viewStateFor(24), std::nullopt, true));
    ASSERT_TRUE(frame && frame->mainEffects.scroller);
    EXPECT_TRUE(frame->mainEffects.scroller->isEnabled);
    // The true share, 24 / 10,000 = 0.0024, is smaller than the 0.01 expected here: the knob is
    // kept from shrinking further. A `doubleValue` of 1 is the bottom of the buffer.
    EXPECT_DOUBLE_EQ(frame->mainEffects.scroller->knobProportion, 0.01);
    EXPECT_EQ(frame->mainEffects.scroller->doubleValue, 1);
    EXPECT_EQ(frame->mainEffects.scrollPosition, 1);

    // The viewport's top can run from 0 to 10,000 - 24 = 9,976, so a top of 2,494 is a scroll
    // position of 0.25.
    f.t().scrollViewport(9'976 / 4, true);
    frame = f.frame();
    ASSERT_TRUE(frame);
    EXPECT_DOUBLE_EQ(frame->mainEffects.scrollPosition, 0.25);

    // The alternate screen has no scroller.
    f.owner->feed(std::string_view("\x1b[?1049h"));
    frame = f.owner->prepareFrame(requestFor(viewStateFor(24), std::nullopt, true));
    ASSERT_TRUE(frame);
    // The scroller was asked for, so the optional is filled, but with the default state. An empty
    // optional would mean that no update was wanted.
    EXPECT_EQ(frame->mainEffects.scroller, std::optional(ScrollerState{}));
    EXPECT_EQ(frame->mainEffects.scrollPosition, 0);

    // A short buffer: a knob over everything.
    RenderOwnerFixture small(optionsOfSize(10, 24));
    // `scrollerState` reads the terminal it is given, without an owner in between, so the test
    // takes the lock around it.
    locked(small.t(), [&] {
        const ScrollerState s = TerminalRenderOwner::scrollerState(small.t());
        EXPECT_FALSE(s.isEnabled);
        EXPECT_EQ(s.knobProportion, 1);
    });
}

TEST(TerminalRenderOwnerFrame, BlinkingRowsGoToTheEffectsAndTheMailbox) {
    FrameFixture f;
    // Row 2 blinks only in part, and row 6 holds a single space written with the blink style;
    // either is enough to list the row.
    f.owner->feed(std::string_view(
        "\x1b[3;1Hplain \x1b[5mblink\x1b[25m\x1b[7;1H\x1b[5m \x1b[0m\x1b[9;1H\x1b[5;41m\x1b[K"));
    const auto frame = f.frame();
    ASSERT_TRUE(frame);
    // Row 8 holds only blanks erased in a colour: they carry no style and never blink.
    EXPECT_EQ(frame->mainEffects.blinkRows, (std::vector<int64_t>{2, 6}));
    EXPECT_EQ(f.owner->mailbox().state().withLock([](auto& s) { return s.blinkRows; }),
              (std::vector<int64_t>{2, 6}));
}

TEST(TerminalRenderOwnerFrame, FeedsFramesAndWatchdogFiringsInterleaveOnThreeThreads) {
    // Output on an IO thread that keeps starting synchronized output, a watchdog with a time-out
    // short enough to fire between the feeds, and frames on this thread: every lock is taken in
    // its order or this never finishes.
    FrameFixture f;
    // 0.2 ms is shorter than the 300 us pause in the feeding loop, so a period left open across a
    // pause can run out there.
    locked(f.t(), [&] { f.t().setSynchronizedOutputTimeoutSeconds(0.0002); });
    f.settle();
    const auto fired = [&] { return f.owner->synchronizedOutputWatchdog().counters().fired; };
    std::atomic<bool> done{false};
    std::thread io([&] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Runs at least 1,000 rounds and goes on until 20 time-outs have fired. The 20 second
        // limit turns a watchdog that never fires into a failed expectation below instead of an
        // endless loop.
        for (int i = 0; (i < 1000 || fired() < 20) && std::chrono::steady_clock::now() < deadline; ++i) {
            f.owner->feed("\x1b[?2026hline " + std::to_string(i) + "\r\n");
            // Only every third round closes the period itself; the others leave it open for the
            // watchdog or a later round.
            if (i % 3 == 0) f.owner->feed(std::string_view("\x1b[?2026l"));
            // Room for the time-out to pass now and then.
            if (i % 5 == 0) std::this_thread::sleep_for(300us);
        }
        // Ends synchronized output for good before the last text, as an open period would hold
        // back the final frame. `done` is set only after this feed.
        f.owner->feed(std::string_view("\x1b[?2026lend"));
        done = true;
    });
    // The results are ignored: many of these calls may find synchronized output on and give no
    // frame. What matters is that they compete for the locks.
    while (!done)
        f.frame();
    io.join();
    EXPECT_GE(fired(), 20);
    // After the join nobody writes any more, so this frame brings the snapshot level with the
    // terminal and the rows can be compared one by one.
    ASSERT_TRUE(f.frame());
    for (int64_t r = 0; r < 24; ++r)
        EXPECT_EQ(f.snapshotRow(static_cast<size_t>(r)), f.row(r)) << "row " << r;
    EXPECT_EQ(f.snapshotRow(23), "end");
}

// A renderer that records what the owner asks of it.
class RecordingRenderer final : public FrameRenderer {
public:
    bool busy = false;
    int renders = 0;
    std::optional<Clock::time_point> waitedUntil;
    std::shared_ptr<TerminalSnapshot> prepared;

    void setPreparedSnapshot(std::shared_ptr<TerminalSnapshot> snapshot,
                             const SnapshotRenderContext&) override {
        prepared = std::move(snapshot);
    }
    void clearPreparedSnapshot() override { prepared.reset(); }
    bool hasPreparedSnapshot() const override { return prepared != nullptr; }
    // Uses the prepared snapshot up, so a second render needs a new one to be set first.
    void render(FrameDrawable*) override {
        ++renders;
        prepared.reset();
    }
    // Notes the deadline and answers at once instead of sleeping, which lets a test check a five
    // second wait without spending it. False means that a frame is still in flight.
    bool waitForFrameInFlight(Clock::time_point deadline) override {
        waitedUntil = deadline;
        return !busy;
    }
    int64_t completedRenderCount() override { return renders; }
    MetalProfileCounters profileCounters() override { return {}; }
    void resetRenderCounter() override { renders = 0; }
};

TEST(TerminalRenderOwnerRenderer, APreparedFrameIsHandedToTheInstalledRenderer) {
    FrameFixture f;
    auto renderer = std::make_shared<RecordingRenderer>();
    // With no renderer installed the count is 0, while the profile counters are absent rather than
    // zero.
    EXPECT_EQ(f.owner->completedMetalRenders(), 0);
    EXPECT_EQ(f.owner->metalProfileCounters(), std::nullopt);
    ASSERT_TRUE(f.owner->replaceMetalRenderer(renderer, false));
    // Nothing was installed before, and the new renderer itself is not waited for.
    EXPECT_FALSE(renderer->waitedUntil);

    const auto frame = f.frame();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->needsMetalDisplay);
    // Compares pointers: the renderer gets the very snapshot object the session holds, not a copy.
    EXPECT_EQ(renderer->prepared, f.owner->session()->snapshotPointer());
    f.owner->discardPreparedMetalSnapshot();
    EXPECT_FALSE(renderer->prepared);
    // Supplies the renderer with a snapshot again after the discard, without a call to
    // `prepareFrame`.
    EXPECT_TRUE(f.owner->refreshMetalSnapshot(viewStateFor(24)));
    EXPECT_TRUE(renderer->prepared);
    EXPECT_EQ(f.owner->metalProfileCounters(), std::optional(MetalProfileCounters{}));
}

TEST(TerminalRenderOwnerRenderer, ABusyRendererStaysInstalledAfterItsFiveSecondWait) {
    FrameFixture f;
    auto renderer = std::make_shared<RecordingRenderer>();
    ASSERT_TRUE(f.owner->replaceMetalRenderer(renderer, true));
    renderer->busy = true;
    // The owner works out its deadline after this moment, so it lies at least 5 seconds later; the
    // sixth second is slack for a slow machine.
    const auto before = FrameRenderer::Clock::now();
    // A wait that fails must change nothing: the renderer stays installed and its external drawing
    // stays on, so the removal can be tried again.
    EXPECT_FALSE(f.owner->removeMetalRenderer());
    ASSERT_TRUE(renderer->waitedUntil);
    EXPECT_GE(*renderer->waitedUntil - before, 5s);
    EXPECT_LE(*renderer->waitedUntil - before, 6s);
    EXPECT_EQ(f.owner->metalRenderer(), renderer);
    EXPECT_TRUE(f.owner->needsExternalDraw());

    renderer->busy = false;
    EXPECT_TRUE(f.owner->removeMetalRenderer());
    EXPECT_EQ(f.owner->metalRenderer(), nullptr);
    EXPECT_FALSE(f.owner->needsExternalDraw());
    // Frames are still prepared without a renderer; they just ask for no Metal display.
    EXPECT_FALSE(f.frame()->needsMetalDisplay);
}

TEST(TerminalRenderOwnerRenderer, ThePublishedFrameNeedsAViewStateAndDrawsAnExternalSurface) {
    FrameFixture f;
    auto renderer = std::make_shared<RecordingRenderer>();
    ASSERT_TRUE(f.owner->replaceMetalRenderer(renderer, true));
    // Publishes a size without a view state. No frame can be built from that, and the size must
    // stay in the mailbox for the call that can use it.
    f.owner->mailbox().state().withLock([](auto& s) { s.pendingSize = FrameTerminalSize{50, 20}; });
    EXPECT_EQ(f.owner->renderPublishedFrame(), std::nullopt);
    EXPECT_TRUE(f.owner->mailbox().state().withLock([](auto& s) { return s.pendingSize.has_value(); }));

    f.owner->mailbox().state().withLock([](auto& s) {
        s.latestViewState = viewStateFor(20);
        s.updateScroller = true;
    });
    const auto effects = f.owner->renderPublishedFrame();
    ASSERT_TRUE(effects);
    EXPECT_EQ(effects->resizedTo, (std::optional(FrameTerminalSize{50, 20})));
    EXPECT_TRUE(effects->scroller);
    EXPECT_EQ(renderer->renders, 1);
    // The size and the scroller request are used up by the frame, so they are not applied twice.
    // The view state stays for later frames.
    f.owner->mailbox().state().withLock([](auto& s) {
        EXPECT_TRUE(s.latestViewState);
        EXPECT_FALSE(s.pendingSize);
        EXPECT_FALSE(s.updateScroller);
    });
}

TEST(TerminalRenderOwnerRendererDeathTest, TheRendererCannotChangeWithTheTerminalLockHeld) {
    // The statement runs in a child process, so the fixture is built inside it, and the text is
    // matched against what the child prints as it dies.
    EXPECT_DEATH(
        {
            FrameFixture f;
            locked(f.t(), [&] { f.owner->removeMetalRenderer(); });
        },
        "changing the renderer");
}

} // namespace
} // namespace pallux
