/*
 * Checks the render owner's work around the frames: attaching a terminal, feeding it, answering
 * queries, changing settings and registering input. Most tests send output through the owner and
 * then look at the terminal under its lock, at the replies recorded by the host, or at the
 * watchdog's counters. A change of synchronized output passes from the terminal into a pending
 * update, and a feed hands it on to the watchdog once parsing is done. The owner's calls take the
 * terminal lock themselves where they need it, so the tests use `locked` only for direct access;
 * the death tests at the end pin down three calls that must not be made with it held.
 */
#include "engine/frame/TerminalRenderOwner.h"

#include <gtest/gtest.h>

#include "engine/frame/TerminalRenderOwnerTestSupport.h"
#include "tests/support/ChecksumStorm.h"

namespace pallux {
namespace {

using test_support::locked;
using test_support::optionsOfSize;
using test_support::RenderOwnerFixture;

TEST(TerminalRenderOwnerSession, WithoutASessionQueriesAreEmptyAndOnlyVisibilityIsKept) {
    TerminalRenderOwner owner;
    // An empty result means there was no terminal to parse the text. With one attached, `feed`
    // returns whether synchronized output is on afterwards.
    EXPECT_EQ(owner.feed(std::string_view("hello")), std::nullopt);
    EXPECT_EQ(owner.dimensions(), TerminalDimensions{});
    EXPECT_TRUE(owner.visibleRowsText(0, 10).empty());
    EXPECT_EQ(owner.semanticPromptRow(true), std::nullopt);
    const TerminalViewStateSnapshot empty = owner.stateSnapshot();
    EXPECT_EQ(empty.cursorStyle, CursorStyle::blinkBlock);
    EXPECT_EQ(empty.ansi256PaletteStrategy, Ansi256PaletteStrategy::base16Lab);
    EXPECT_EQ(empty.currentBidiState, BidiPresentationState::defaultState());
    EXPECT_TRUE(empty.visibleRows.empty());
    // These two calls have no terminal to act on and must simply return. The visibility set next
    // is kept by the owner, to be reported when a terminal is attached.
    owner.setMaximumBidiParagraphRows(3);
    owner.registerUserInput(std::vector<uint8_t>{'\r'});
    owner.setTerminalVisibility(TerminalVisibility::notVisible);
    EXPECT_EQ(owner.publishedVisibility(), TerminalVisibility::notVisible);
    EXPECT_EQ(owner.prepareFrame(FramePreparationRequest{}), std::nullopt);
    EXPECT_FALSE(owner.refreshMetalSnapshot(FrameViewState{}));
}

TEST(TerminalRenderOwnerSession, AttachReportsTheVisibilityPublishedBeforeIt) {
    struct Case {
        bool reportsEnabled;
        TerminalVisibility published;
        std::vector<std::string> sent;
    };
    for (const Case& c : {Case{true, TerminalVisibility::notVisible, {"\x1b[?999;2n"}},
                          Case{false, TerminalVisibility::notVisible, {}},
                          // Unchanged: nothing to report.
                          Case{true, TerminalVisibility::potentiallyVisible, {}}}) {
        SCOPED_TRACE(std::to_string(rawValue(c.published)) + (c.reportsEnabled ? " reports" : " silent"));
        RenderOwnerFixture f;
        // Shares the fixture's host, so whatever this second terminal sends lands in
        // `f.host->sent`.
        auto other = f.makeTerminal(optionsOfSize(20, 5));
        if (c.reportsEnabled) locked(*other, [&] { other->feed(std::string_view("\x1b[?2033h")); });
        // Drops anything sent while reports were being turned on, so that only the reports caused
        // by the next two calls are compared.
        f.host->sent.clear();
        f.owner->setTerminalVisibility(c.published);
        f.owner->attach(other, std::make_shared<SelectionService>(other, false),
                        std::make_shared<SearchService>(other));
        // The terminal learns the visibility in every case, even where it has not asked for
        // reports and nothing is sent.
        EXPECT_EQ(locked(*other, [&] { return other->reportedVisibility(); }), c.published);
        EXPECT_EQ(f.host->sent, c.sent);
    }
}

TEST(TerminalRenderOwnerFeed, DropsASelectionOnlyWhenTheOutputRewroteItsCells) {
    struct Case {
        std::string output;
        bool keeps;
    };
    // "hello world" on row 0, "hello" selected.
    for (const Case& c : {Case{"\x1b[2;1Hother row", true}, Case{"\x1b[1;7Hplanet", true},
                          Case{"\x1b[1;2HEL", false}, Case{"\x1b[1;1H\x1b[2K", false}}) {
        SCOPED_TRACE(test_support::TerminalFixture::shown(c.output));
        RenderOwnerFixture f;
        f.owner->feed(std::string_view("hello world"));
        locked(f.t(), [&] { f.selection->setSelection({0, 0}, {5, 0}); });
        ASSERT_TRUE(locked(f.t(), [&] { return f.selection->active(); }));
        // False is the synchronized output state after the feed, not a sign that the feed failed.
        EXPECT_EQ(f.owner->feed(std::string_view(c.output)), std::optional<bool>(false));
        EXPECT_EQ(locked(f.t(), [&] { return f.selection->active(); }), c.keeps);
    }
}

TEST(TerminalRenderOwnerFeed, AChunkOfChecksumRequestsIsParsedInTurnsToItsEnd) {
    const std::string storm = test_support::checksumStorm(200, 20, 5);
    RenderOwnerFixture reference;
    // A budget of 2^40 cells is far above 200 requests of 100 cells each, so the reference run is
    // never split into turns.
    locked(reference.t(), [&] { reference.t().setChecksumCellBudget(int64_t(1) << 40); });
    reference.owner->feed(std::string_view(storm));

    RenderOwnerFixture f;
    // One whole-screen request per turn.
    locked(f.t(), [&] { f.t().setChecksumCellBudget(20 * 5); });
    f.owner->feed(std::string_view(storm + "end"));
    EXPECT_EQ(test_support::checksumReplies(f.host->sent), 200);
    // Splitting must not show from outside: the same replies in the same order as in the undivided
    // run.
    EXPECT_EQ(f.host->sent, reference.host->sent);
    EXPECT_NE(f.row(locked(f.t(), [&] { return f.t().buffer().y(); })).find("end"), std::string::npos);
}

TEST(TerminalRenderOwnerFeed, HandsTheSynchronizedOutputChangeToTheWatchdogAfterTheParse) {
    RenderOwnerFixture f;
    EXPECT_EQ(f.owner->feed(std::string_view("\x1b[?2026hX")), std::optional<bool>(true));
    // The change was taken out of its box and passed on.
    EXPECT_EQ(f.owner->pendingSynchronizedOutputWatchdogUpdate(), std::nullopt);
    EXPECT_EQ(f.owner->synchronizedOutputWatchdog().counters().armed, 1);
    // Ending the mode in a later feed cancels the armed period, so it counts once as armed, once
    // as cancelled and never as fired.
    EXPECT_EQ(f.owner->feed(std::string_view("\x1b[?2026l")), std::optional<bool>(false));
    const auto counters = f.owner->synchronizedOutputWatchdog().counters();
    EXPECT_EQ(counters.armed, 1);
    EXPECT_EQ(counters.cancelled, 1);
    EXPECT_EQ(counters.fired, 0);
    // The view terminal armed no timer of its own.
    EXPECT_EQ(locked(f.t(), [&] { return f.t().synchronizedOutputWatchdogCounters().armed; }), 0);
}

TEST(TerminalRenderOwnerFeed, EveryFeedAndEveryResizeDropsTheSearchCache) {
    struct CountingSearch final : SearchService {
        using SearchService::SearchService;
        int invalidations = 0;
        // Only counts and does not call the base class, as the test is about when the owner
        // invalidates and not about the cache.
        void invalidate() override { ++invalidations; }
    };
    RenderOwnerFixture f;
    auto search = std::make_shared<CountingSearch>(f.terminal);
    f.owner->attach(f.terminal, f.selection, search);
    f.owner->feed(std::string_view("a"));
    // An empty chunk counts as well: the cache is dropped per call, without looking at whether
    // anything was written.
    f.owner->feed(std::string_view(""));
    EXPECT_EQ(search->invalidations, 2);
    FramePreparationRequest request;
    // The fixture's terminal is 20 by 5, so the first request changes the width and the second
    // finds the size already in place.
    request.pendingSize = FrameTerminalSize{30, 5};
    ASSERT_TRUE(f.owner->prepareFrame(request));
    EXPECT_EQ(search->invalidations, 3);
    // The same size again resizes nothing.
    ASSERT_TRUE(f.owner->prepareFrame(request));
    EXPECT_EQ(search->invalidations, 3);
}

TEST(TerminalRenderOwnerSession, AttachKeepsAPendingUpdateOnlyForTheSameTerminal) {
    RenderOwnerFixture f;
    f.owner->feed(std::string_view("\x1b[?2026h"));
    ASSERT_EQ(f.owner->synchronizedOutputWatchdog().counters().armed, 1);
    // Outside a parse the terminal reports at once; the update waits for the next feed.
    locked(f.t(), [&] { f.t().endSynchronizedOutput(); });
    const auto pending = f.owner->pendingSynchronizedOutputWatchdogUpdate();
    ASSERT_TRUE(pending);
    EXPECT_FALSE(pending->active);

    // Attaching the same terminal again must not lose its waiting update. The watchdog has not
    // been told yet, so its cancelled count is still 0.
    f.owner->attach(f.terminal, f.selection, f.search);
    EXPECT_EQ(f.owner->pendingSynchronizedOutputWatchdogUpdate(), pending);
    EXPECT_EQ(f.owner->synchronizedOutputWatchdog().counters().cancelled, 0);

    // The waiting update speaks of the first terminal, so it must not reach the watchdog once
    // another one is attached.
    auto other = f.makeTerminal(optionsOfSize(20, 5));
    f.owner->attach(other, std::make_shared<SelectionService>(other, false),
                    std::make_shared<SearchService>(other));
    EXPECT_EQ(f.owner->pendingSynchronizedOutputWatchdogUpdate(), std::nullopt);
    // The watchdog now watches the other terminal: the armed period of the first one is dropped.
    EXPECT_EQ(f.owner->synchronizedOutputWatchdog().counters().cancelled, 1);
    EXPECT_EQ(f.owner->dimensions(), (TerminalDimensions{20, 5}));
}

TEST(TerminalRenderOwnerQueries, VisibleRowsTextClampsTheRangeToTheScreen) {
    RenderOwnerFixture f(optionsOfSize(10, 24));
    // Cursor addresses count from 1 and rows from 0, so row r is reached with r + 1 and holds the
    // text "r" followed by its own number.
    for (int64_t r = 0; r < 24; ++r)
        f.owner->feed("\x1b[" + std::to_string(r + 1) + ";1Hr" + std::to_string(r));
    struct Case {
        int64_t lower, upper;
        std::vector<std::string> rows;
    };
    // The upper bound is exclusive. -5..3 becomes 0..3 and 20..40 becomes 20..24; a range wholly
    // below the screen, or one with equal ends, gives no rows.
    for (const Case& c : {Case{-5, 3, {"r0", "r1", "r2"}}, Case{20, 40, {"r20", "r21", "r22", "r23"}},
                          Case{30, 40, {}}, Case{3, 3, {}}}) {
        SCOPED_TRACE(std::to_string(c.lower) + ".." + std::to_string(c.upper));
        EXPECT_EQ(f.owner->visibleRowsText(c.lower, c.upper), c.rows);
    }
}

TEST(TerminalRenderOwnerQueries, StateSnapshotReadsTheViewportRows) {
    RenderOwnerFixture f(optionsOfSize(6, 3));
    // A wide character, a wrapped continuation, and the cursor left on row 2.
    f.owner->feed(std::string_view("a\xe7\x95\x8c"
                                   "b\r\nabcdefgh\x1b[?2004h"));
    const TerminalViewStateSnapshot s = f.owner->stateSnapshot();
    EXPECT_EQ(s.dimensions, (TerminalDimensions{6, 3}));
    EXPECT_EQ(s.cursor, (Position{2, 2}));
    EXPECT_EQ(s.viewportRow, 0);
    EXPECT_TRUE(s.bracketedPasteMode);
    ASSERT_EQ(s.visibleRows.size(), 3u);
    EXPECT_EQ(s.visibleRows[0].text, "a\xe7\x95\x8c"
                                     "b");
    // There is one width per column, trailing blanks included, although the text leaves those out.
    // The wide character takes a 2 followed by a 0 for the column it covers.
    EXPECT_EQ(s.visibleRows[0].cellWidths, (std::vector<int64_t>{1, 2, 0, 1, 1, 1}));
    EXPECT_EQ(s.visibleRows[1].text, "abcdef");
    // The flag marks the row that continues another one, not the row that ran over.
    EXPECT_FALSE(s.visibleRows[1].isWrapped);
    EXPECT_EQ(s.visibleRows[2].row, 2);
    EXPECT_EQ(s.visibleRows[2].text, "gh");
    EXPECT_TRUE(s.visibleRows[2].isWrapped);
}

TEST(TerminalRenderOwnerQueries, SemanticPromptRowFindsTheNearestPromptAboveOrBelowTheViewportTop) {
    RenderOwnerFixture f(optionsOfSize(20, 5, 100));
    // A prompt on every third line: absolute rows 0, 3, 6, ...
    for (int i = 0; i < 10; ++i)
        f.owner->feed("$ c" + std::to_string(i) + "\r\nout\r\nout\r\n");
    // The text fed above carries no prompt marks, so they are set by hand on rows 0, 3, ... 27.
    locked(f.t(), [&] {
        for (int64_t row = 0; row < 30; row += 3)
            f.t().buffer().lines()[row]->setSemanticMark(SemanticPromptKind::initial, 0, 0);
    });
    const auto at = [&](int64_t top, bool upward) {
        f.t().scrollViewport(top, true);
        return f.owner->semanticPromptRow(upward);
    };
    // From top row 10 the nearest marks are 9 above and 12 below. Row 9 is itself marked, but the
    // search leaves the top row out, so from there upward the answer is 6. From row 0 there is
    // nothing above.
    EXPECT_EQ(at(10, true), std::optional<int64_t>(9));
    EXPECT_EQ(at(10, false), std::optional<int64_t>(12));
    EXPECT_EQ(at(9, true), std::optional<int64_t>(6));
    EXPECT_EQ(at(0, true), std::nullopt);
    EXPECT_EQ(at(0, false), std::optional<int64_t>(3));

    // On the alternate screen the query finds no prompt in either direction, although the normal
    // buffer still has its marks.
    f.owner->feed(std::string_view("\x1b[?1049h"));
    EXPECT_EQ(f.owner->semanticPromptRow(true), std::nullopt);
    EXPECT_EQ(f.owner->semanticPromptRow(false), std::nullopt);
}

TEST(TerminalRenderOwnerSettings, BidiRowsAndPaletteRedrawTheWholeScreen) {
    RenderOwnerFixture f;
    // Reads the update range and clears it in the same locked step, so each call answers only for
    // what changed since the one before. Rows 0 to 4 are the whole 5-row screen.
    const auto redrawsAll = [&] {
        return locked(f.t(), [&] {
            const auto range = f.t().getUpdateRange();
            f.t().clearUpdateRange();
            return range == std::optional(std::pair<int64_t, int64_t>(0, 4));
        });
    };
    locked(f.t(), [&] { f.t().clearUpdateRange(); });

    // A limit of 0 is raised to 1, the smallest number of rows stored.
    f.owner->setMaximumBidiParagraphRows(0);
    EXPECT_EQ(locked(f.t(), [&] { return f.t().options().maximumBidiParagraphRows; }), 1);
    EXPECT_TRUE(redrawsAll());

    // The same strategy again still redraws.
    const auto strategy = locked(f.t(), [&] { return f.t().options().ansi256PaletteStrategy; });
    f.owner->setAnsi256PaletteStrategy(strategy);
    EXPECT_TRUE(redrawsAll());
    f.owner->setAnsi256PaletteStrategy(Ansi256PaletteStrategy::xterm);
    EXPECT_EQ(locked(f.t(), [&] { return f.t().options().ansi256PaletteStrategy; }),
              Ansi256PaletteStrategy::xterm);
    EXPECT_TRUE(redrawsAll());
}

TEST(TerminalRenderOwnerSettings, ColorSchemeReportsFollowTheProgramsRequest) {
    RenderOwnerFixture f;
    // The program has not asked for reports yet, so nothing is sent even though the caller wants
    // to notify.
    f.owner->updateColorScheme(TerminalColorScheme::light, true);
    EXPECT_TRUE(f.host->sent.empty());
    f.owner->feed(std::string_view("\x1b[?2031h"));
    f.host->sent.clear();
    // With notification off the dark scheme is stored silently. `notifyColorScheme` then reports
    // it as 1, and the change to light with notification on is reported as 2.
    f.owner->updateColorScheme(TerminalColorScheme::dark, false);
    EXPECT_TRUE(f.host->sent.empty());
    f.owner->notifyColorScheme();
    f.owner->updateColorScheme(TerminalColorScheme::light, true);
    EXPECT_EQ(f.host->sent, (std::vector<std::string>{"\x1b[?997;1n", "\x1b[?997;2n"}));
}

TEST(TerminalRenderOwnerInput, ASubmittedLineMovesAnArmedPromptToSubmitted) {
    struct Case {
        SemanticInputState before;
        std::string typed;
        SemanticInputState after;
    };
    // It takes both a carriage return and an armed prompt. Typing without the return leaves the
    // prompt armed, and a return in the `prompt` state changes nothing.
    for (const Case& c : {Case{SemanticInputState::armed, "ls\r", SemanticInputState::submitted},
                          Case{SemanticInputState::armed, "ls", SemanticInputState::armed},
                          Case{SemanticInputState::prompt, "ls\r", SemanticInputState::prompt}}) {
        RenderOwnerFixture f;
        locked(f.t(), [&] { f.t().buffer().setSemanticInput(c.before); });
        f.owner->registerUserInput(
            std::span(reinterpret_cast<const uint8_t*>(c.typed.data()), c.typed.size()));
        EXPECT_EQ(locked(f.t(), [&] { return f.t().buffer().semanticInput(); }), c.after);
    }
}

TEST(TerminalRenderOwnerDeathTest, TheTerminalLockMustNotBeHeldToRegisterInputDestroyOrInvalidate) {
    // Each statement builds its own fixture in the child process, so the three cases do not affect
    // one another. The expected text tells which check ended the process, so dying for another
    // reason does not pass.
    EXPECT_DEATH(
        {
            RenderOwnerFixture f;
            locked(f.t(), [&] { f.owner->registerUserInput(std::vector<uint8_t>{'\r'}); });
        },
        "registerUserInput");
    EXPECT_DEATH(
        {
            RenderOwnerFixture f;
            locked(f.t(), [&] { f.owner.reset(); });
        },
        "destroying the render owner");
    EXPECT_DEATH(
        {
            RenderOwnerFixture f;
            locked(f.t(), [&] { f.owner->invalidateSynchronizedOutputWatchdog(); });
        },
        "invalidating");
}

} // namespace
} // namespace pallux
