/*
 * Exercises the Terminal class through its public methods and through fed escape sequences: setup
 * and reset, screen switching, resizing, refresh ranges, nested parsing, synchronized output,
 * colours, the child environment, host defaults and selections. Fixture pairs a small terminal
 * with a RecordingHost, whose counters and lists show what was reported and how often. Feeding
 * takes the terminal lock, and so do the direct calls that begin or end synchronized output; other
 * calls are made without it. State that has no public setter is put in place through
 * TerminalTestAccess.
 */
#include "engine/emulation/Terminal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/emulation/TerminalLimits.h"
#include "engine/text/SelectionService.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TerminalTestAccess.h"

namespace pallux {
namespace {

using testing::ElementsAre;

// Records what the terminal tells its host.
class RecordingHost : public TerminalDelegate {
public:
    std::vector<std::string> sent;
    int bufferActivations = 0;
    int mouseModeChanges = 0;
    int showCursorCalls = 0;
    int selectionChanges = 0;
    // An entry without an index is a notice that is not tied to a single palette colour, as after
    // a palette rebuild.
    std::vector<std::optional<int>> colorChanges;
    std::vector<Color> foregroundCalls;
    std::vector<Color> backgroundCalls;
    // One entry per notice: true when synchronized output begins, false when it ends.
    std::vector<bool> synchronizedOutput;

    void send(Terminal&, std::span<const uint8_t> data) override { sent.emplace_back(data.begin(), data.end()); }
    void bufferActivated(Terminal&) override { ++bufferActivations; }
    void mouseModeChanged(Terminal&) override { ++mouseModeChanges; }
    void showCursor(Terminal&) override { ++showCursorCalls; }
    void selectionChanged(Terminal&) override { ++selectionChanges; }
    void colorChanged(Terminal&, std::optional<int> idx) override { colorChanges.push_back(idx); }
    void synchronizedOutputChanged(Terminal&, bool active) override { synchronizedOutput.push_back(active); }
    // Keep the default behaviour (which assigns the colour back) while counting the calls.
    void setForegroundColor(Terminal& source, const Color& color) override {
        foregroundCalls.push_back(color);
        TerminalDelegate::setForegroundColor(source, color);
    }
    void setBackgroundColor(Terminal& source, const Color& color) override {
        backgroundCalls.push_back(color);
        TerminalDelegate::setBackgroundColor(source, color);
    }
};

// Overrides nothing but send, so the remaining calls show the default behaviour of
// TerminalDelegate.
class SendKeepingHost : public TerminalDelegate {
public:
    std::vector<std::string> sent;
    void send(Terminal&, std::span<const uint8_t> data) override { sent.emplace_back(data.begin(), data.end()); }
};

// Gives the comparison macros a typed pair; a bare braced list cannot be passed to them as the
// expected value.
std::pair<int64_t, int64_t> dims(int64_t cols, int64_t rows) { return {cols, rows}; }

using test_support::sized;

// The default of 20 columns and 5 rows is behind many expected numbers below, such as a last
// refresh row of 4 and a scrollback-free line count of 5.
struct Fixture {
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<Terminal> terminal;
    explicit Fixture(TerminalOptions options = sized(20, 5))
        : terminal(std::make_shared<Terminal>(host, std::move(options))) {}
    Terminal& t() { return *terminal; }
    void feed(std::string_view s) { terminal->terminalLock().withLock([&] { terminal->feed(s); }); }
    // Trailing blanks are trimmed, so an empty row compares equal to "".
    std::string row(int64_t r) { return terminal->getLine(r)->translateToString(true); }
    // Reads the active buffer, so the same call gives the other screen's cursor after a switch.
    Position cursor() { return {terminal->buffer().x(), terminal->buffer().y()}; }
};

// The smallest grid is 2 columns by 1 row, which is what a request for 0 x 0 gets. The constructor
// already sizes both buffers and ties them to the terminal and its one cell arena, so the
// alternate screen does not wait for its first use.
TEST(TerminalLifecycle, SizesAreClampedAndAppliedByTheFirstSetup) {
    Fixture tiny(sized(0, 0));
    EXPECT_EQ(tiny.t().getDims(), dims(2, 1));

    Fixture large(sized(132, 50));
    EXPECT_EQ(large.t().getDims(), dims(132, 50));
    for (Buffer* b : {&large.t().normalBuffer(), &large.t().altBuffer()}) {
        EXPECT_EQ(b->cols(), 132);
        EXPECT_EQ(b->rows(), 50);
        EXPECT_EQ(b->cellArena(), large.t().cellArena());
        EXPECT_EQ(b->terminal(), &large.t());
    }
    EXPECT_EQ(large.t().getLine(49)->count(), 132);
    EXPECT_FALSE(large.t().isCurrentBufferAlternate());
    // The first setup reports the mouse mode once.
    EXPECT_EQ(large.host->mouseModeChanges, 1);
    EXPECT_TRUE(large.t().wraparound());
}

TEST(TerminalLifecycle, LoggingIsSilentUntilTurnedOn) {
    Fixture f;
    LogCapture log;
    int made = 0;
    // The counter records how often the callable runs, which tells a skipped message from one that
    // was built and thrown away.
    const auto message = [&] {
        ++made;
        return "made " + std::to_string(made);
    };
    f.t().log("quiet");
    f.t().log(message);
    EXPECT_EQ(log.take(), "");
    // A silent terminal does not even make the message.
    EXPECT_EQ(made, 0);
    f.t().setSilentLog(false);
    f.t().log("loud");
    f.t().log(message);
    EXPECT_EQ(log.take(), "Info: loud\nInfo: made 1\n");
    EXPECT_EQ(made, 1);
}

// Mode 1049 enters a blank alternate screen with the cursor where it was. The cursor stands at
// column 1 after "A", moves with "ZZ" on the other screen and is back at column 1 after leaving.
TEST(TerminalBuffers, AlternateScreenRoundTripKeepsTheNormalScreenAndCursor) {
    Fixture f;
    f.feed("A");
    const Position before = f.cursor();
    f.feed("\x1b[?1049h");
    EXPECT_TRUE(f.t().isCurrentBufferAlternate());
    EXPECT_EQ(f.cursor(), before);
    EXPECT_EQ(f.row(0), "");
    f.feed("ZZ");
    f.feed("\x1b[?1049l");
    EXPECT_FALSE(f.t().isCurrentBufferAlternate());
    EXPECT_EQ(f.row(0), "A");
    EXPECT_EQ(f.cursor(), before);
    // One notice for entering and one for leaving.
    EXPECT_EQ(f.host->bufferActivations, 2);
    // 1049 cleared the alternate screen: the next entry shows a blank one.
    f.feed("\x1b[?47h");
    EXPECT_EQ(f.row(0), "");
}

// The alternate screen is made at the default size; a smaller terminal must not leave it room for
// history, before or after a resize.
TEST(TerminalBuffers, AlternateScreenNeverGathersHistory) {
    Fixture f;
    f.feed("\x1b[?1049h");
    // On 5 rows the first 4 line feeds move the cursor down and the other 36 scroll. With room for
    // more than 5 lines, the scrolled ones would stay as history and yBase would rise.
    for (int i = 0; i < 40; ++i)
        f.feed("line\r\n");
    EXPECT_EQ(f.t().buffer().yBase(), 0);
    EXPECT_EQ(f.t().buffer().lines().maxLength(), 5);
    // After growing to 30 rows, every visible row must have a line behind it, and the base must
    // still be 0.
    f.terminal->terminalLock().withLock([&] { f.t().resize(20, 30); });
    EXPECT_EQ(f.t().buffer().yBase(), 0);
    EXPECT_EQ(f.t().buffer().lines().count(), 30);
    for (int64_t r = 0; r < 30; ++r)
        EXPECT_NE(f.terminal->getLine(r), nullptr) << "row " << r;
}

// Unlike 1049, mode 47 leaves the alternate content in place, so "ALT" is there on the second
// visit. Leaving and entering also pass on the cursor, which stays at column 3 instead of being
// restored.
TEST(TerminalBuffers, Mode47KeepsTheAlternateContentAndSwitchesOnlyOnce) {
    Fixture f;
    f.feed("\x1b[?47hALT\x1b[?47l");
    EXPECT_EQ(f.row(0), "");
    f.feed("\x1b[?47h");
    EXPECT_EQ(f.row(0), "ALT");
    // Entering again changes nothing; the cursor carried over both ways.
    const auto line = f.t().getLine(0);
    f.t().activateAltBuffer(std::nullopt);
    EXPECT_EQ(f.t().getLine(0), line);
    EXPECT_EQ(f.cursor(), (Position{3, 0}));
    f.feed("\x1b[?47l");
    EXPECT_EQ(f.cursor(), (Position{3, 0}));
    // The operation itself tells nobody; the mode handlers do.
    f.t().activateNormalBuffer(true);
    // The four fed mode changes account for the count; the two direct calls, made while that
    // screen was already active, add nothing.
    EXPECT_EQ(f.host->bufferActivations, 4);
}

// A program that hid the cursor before switching gets it back visible, and the host hears about it
// once.
TEST(TerminalBuffers, BufferSwitchShowsAHiddenCursor) {
    Fixture f;
    TerminalTestAccess::setCursorHidden(f.t(), true);
    f.feed("\x1b[?1049h");
    EXPECT_FALSE(f.t().cursorHidden());
    EXPECT_EQ(f.host->showCursorCalls, 1);
}

TEST(TerminalReset, FullResetHomesTheCursorOnAFreshNormalScreen) {
    Fixture f(sized(20, 5));
    f.feed("hello");
    // Moves the normal cursor off the top row before switching, so ending at the origin proves
    // that the reset homed it and did not merely restore it.
    f.t().buffer().setY(3);
    f.feed("\x1b[?1049h");
    f.t().buffer().setX(7);
    f.t().buffer().setY(4);
    TerminalTestAccess::setCursorHidden(f.t(), true);
    TerminalTestAccess::setSendFocus(f.t(), true);
    TerminalTestAccess::savePrivateMode(f.t(), 2004, true);
    TerminalTestAccess::setTitles(f.t(), "title", "icon");
    // Entering the alternate screen has already been counted; the reset must add exactly one more
    // for its return to the normal screen.
    const int activations = f.host->bufferActivations;

    // The literal is split because c is a hex digit and would otherwise be read as part of the
    // escape.
    f.feed("\x1b" "c");

    EXPECT_FALSE(f.t().isCurrentBufferAlternate());
    EXPECT_EQ(f.cursor(), (Position{0, 0}));
    EXPECT_EQ(f.row(0), "");
    EXPECT_EQ(f.t().buffer().lines().count(), 5);
    EXPECT_EQ(f.host->bufferActivations, activations + 1);
    // Kept: cursor visibility, size, focus reporting, titles. Dropped: saved private modes.
    EXPECT_TRUE(f.t().cursorHidden());
    EXPECT_EQ(f.t().getDims(), dims(20, 5));
    EXPECT_TRUE(f.t().sendFocus());
    EXPECT_EQ(f.t().terminalTitle(), "title");
    EXPECT_TRUE(f.t().savedPrivateModes().empty());
    // The alternate screen lost its content.
    f.feed("\x1b[?47h");
    EXPECT_EQ(f.row(0), "");
}

// Saved private modes are dropped by a full reset, but a plain setup without the reset flag must
// leave them.
TEST(TerminalReset, SetupWithoutResetKeepsSavedModes) {
    Fixture f;
    TerminalTestAccess::savePrivateMode(f.t(), 7, false);
    f.t().setup(false);
    EXPECT_EQ(f.t().savedPrivateModes().size(), 1u);
}

// With mode 40 on, a reset takes a 132-column terminal back to 80; with it off, the width stays.
// The options have to follow in both cases, or a later setup would start from a width the terminal
// does not have.
TEST(TerminalReset, ResetReturnsTo80ColumnsOnlyWhenMode40Allows) {
    for (bool allow : {false, true}) {
        Fixture f(sized(132, 10));
        TerminalTestAccess::setAllow80To132(f.t(), allow);
        f.feed("\x1b" "c");
        EXPECT_EQ(f.t().cols(), allow ? 80 : 132) << allow;
        EXPECT_EQ(f.t().options().cols, f.t().cols());
    }
}

// Turning reverse video off changes the look of the whole screen, so the refresh range must run
// from row 0 to the last row and the notice names no single colour.
TEST(TerminalReset, ReverseVideoIsTurnedOffWithARefreshAndAColourNotice) {
    Fixture f;
    TerminalTestAccess::setReverseColors(f.t(), true);
    f.t().setup(false);
    EXPECT_FALSE(f.t().reverseColors());
    EXPECT_THAT(f.host->colorChanges, ElementsAre(std::nullopt));
    EXPECT_EQ(f.t().refreshStart(), 0);
    EXPECT_EQ(f.t().refreshEnd(), f.t().rows() - 1);
}

TEST(TerminalResize, ClampsAndLeavesBuffersAloneAtTheSameSize) {
    Fixture f(sized(20, 5));
    f.t().resize(1, 0);
    EXPECT_EQ(f.t().getDims(), dims(2, 1));
    EXPECT_EQ(f.t().options().cols, 2);
    EXPECT_EQ(f.t().normalBuffer().cols(), 2);

    Fixture g(sized(20, 5));
    // Gives the terminal a cell size of 8 x 16 first, so the resize below can be seen to replace
    // it.
    g.t().updatePixelGeometry(8, 16);
    const auto line = g.t().getLine(0);
    // Taken before the resize to the same size. An unchanged line object with an unchanged
    // generation, along with the same refresh start, shows that the call did no work on the
    // buffer.
    const auto generation = line->generation();
    const int64_t refreshStart = g.t().refreshStart();
    g.t().resize(20, 5);
    EXPECT_EQ(g.t().getLine(0), line);
    EXPECT_EQ(line->generation(), generation);
    EXPECT_EQ(g.t().refreshStart(), refreshStart);

    // A committed cell size replaces the geometry; without one only rows and columns follow.
    g.t().resize(30, 6, TerminalDelegate::CellSize{9, 18});
    // The geometry lists rows, columns, cell width and cell height, so a resize to 30 x 6 appears
    // as 6, 30.
    EXPECT_EQ(g.t().pixelGeometry(), (TerminalPixelGeometry{6, 30, 9, 18}));
    g.t().resize(40, 7);
    EXPECT_EQ(g.t().pixelGeometry(), (TerminalPixelGeometry{7, 40, 9, 18}));
    EXPECT_EQ(g.t().refreshStart(), 0);
    EXPECT_EQ(g.t().refreshEnd(), 6);
}

// Terminal size, options and both buffers must agree on the clamped numbers. Each dimension is
// limited separately: one column too many with 7 rows gives the maximum width and still 7 rows.
TEST(TerminalResize, TheGridIsHeldToTheMaximum) {
    constexpr int64_t maxCols = TerminalLimits::maximumColumns;
    constexpr int64_t maxRows = TerminalLimits::maximumRows;
    Fixture f(sized(20, 5));
    f.t().resize(100000, 100000);
    EXPECT_EQ(f.t().getDims(), dims(maxCols, maxRows));
    EXPECT_EQ(f.t().options().cols, maxCols);
    EXPECT_EQ(f.t().options().rows, maxRows);
    EXPECT_EQ(f.t().normalBuffer().cols(), maxCols);
    EXPECT_EQ(f.t().normalBuffer().rows(), maxRows);
    EXPECT_EQ(f.t().altBuffer().cols(), maxCols);
    f.t().resize(maxCols + 1, 7);
    EXPECT_EQ(f.t().getDims(), dims(maxCols, 7));

    // Options asking for more start at the maximum too.
    Fixture g(sized(100000, 30));
    EXPECT_EQ(g.t().getDims(), dims(maxCols, 30));
    EXPECT_EQ(g.t().buffer().cols(), maxCols);
}

// While the alternate screen is showing, a resize leaves the normal buffer at its old 20 columns;
// it is brought to 30 x 8 when the program returns to it.
TEST(TerminalResize, NormalScreenCatchesUpWhenItReturns) {
    Fixture f(sized(20, 5));
    f.feed("\x1b[?1049h");
    f.t().resize(30, 8);
    EXPECT_EQ(f.t().altBuffer().cols(), 30);
    EXPECT_EQ(f.t().normalBuffer().cols(), 20);
    f.feed("\x1b[?1049l");
    EXPECT_EQ(f.t().normalBuffer().cols(), 30);
    EXPECT_EQ(f.t().normalBuffer().rows(), 8);
    EXPECT_EQ(f.t().normalBuffer().tabStops().size(), 30u);
    // Column 24 lies beyond the old width, so a stop there means the regular tab stops were
    // extended into the new columns.
    EXPECT_TRUE(f.t().normalBuffer().tabStops()[24]);
}

// A cell with a zero side is ignored and leaves the geometry unset. A usable one is stored with
// the current 5 rows and 20 columns.
TEST(TerminalResize, PixelGeometryIgnoresEmptyCells) {
    Fixture f;
    f.t().updatePixelGeometry(0, 10);
    EXPECT_FALSE(f.t().pixelGeometry().has_value());
    f.t().updatePixelGeometry(8, 16);
    EXPECT_EQ(f.t().pixelGeometry(), (TerminalPixelGeometry{5, 20, 8, 16}));
}

// The size passed here equals the current one, so synchronized output must end even when the
// resize has nothing else to do.
TEST(TerminalResize, ResizingEndsSynchronizedOutput) {
    Fixture f;
    f.t().terminalLock().withLock([&] { f.t().beginSynchronizedOutput(); });
    f.t().resize(20, 5);
    EXPECT_FALSE(f.t().synchronizedOutputActive());
    EXPECT_THAT(f.host->synchronizedOutput, ElementsAre(true, false));
}

// No value means no history, and it is stored in the options as 0.
TEST(TerminalScrollback, ChangesAndClearsTheNormalBuffer) {
    Fixture f;
    f.t().changeScrollback(std::nullopt);
    EXPECT_EQ(f.t().options().scrollback, 0);
    f.t().changeScrollback(100);
    EXPECT_EQ(f.t().options().scrollback, 100);
    EXPECT_EQ(f.t().normalBuffer().scrollback(), 100);
}

// Columns run from 0 to 19 and rows from 0 to 4 here. An unwritten cell inside that range reads as
// a space, while a position outside it gives no value or a null line, so callers can tell the two
// apart.
TEST(TerminalScreenAccess, OutOfRangeCellsAndLinesAreNone) {
    Fixture f(sized(20, 5));
    f.feed("x");
    EXPECT_EQ(f.t().getCharacter(0, 0), U"x");
    EXPECT_EQ(f.t().getText(0, 0), "x");
    EXPECT_EQ(f.t().getCharacter(1, 0), U" ");
    EXPECT_EQ(f.t().getCharacter(20, 0), std::nullopt);
    EXPECT_EQ(f.t().getCharacter(0, -1), std::nullopt);
    EXPECT_EQ(f.t().getLine(5), nullptr);
    EXPECT_NE(f.t().getScrollInvariantLine(4), nullptr);
    EXPECT_EQ(f.t().getScrollInvariantLine(5), nullptr);
    EXPECT_EQ(f.t().getScrollInvariantLine(-1), nullptr);
}

// The terminal keeps two ranges: one in screen rows, held to 0 to 4, and one in buffer lines,
// which adds the display offset. updateRange can widen them, while updateFullScreen starts them
// anew.
TEST(TerminalScreenAccess, UpdateRangesWidenAndFullScreenReplaces) {
    Fixture f(sized(20, 5));
    f.t().updateFullScreen();
    EXPECT_EQ(f.t().refreshEnd(), 4);
    f.t().buffer().setYDisp(10);
    f.t().updateRange(-3, false);
    EXPECT_EQ(f.t().scrollInvariantRefreshStart(), 0);
    EXPECT_EQ(f.t().refreshStart(), 0);
    f.t().updateFullScreen();
    EXPECT_EQ(f.t().scrollInvariantRefreshStart(), 10);
    EXPECT_EQ(f.t().scrollInvariantRefreshEnd(), 14);
    f.t().updateRange(-3, false);
    EXPECT_EQ(f.t().scrollInvariantRefreshStart(), 7);
    EXPECT_EQ(f.t().refreshStart(), 0);
    // Row 40 is past the screen, and neither end may grow beyond the last row: 4 on the screen, 10
    // + 4 = 14 in buffer lines.
    f.t().updateRange(40, true);
    EXPECT_EQ(f.t().refreshEnd(), 4);
    EXPECT_EQ(f.t().scrollInvariantRefreshEnd(), 14);
}

// Handlers may feed the terminal again from inside a parse. Notices raised at an inner level are
// held back until the outermost feed ends and are then merged: two rounds through both handlers
// give one scroll notice and one watchdog update.
TEST(TerminalParse, ScrollNoticeAndWatchdogComeOnceAtTheOutermostEnd) {
    auto host = std::make_shared<RecordingHost>();
    int scrolls = 0;
    std::vector<std::pair<bool, uint64_t>> watchdog;
    auto t = std::make_shared<ViewTerminal>(
        host, sized(20, 5), [&] { ++scrolls; }, [&](bool a, uint64_t g) { watchdog.emplace_back(a, g); });
    int nestedSeen = -1;
    // Captures the terminal pointer by reference; a copy stored in the terminal's own handler
    // would keep the terminal alive for good.
    t->registerOscHandler(1000, [&](std::span<const uint8_t>) {
        TerminalTestAccess::setPendingScrollNotification(*t);
        t->feed(std::string_view("\x1b]1001;x\x07"));
    });
    t->registerOscHandler(1001, [&](std::span<const uint8_t>) {
        TerminalTestAccess::setPendingScrollNotification(*t);
        t->beginSynchronizedOutput();
        // Records the scroll count seen inside the inner handler, which must still be 0 because
        // the outer parse is running.
        nestedSeen = scrolls;
    });
    t->terminalLock().withLock([&] { t->feed(std::string_view("\x1b]1000;\x07\x1b]1000;\x07")); });
    EXPECT_EQ(nestedSeen, 0);
    // Two OSC 1000 sequences each lead to a begin, so the generation has reached 2.
    EXPECT_EQ(scrolls, 1);
    // The watchdog update follows the scroll notice, with the latest begin's generation.
    EXPECT_THAT(watchdog, ElementsAre(std::make_pair(true, uint64_t(2))));
    EXPECT_EQ(t->parseDepth(), 0);
}

// Begins synchronized output and does not end it, leaving that to the watchdog with its timeout of
// 10 milliseconds.
TEST(TerminalParse, PlainTerminalWatchdogEndsForgottenSynchronizedOutput) {
    Fixture f;
    f.t().setSynchronizedOutputTimeoutSeconds(0.01);
    f.t().terminalLock().withLock([&] { f.t().beginSynchronizedOutput(); });
    EXPECT_EQ(f.t().synchronizedOutputWatchdogCounters().armed, 1);
    bool ended = false;
    // Polls for up to 500 * 10 ms = 5 seconds and stops as soon as the output has ended. The sleep
    // happens outside the lock, so the watchdog gets its chance to take it.
    for (int i = 0; i < 500 && !ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ended = f.t().terminalLock().withLock([&] { return !f.t().synchronizedOutputActive(); });
    }
    EXPECT_TRUE(ended);
    f.t().terminalLock().withLock([&] { EXPECT_EQ(f.t().synchronizedOutputWatchdogCounters().fired, 1); });
}

// A second begin restarts the watchdog but is no new start for the host, so the host sees one true
// and one false. The counters tell the first arming, the restart and the cancellation by the end
// call apart.
TEST(TerminalParse, ABeginWhileActiveRearmsWithoutTellingTheHostAgain) {
    Fixture f;
    f.t().terminalLock().withLock([&] {
        f.t().beginSynchronizedOutput();
        f.t().beginSynchronizedOutput();
        f.t().endSynchronizedOutput();
    });
    const auto& c = f.t().synchronizedOutputWatchdogCounters();
    EXPECT_EQ(c.armed, 1);
    EXPECT_EQ(c.rearmed, 1);
    EXPECT_EQ(c.cancelled, 1);
    EXPECT_THAT(f.host->synchronizedOutput, ElementsAre(true, false));
    // A stale generation does nothing.
    f.t().terminalLock().withLock([&] {
        f.t().beginSynchronizedOutput();
        // Generation 1 belongs to the very first begin. A timeout that arrives late with an old
        // number must not end the output that is running now.
        f.t().synchronizedOutputWatchdogFired(1);
        EXPECT_TRUE(f.t().synchronizedOutputActive());
        f.t().endSynchronizedOutput();
    });
}

// The host's default handler assigns the colour back to the terminal, so one recorded call also
// shows that this does not notify it again. With the xterm strategy the palette does not depend on
// the default colours and stays as it is; with base16Lab a new background rebuilds it and sends
// one colour notice.
TEST(TerminalColors, DefaultColourChangesNotifyOnceAndRebuildOnlyForDerivedPalettes) {
    struct Case {
        Ansi256PaletteStrategy strategy;
        size_t expectedColorChanges;
    };
    for (const Case c : {Case{Ansi256PaletteStrategy::xterm, 0}, Case{Ansi256PaletteStrategy::base16Lab, 1}}) {
        TerminalOptions o;
        o.ansi256PaletteStrategy = c.strategy;
        Fixture f(o);
        const auto before = f.t().ansiColors();
        const Color blue = Color::fromRed8(0, 0, 200);
        f.t().setBackgroundColor(blue);
        EXPECT_EQ(f.t().backgroundColor(), blue);
        EXPECT_EQ(f.host->backgroundCalls.size(), 1u);
        EXPECT_EQ(f.host->colorChanges.size(), c.expectedColorChanges);
        EXPECT_EQ(f.t().ansiColors() != before, c.expectedColorChanges == 1);

        f.t().setForegroundColor(blue);
        EXPECT_EQ(f.host->foregroundCalls.size(), 1u);
        EXPECT_EQ(f.t().foregroundColor(), blue);
    }
}

// Installing takes 16 colours and fills the palette up to 256; a list of 8 is ignored. It also
// becomes the default palette, and the host is not told. Lookups outside 0 to 255 give no value.
TEST(TerminalColors, PaletteInstallAndStrategy) {
    Fixture f;
    const auto before = f.t().ansiColors();
    f.t().installPalette(std::vector<Color>(8, Color::fromRed8(1, 2, 3)));
    EXPECT_EQ(f.t().ansiColors(), before);
    f.t().installPalette(std::vector<Color>(16, Color::fromRed8(1, 2, 3)));
    EXPECT_NE(f.t().ansiColors(), before);
    EXPECT_EQ(f.t().ansiColors().size(), 256u);
    EXPECT_EQ(f.t().defaultAnsiColors(), f.t().ansiColors());
    EXPECT_TRUE(f.host->colorChanges.empty());
    EXPECT_EQ(f.t().paletteColor(256), std::nullopt);
    EXPECT_EQ(f.t().paletteColor(-1), std::nullopt);
    EXPECT_EQ(f.t().paletteColor(0), Color::fromRed8(1, 2, 3));

    // A changed entry survives setting the same strategy and is lost to a different one.
    const Color marked = Color::fromRed8(9, 9, 9);
    TerminalTestAccess::setAnsiColor(f.t(), 1, marked);
    // Setting the strategy already in use must not rebuild the palette, or the marked colour would
    // be lost.
    f.t().setAnsi256PaletteStrategy(f.t().ansi256PaletteStrategy());
    EXPECT_EQ(f.t().paletteColor(1), marked);
    f.t().setAnsi256PaletteStrategy(Ansi256PaletteStrategy::xterm);
    EXPECT_NE(f.t().paletteColor(1), marked);
    EXPECT_EQ(f.t().options().ansi256PaletteStrategy, Ansi256PaletteStrategy::xterm);
    EXPECT_THAT(f.host->colorChanges, ElementsAre(std::nullopt));
}

TEST(TerminalColors, CursorColourIsStoredAndReset) {
    Fixture f;
    f.t().setCursorColor(Color::fromRed8(1, 1, 1));
    EXPECT_EQ(f.t().cursorColor(), Color::fromRed8(1, 1, 1));
    f.t().setCursorColor(std::nullopt);
    EXPECT_EQ(f.t().cursorColor(), std::nullopt);
}

// Passes in its own variable lookup and locale check, so the table does not depend on the machine.
// LANG comes from the environment if it is there, otherwise en_US.UTF-8 if that locale is
// installed, otherwise C.UTF-8.
TEST(TerminalEnvironment, DefaultChildEnvironment) {
    struct Case {
        std::string name;
        std::unordered_map<std::string, std::string> env;
        bool enUsInstalled;
        std::optional<std::string> termName;
        bool trueColor;
        std::vector<std::string> expected;
    };
    // In the third case the input map has no order, yet USER, LC_CTYPE and HOME must come out in
    // this fixed order after the generated entries. LC_TYPE is not passed on.
    const std::vector<Case> cases = {
        {"bare", {}, true, std::nullopt, false, {"TERM=xterm-256color", "LANG=en_US.UTF-8"}},
        {"no en_US locale", {}, false, "vt100", true, {"TERM=vt100", "COLORTERM=truecolor", "LANG=C.UTF-8"}},
        {"keeps LANG and copies the rest in order",
         {{"LANG", "de_DE.UTF-8"}, {"HOME", "/h"}, {"LC_CTYPE", "C.UTF-8"}, {"USER", "u"}, {"LC_TYPE", "x"}},
         true,
         std::nullopt,
         true,
         {"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=de_DE.UTF-8", "USER=u", "LC_CTYPE=C.UTF-8",
          "HOME=/h"}},
    };
    for (const auto& c : cases) {
        auto getenv = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        auto installed = [&](const char* locale) { return c.enUsInstalled && std::string(locale) == "en_US.UTF-8"; };
        EXPECT_EQ(Terminal::getEnvironmentVariables(c.termName, c.trueColor, getenv, installed), c.expected)
            << c.name;
    }
    // The real environment: TERM first, one LANG entry.
    const auto real = Terminal::getEnvironmentVariables(std::nullopt, true);
    ASSERT_GE(real.size(), 3u);
    EXPECT_EQ(real[0], "TERM=xterm-256color");
    // A search that may match just at position 0 works as a starts-with test.
    EXPECT_EQ(real[2].rfind("LANG=", 0), 0u);
}

// Without overrides, clipboard reads give nothing and the process counts as trusted. A paste event
// is passed on through send and reports success.
TEST(TerminalDelegateDefaults, ASendOnlyHostGetsTheDocumentedDefaults) {
    auto host = std::make_shared<SendKeepingHost>();
    auto t = std::make_shared<Terminal>(host, sized(20, 5));
    TerminalDelegate& d = *host;
    EXPECT_TRUE(d.isProcessTrusted(*t));
    EXPECT_EQ(d.cellSizeInPixels(*t), std::nullopt);
    EXPECT_EQ(d.clipboardRead(*t), std::nullopt);
    EXPECT_FALSE(d.clipboardReadRequest(*t, "c"));
    EXPECT_EQ(d.kittyClipboardCapabilities(*t), KittyClipboardCapabilities::none);
    EXPECT_EQ(d.getColors(*t), (TerminalDelegate::Colors{t->foregroundColor(), t->backgroundColor()}));
    const uint8_t event[] = {'e', 'v'};
    EXPECT_TRUE(d.kittyClipboardSendPasteEvent(*t, event));
    EXPECT_THAT(host->sent, ElementsAre("ev"));
    bool completed = false;
    // Returning false means the request was not taken, and the completion callback must then stay
    // uncalled.
    EXPECT_FALSE(d.kittyClipboardRead(*t, KittyClipboardLocation::standard, "text/plain",
                                      [&](KittyClipboardReadResult) { completed = true; }));
    EXPECT_FALSE(completed);
    // The colour defaults assign to the terminal itself.
    d.setForegroundColor(*t, Color::fromRed8(5, 5, 5));
    EXPECT_EQ(t->foregroundColor(), Color::fromRed8(5, 5, 5));
    d.setCursorColor(*t, Color::fromRed8(6, 6, 6));
    EXPECT_EQ(t->cursorColor(), Color::fromRed8(6, 6, 6));
}

// The terminal has to cope with its host being destroyed first. The fed bytes ring the bell,
// print, switch screens and set a title, and the terminal's own state must still follow them.
TEST(TerminalDelegateDefaults, AGoneHostReceivesNothingAndTheTerminalKeepsWorking) {
    auto host = std::make_shared<SendKeepingHost>();
    auto t = std::make_shared<Terminal>(host, sized(20, 5));
    host.reset();
    t->setTerminalFocus(true);
    // The literal is split after BEL because a and b are hex digits.
    t->terminalLock().withLock([&] { t->feed(std::string_view("\x07" "ab\x1b[?1049h\x1b]0;x\x07")); });
    EXPECT_TRUE(t->isCurrentBufferAlternate());
    EXPECT_EQ(t->terminalTitle(), "x");
}

// Covers three independent switches. Focus reports go out just while focus reporting is on, repeat
// for the same state, and follow the eight-bit choice, so the last one starts with 9b.
TEST(TerminalProperties, FocusMouseModeAndHyperlinkSwitches) {
    Fixture f;
    f.t().setTerminalFocus(false);
    EXPECT_TRUE(f.host->sent.empty());
    TerminalTestAccess::setSendFocus(f.t(), true);
    f.t().setTerminalFocus(true);
    f.t().setTerminalFocus(true);
    f.feed("\x1b G");
    f.t().setTerminalFocus(false);
    EXPECT_THAT(f.host->sent, ElementsAre("\x1b[I", "\x1b[I", "\x9bO"));

    const int before = f.host->mouseModeChanges;
    f.t().setMouseMode(MouseMode::off);
    EXPECT_EQ(f.host->mouseModeChanges, before + 1);

    TerminalTestAccess::setActiveHyperlink(f.t(), ActiveHyperlinks::Pending{"id;https://x"});
    // Marks row 2 alone. Allowing hyperlinks must leave the start at 2, while turning them off
    // drops the active link and widens the refresh up to row 0.
    f.t().updateRange(2, false);
    f.t().setEnableOsc8Hyperlinks(true);
    EXPECT_EQ(f.t().refreshStart(), 2);
    EXPECT_TRUE(f.t().activeHyperlink().has_value());
    f.t().setEnableOsc8Hyperlinks(false);
    EXPECT_FALSE(f.t().activeHyperlink().has_value());
    EXPECT_EQ(f.t().refreshStart(), 0);
    EXPECT_FALSE(f.t().options().enableOsc8Hyperlinks);
}

// Insert mode and character protection both block bulk insertion. Ending one while the other is
// still on must not lift the block, and the settings have to reach both buffers, not just the
// active one.
TEST(TerminalProperties, InsertModeAndProtectionBlockTheBulkPathTogether) {
    Fixture f;
    f.t().setInsertMode(true);
    f.t().setCharacterProtection(true);
    f.t().setInsertMode(false);
    for (Buffer* b : {&f.t().normalBuffer(), &f.t().altBuffer()}) {
        EXPECT_FALSE(b->insertMode());
        EXPECT_TRUE(b->bulkInsertBlocked());
    }
    f.t().setCharacterProtection(false);
    EXPECT_FALSE(f.t().normalBuffer().bulkInsertBlocked());
}

TEST(TerminalProperties, PressureNeedsTheLock) {
    Fixture f;
    // The death check runs the statement in a child process, so the abort does not touch this
    // test's terminal.
    EXPECT_DEATH(f.t().updatePressure(1, 0.5), "terminal lock");
    f.t().terminalLock().withLock([&] { EXPECT_EQ(f.t().updatePressure(2, 0.5), std::nullopt); });
}

// A service registers itself when built and leaves when destroyed. Registering it twice does not
// duplicate it, and the active count drops with the destruction of an active service, so both
// numbers are back to nothing after the block.
TEST(TerminalSelections, RegistrationCountsActiveServices) {
    Fixture f;
    {
        SelectionService a(f.terminal, false);
        SelectionService b(f.terminal, false);
        EXPECT_EQ(f.t().selections().size(), 2u);
        a.setActive(true);
        EXPECT_EQ(f.t().activeSelectionCount(), 1);
        EXPECT_EQ(f.host->selectionChanges, 1);
        f.t().registerSelection(a);
        EXPECT_EQ(f.t().selections().size(), 2u);
        // Registering under the lock must not take it again.
        f.t().terminalLock().withLock([&] { f.t().unregisterSelection(b); });
        EXPECT_EQ(f.t().selections().size(), 1u);
    }
    EXPECT_TRUE(f.t().selections().empty());
    EXPECT_EQ(f.t().activeSelectionCount(), 0);
}

// On a single row the end columns count as selected: 5 to 9 is untouched by a scroll starting at
// column 10 but cleared by one starting at 9, whichever end was set first. A selection from row 3
// to row 6 is cleared by a scroll of row 5 even at columns 30 to 40, far from its end columns.
// Rows 7 to 9 miss it entirely.
TEST(TerminalSelections, ColumnRestrictedScrollClearsOnlySelectionsItTouches) {
    struct Case {
        Position start, end;
        int64_t top, bottom, left, right;
        bool cleared;
    };
    const Case cases[] = {
        {{5, 2}, {9, 2}, 2, 2, 10, 20, false},
        {{5, 2}, {9, 2}, 2, 2, 9, 20, true},
        {{9, 2}, {5, 2}, 2, 2, 9, 20, true},
        {{0, 3}, {4, 6}, 5, 5, 30, 40, true},
        {{0, 3}, {4, 6}, 7, 9, 0, 40, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        SelectionService s(f.terminal, false);
        s.setStart(c.start);
        s.setEnd(c.end);
        // Block shape, word mode and a pivot are set to values that differ from the cleared state,
        // so the checks below can tell that clearing resets them too.
        s.setIsBlock(true);
        s.setSelectionMode(SelectionService::SelectionMode::word);
        s.setActive(true);
        s.setPivot(c.start);
        f.t().selectionsInvalidateForColumnRestrictedScroll(c.top, c.bottom, c.left, c.right);
        EXPECT_EQ(s.active(), !c.cleared);
        EXPECT_EQ(f.t().activeSelectionCount(), c.cleared ? 0 : 1);
        if (c.cleared) {
            EXPECT_FALSE(s.isBlock());
            EXPECT_EQ(s.selectionMode(), SelectionService::SelectionMode::character);
            EXPECT_FALSE(s.pivot().has_value());
        }
    }
}

} // namespace
} // namespace pallux
