/*
 * Feeds escape sequences to a live Terminal and checks what mode changes leave behind: the replies
 * sent to the program, the state of the terminal and its buffers, and the notices the host gets.
 * ModeFixture pairs the terminal with a host that records replies in order and counts callbacks,
 * so a test feeds input and then reads both sides. Table tests build a new fixture for each case,
 * because modes, saved values and counters would otherwise carry over. The clipboard test builds
 * its own host and terminal, since it needs a policy, the kitty extensions and a host whose
 * answers change.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/emulation/Terminal.h"
#include "engine/kitty/KittyClipboardProtocol.h"
#include "engine/kitty/KittyExtensions.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TerminalTestAccess.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;

// A host that counts the notices mode changes send.
struct ModeHost : test_support::SendRecorder {
    // Counting starts before the terminal is constructed, so a test either expects a total that
    // includes construction or subtracts a value taken beforehand.
    int showCursorCalls = 0;
    int hideCursorCalls = 0;
    int mouseModeCalls = 0;
    int sizeChangedCalls = 0;
    int bufferActivatedCalls = 0;
    // Values are kept in order rather than counted, so {true, false} proves one begin followed by
    // one end.
    std::vector<bool> synchronizedOutput;
    void showCursor(Terminal&) override { ++showCursorCalls; }
    void hideCursor(Terminal&) override { ++hideCursorCalls; }
    void mouseModeChanged(Terminal&) override { ++mouseModeCalls; }
    void sizeChanged(Terminal&) override { ++sizeChangedCalls; }
    void bufferActivated(Terminal&) override { ++bufferActivatedCalls; }
    void synchronizedOutputChanged(Terminal&, bool active) override { synchronizedOutput.push_back(active); }
};

// The host is declared first because members are initialised in declaration order and the
// terminal's initialiser uses it.
struct ModeFixture {
    std::shared_ptr<ModeHost> host = std::make_shared<ModeHost>();
    std::shared_ptr<Terminal> terminal;

    // Several expectations rest on this size: 20 columns when a column change is refused, and a
    // bottom margin of 4 after a soft reset.
    explicit ModeFixture(TerminalOptions options = optionsOfSize(20, 5))
        : terminal(std::make_shared<Terminal>(host, std::move(options))) {}

    Terminal& t() { return *terminal; }
    Buffer& b() { return terminal->buffer(); }
    // State can also change without input, as when a synchronized output timeout fires, so parsing
    // runs under the terminal lock.
    void feed(std::string_view s) { terminal->terminalLock().withLock([&] { terminal->feed(s); }); }
    // The blank tail is left out: a 20-column row holding hello compares equal to "hello", and a
    // cleared row to "".
    std::string row(int64_t r) {
        return test_support::TerminalFixture::shown(terminal->getLine(r)->translateToString(true));
    }
    // The placeholder makes a missing answer show up as a readable mismatch; calling back() on an
    // empty vector would be undefined.
    std::string lastReply() { return host->sent.empty() ? "<none>" : host->sent.back(); }
};

// The input ends with the query, and the reply is the full text of the last send.
struct ReplyCase {
    const char* name;
    std::string input;
    std::string reply;
};

TEST(TerminalModesReport, AnswersModeQueries) {
    // The number after the semicolon is the state: 0 not recognised, 1 set, 2 reset, 3 permanently
    // set, 4 permanently reset. Asking for 1000 while 1002 is on gives 2, since the terminal holds
    // a single mouse mode. The last case first selects 8-bit controls, so its reply opens with the
    // one byte 0x9b instead of ESC and a bracket.
    const ReplyCase cases[] = {
        {"cursor shown", "\x1b[?25$p", "\x1b[?25;1$y"},
        {"cursor hidden", "\x1b[?25l\x1b[?25$p", "\x1b[?25;2$y"},
        {"1049 not recognised", "\x1b[?1049h\x1b[?1049$p", "\x1b[?1049;0$y"},
        {"2027 permanently set", "\x1b[?2027$p", "\x1b[?2027;3$y"},
        {"60 permanently reset", "\x1b[?60$p", "\x1b[?60;4$y"},
        {"reported-only set", "\x1b[?18h\x1b[?18$p", "\x1b[?18;1$y"},
        {"reported-only reset", "\x1b[?18h\x1b[?18l\x1b[?18$p", "\x1b[?18;2$y"},
        {"47 on the alternate screen", "\x1b[?47h\x1b[?47$p", "\x1b[?47;1$y"},
        {"mouse mode asked", "\x1b[?1002h\x1b[?1002$p", "\x1b[?1002;1$y"},
        {"other mouse mode", "\x1b[?1002h\x1b[?1000$p", "\x1b[?1000;2$y"},
        {"bracketed paste", "\x1b[?2004h\x1b[?2004$p", "\x1b[?2004;1$y"},
        {"synchronized output", "\x1b[?2026h\x1b[?2026$p", "\x1b[?2026;1$y"},
        {"wraparound from the table", "\x1b[?7l\x1b[?7$p", "\x1b[?7;2$y"},
        {"clipboard paste events without a policy", "\x1b[?5522h\x1b[?5522$p", "\x1b[?5522;0$y"},
        {"insert mode", "\x1b[4h\x1b[4$p", "\x1b[4;1$y"},
        {"ANSI 3 reset", "\x1b[3$p", "\x1b[3;2$y"},
        {"ANSI 21 unknown", "\x1b[21$p", "\x1b[21;0$y"},
        {"ANSI 1 permanently reset", "\x1b[1$p", "\x1b[1;4$y"},
        {"BDSM explicit", "\x1b[8l\x1b[8$p", "\x1b[8;2$y"},
        {"8-bit introducer", "\x1b[64;2\"p\x1b[?25$p", "\x9b?25;1$y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModeFixture f;
        f.feed(c.input);
        EXPECT_EQ(f.lastReply(), c.reply);
    }
}

TEST(TerminalModesReport, SilentBelowVt300) {
    const char* queries[] = {"\x1b[?1$p", "\x1b[?25$p", "\x1b[4$p"};
    for (const char* q : queries) {
        SCOPED_TRACE(q);
        ModeFixture f;
        // Level 62 lies below the level at which mode queries are answered.
        f.feed("\x1b[62\"p");
        f.feed(q);
        // This also shows that the level change itself sends nothing.
        EXPECT_TRUE(f.host->sent.empty());
        // DECSTR brings the level back, and with it the answers.
        f.feed("\x1b[!p");
        f.feed(q);
        // Exactly one reply: the second query is answered, and the first is not answered late.
        EXPECT_EQ(f.host->sent.size(), 1u);
    }
}

// The mode is read straight from the terminal, so a case does not depend on the query replies.
struct SaveCase {
    const char* name;
    std::string input;
    int64_t mode;
    uint8_t expected;
};

TEST(TerminalModesSaveRestore, RestoresSavedOrDefaultValue) {
    // A final s saves and a final r restores. With nothing saved, restoring gives the default,
    // which is 0 for 2004 but 1 for 7. That is why "saved off stays off" uses mode 7: a saved 0
    // mistaken for "nothing saved" would come back as 1. In the last case 67 stands second in the
    // save and first in the restore.
    const SaveCase cases[] = {
        {"bracketed paste round trip", "\x1b[?2004h\x1b[?2004s\x1b[?2004l\x1b[?2004r", 2004, 1},
        {"bracketed paste nothing saved", "\x1b[?2004h\x1b[?2004r", 2004, 0},
        {"wraparound round trip", "\x1b[?7s\x1b[?7l\x1b[?7r", 7, 1},
        {"wraparound nothing saved", "\x1b[?7l\x1b[?7r", 7, 1},
        {"saved off stays off", "\x1b[?7l\x1b[?7s\x1b[?7h\x1b[?7r", 7, 0},
        {"reported-only", "\x1b[?42h\x1b[?42s\x1b[?42l\x1b[?42r", 42, 1},
        {"several in one sequence", "\x1b[?2004;67h\x1b[?2004;67s\x1b[?2004;67l\x1b[?67;2004r", 67, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModeFixture f;
        f.feed(c.input);
        EXPECT_EQ(TerminalTestAccess::readDECPrivateMode(f.t(), c.mode), c.expected);
    }
}

TEST(TerminalModesSaveRestore, SkipsModesWithoutState) {
    ModeFixture f;
    // 2027 and 60 have permanent values and 1 is not stored either. 2004 comes last, so a skipped
    // mode must not end the sequence early.
    f.feed("\x1b[?2027;60;1;2004s");
    EXPECT_EQ(f.t().savedPrivateModes().size(), 1u);
    EXPECT_TRUE(f.t().savedPrivateModes().contains(2004));
}

// A repeated begin extends the running update instead of nesting: it raises the generation and
// rearms the watchdog without a new notice, and one end is enough to finish it.
TEST(TerminalModesSynchronizedOutput, BeginsOnceAndEndsOnce) {
    ModeFixture f;
    f.feed("\x1b[?2026h");
    const uint64_t first = f.t().synchronizedOutputGeneration();
    f.feed("\x1b[?2026h");
    EXPECT_GT(f.t().synchronizedOutputGeneration(), first);
    EXPECT_EQ(f.t().synchronizedOutputWatchdogCounters().rearmed, 1);
    // The second end finds nothing active, so it must add neither a notice nor a cancellation.
    f.feed("\x1b[?2026l\x1b[?2026l");
    EXPECT_EQ(f.host->synchronizedOutput, (std::vector<bool>{true, false}));
    EXPECT_EQ(f.t().synchronizedOutputWatchdogCounters().cancelled, 1);
}

TEST(TerminalModesSynchronizedOutput, UnterminatedBeginEndsByItself) {
    ModeFixture f;
    // Set before the begin, so that the watchdog is armed with the short timeout and the test need
    // not wait for the default one.
    f.t().setSynchronizedOutputTimeoutSeconds(0.01);
    f.feed("\x1b[?2026h");
    // The flag is cleared with no input from this thread, so each poll takes the lock.
    auto ended = [&] {
        return f.t().terminalLock().withLock([&] { return !f.t().synchronizedOutputActive(); });
    };
    // Polling up to a generous deadline keeps the usual run short and lets a slow machine pass. If
    // the deadline is reached, the loop ends and the checks below fail rather than the test
    // hanging.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // One lock spans the three reads, so the flag, the counter and the notices belong to the same
    // moment.
    f.t().terminalLock().withLock([&] {
        EXPECT_FALSE(f.t().synchronizedOutputActive());
        EXPECT_EQ(f.t().synchronizedOutputWatchdogCounters().fired, 1);
        EXPECT_EQ(f.host->synchronizedOutput, (std::vector<bool>{true, false}));
    });
}

// The flag `cleared` says whether the two rows written beforehand end up blank.
struct ColumnCase {
    const char* name;
    std::string input;
    int64_t cols;
    bool cleared;
};

TEST(TerminalModesColumnMode, ResizesAndClearsWhenAllowed) {
    // Mode 3 has an effect only after mode 40 allows it; setting it gives 132 columns and
    // resetting it gives 80, even from a width of 20. Mode 95 keeps the text through the change,
    // but at level 64 it is ignored, so the same request clears.
    const ColumnCase cases[] = {
        {"not allowed", "\x1b[?3h", 20, false},
        {"allowed", "\x1b[?40h\x1b[?3h", 132, true},
        {"allowed, back to 80", "\x1b[?40h\x1b[?3l", 80, true},
        {"no clear asked", "\x1b[?40h\x1b[?95h\x1b[?3h", 132, false},
        {"no clear ignored below vt500", "\x1b[64\"p\x1b[?40h\x1b[?95h\x1b[?3h", 132, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModeFixture f;
        f.feed("hello\r\nworld");
        f.feed(c.input);
        EXPECT_EQ(f.t().cols(), c.cols);
        // The line at yBase is the top of the screen. Its cell count is checked as well, since the
        // column number could change without the lines being resized.
        EXPECT_EQ(f.b().lines()[f.b().yBase()]->count(), c.cols);
        EXPECT_EQ(f.row(0), c.cleared ? "" : "hello");
        EXPECT_EQ(f.row(1), c.cleared ? "" : "world");
        const bool changed = c.cols != 20;
        EXPECT_EQ(f.host->sizeChangedCalls, changed ? 1 : 0);
        // A refused change leaves the cursor after "world", so the home position is expected only
        // after a real one. The right margin is zero-based and inclusive: 131 for 132 columns.
        if (changed) {
            EXPECT_EQ(f.b().x(), 0);
            EXPECT_EQ(f.b().y(), 0);
            EXPECT_EQ(f.b().marginRight(), c.cols - 1);
        }
    }
}

TEST(TerminalModesSoftReset, KeepsScreenAndStopsInserting) {
    ModeFixture f;
    // The carriage return puts the cursor on the "a", where inserting and overwriting give
    // different rows.
    f.feed("abcdef\r\x1b[4h\x1b[!p");
    EXPECT_EQ(f.row(0), "abcdef");
    // The terminal and both buffers each report insert mode, so the reset has to reach all three.
    EXPECT_FALSE(f.t().insertMode());
    EXPECT_FALSE(f.t().normalBuffer().insertMode());
    EXPECT_FALSE(f.t().altBuffer().insertMode());
    f.feed("XY");
    // Overwriting replaces "ab"; with insert mode still on, the row would read "XYabcdef".
    EXPECT_EQ(f.row(0), "XYcdef");
}

TEST(TerminalModesSoftReset, ResetsItsSubsetOnly) {
    ModeFixture f;
    // Each setting is moved away from its default first, so that a kept value and a reset value
    // can be told apart.
    f.feed("\x1b[?1049h\x1b[?1000h\x1b[?2004h\x1b[?6h\x1b[?25l\x1b[?7l\x1b[2;4r\x1b[31m\x1b[?1243s");
    // Stored directly, so the entry exists whatever a save sequence would do with this mode.
    f.t().terminalLock().withLock([&] { TerminalTestAccess::savePrivateMode(f.t(), 2500, true); });
    const int shownBefore = f.host->showCursorCalls;
    f.feed("\x1b[!p");
    // The screen choice, mouse mode and bracketed paste survive the reset; the settings checked
    // after them go back to their defaults.
    EXPECT_TRUE(f.t().isCurrentBufferAlternate());
    EXPECT_EQ(f.t().mouseMode(), MouseMode::vt200);
    EXPECT_TRUE(f.t().bracketedPasteMode());
    EXPECT_FALSE(f.t().originMode());
    EXPECT_FALSE(f.t().cursorHidden());
    EXPECT_TRUE(f.t().wraparound());
    EXPECT_EQ(f.b().scrollTop(), 0);
    // The last of five rows, counted from zero, replaces the bottom margin set by the 2;4 region.
    EXPECT_EQ(f.b().scrollBottom(), 4);
    EXPECT_EQ(f.t().currentAttribute(), Attribute());
    // The cursor was hidden, so showing it again sends one notice.
    EXPECT_EQ(f.host->showCursorCalls, shownBefore + 1);
    EXPECT_FALSE(f.t().savedPrivateModes().contains(1243));
    EXPECT_FALSE(f.t().savedPrivateModes().contains(2500));
}

struct MouseCase {
    std::string input;
    MouseMode mode;
    int notices;
};

TEST(TerminalModesMouse, EveryModeChangeTellsTheHost) {
    // Resetting 1000 while 1003 is on still turns reporting off, so that case counts two notices.
    // Setting 1000 twice in one sequence also counts two, although the second leaves the mode as
    // it was.
    const MouseCase cases[] = {
        {"\x1b[?9h", MouseMode::x10, 1},
        {"\x1b[?1000h", MouseMode::vt200, 1},
        {"\x1b[?1002h", MouseMode::buttonEventTracking, 1},
        {"\x1b[?1003h", MouseMode::anyEvent, 1},
        {"\x1b[?1003h\x1b[?1000l", MouseMode::off, 2},
        {"\x1b[?1000;1000h", MouseMode::vt200, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ModeFixture f;
        const int before = f.host->mouseModeCalls;
        f.feed(c.input);
        EXPECT_EQ(f.t().mouseMode(), c.mode);
        EXPECT_EQ(f.host->mouseModeCalls - before, c.notices);
        // The encoding changes without a notice.
        f.feed("\x1b[?1006h");
        EXPECT_EQ(f.t().mouseProtocol(), MouseProtocolEncoding::sgr);
        EXPECT_EQ(f.host->mouseModeCalls - before, c.notices);
    }
}

TEST(TerminalModesBuffers, AlternateScreenSwitches) {
    ModeFixture f;
    // The sequence counts from one, so 2;3 is y 1 and x 2; leaving the alternate screen must bring
    // the cursor back there.
    f.feed("main\x1b[2;3H\x1b[?1049h");
    EXPECT_TRUE(f.t().isCurrentBufferAlternate());
    f.feed("\x1b[Halt\x1b[5;5H\x1b[?1049l");
    EXPECT_FALSE(f.t().isCurrentBufferAlternate());
    EXPECT_EQ(f.b().x(), 2);
    EXPECT_EQ(f.b().y(), 1);
    EXPECT_EQ(f.row(0), "main");
    // After a 1049 round trip the alternate screen is blank, while the 47 round trip below leaves
    // its text in place.
    EXPECT_EQ(test_support::TerminalFixture::shown(f.t().altBuffer().lines()[0]->translateToString(true)), "");
    f.feed("\x1b[?47h\x1b[Hkept\x1b[?47l");
    EXPECT_EQ(test_support::TerminalFixture::shown(f.t().altBuffer().lines()[0]->translateToString(true)), "kept");
    // Two entries and two exits.
    EXPECT_EQ(f.host->bufferActivatedCalls, 4);
}

TEST(TerminalModesDec, FixedSwitchCases) {
    ModeFixture f;
    f.feed("\x1b[?1h\x1b[?25l");
    // Hiding a hidden cursor changes nothing, so the host still has one notice, yet mode 1 in the
    // same sequence is reset.
    f.feed("\x1b[?1;25l");
    EXPECT_FALSE(f.t().applicationCursor());
    EXPECT_TRUE(f.t().cursorHidden());
    EXPECT_EQ(f.host->hideCursorCalls, 1);
    f.feed("\x1b[?25h\x1b[?25h");
    EXPECT_EQ(f.host->showCursorCalls, 1);

    // Margin mode is refused at level 62 and accepted at 64, where it also reaches the buffer that
    // is not shown.
    f.feed("\x1b[62\"p\x1b[?69h");
    EXPECT_FALSE(f.t().marginMode());
    f.feed("\x1b[64\"p\x1b[?69h");
    EXPECT_TRUE(f.t().marginMode());
    EXPECT_TRUE(f.t().altBuffer().marginMode());
}

TEST(TerminalModesBidi, SupportModeReachesBuffersAndParagraph) {
    ModeFixture f;
    // The cursor is at column 0, so the change applies to the current paragraph as well as to the
    // buffers' defaults.
    f.feed("\x1b[8l");
    EXPECT_FALSE(f.t().bidiSupportEnabled());
    EXPECT_EQ(f.t().altBuffer().defaultBidiState().supportMode, BidiSupportMode::explicit_);
    EXPECT_EQ(f.b().lines()[0]->bidiState().supportMode, BidiSupportMode::explicit_);
    f.feed("\x1b[?2500h");
    EXPECT_TRUE(f.t().normalBuffer().defaultBidiState().boxMirroring);
    EXPECT_TRUE(f.b().lines()[0]->bidiState().boxMirroring);
    // Setting box mirroring must leave the support mode chosen earlier untouched.
    EXPECT_EQ(f.b().lines()[0]->bidiState().supportMode, BidiSupportMode::explicit_);
    // Away from column 0 the paragraph keeps its state.
    f.feed("x\x1b[?2500l");
    EXPECT_TRUE(f.b().lines()[0]->bidiState().boxMirroring);
    // The terminal's own setting follows the sequence even though the paragraph does not.
    EXPECT_FALSE(f.t().bidiBoxMirroring());
}


// A host whose clipboard abilities change while the program runs.
class ClipboardHost : public test_support::SendRecorder {
public:
    KittyClipboardCapabilities capabilities = KittyClipboardCapabilities::none;
    int asked = 0;
    KittyClipboardCapabilities kittyClipboardCapabilities(Terminal&) override {
        ++asked;
        return capabilities;
    }
};

TEST(KittyClipboardMode, SetAndReportAskTheHostAgainAndAFullResetClearsTheProtocol) {
    auto host = std::make_shared<ClipboardHost>();
    TerminalOptions options = optionsOfSize(20, 5);
    // Without a policy, mode 5522 reports 0 even after being set, as the mode query table shows.
    options.kittyClipboardPolicy = KittyClipboardPolicy::read | KittyClipboardPolicy::write;
    auto t = std::make_shared<Terminal>(host, options);
    installKittyExtensions(*t);
    auto feed = [&](std::string_view s) { t->terminalLock().withLock([&] { t->feed(s); }); };
    const auto both = KittyClipboardCapabilities::standardRead | KittyClipboardCapabilities::standardWrite;

    host->capabilities = both;
    feed("\x1b[?5522h");
    ASSERT_NE(t->kittyClipboardProtocol(), nullptr);
    EXPECT_EQ(t->kittyClipboardProtocol()->lastCapabilities(), both);

    feed("\x1b[?5522$p");
    // The report reads what the host says now, not what it said when the mode was set; a change of
    // the host's access turned paste events off, so the program has to ask for them again.
    host->capabilities = KittyClipboardCapabilities::standardRead;
    feed("\x1b[?5522$p");
    host->capabilities = both;
    feed("\x1b[?5522$p");
    // The replies trace the host's access: 1 while set with both abilities, 0 with reading alone,
    // then 2 once both return, meaning supported but no longer on.
    EXPECT_EQ(host->sent, (std::vector<std::string>{"\x1b[?5522;1$y", "\x1b[?5522;0$y", "\x1b[?5522;2$y"}));

    const auto protocol = std::dynamic_pointer_cast<KittyClipboardProtocol>(t->kittyClipboardProtocol());
    ASSERT_NE(protocol, nullptr);
    const uint64_t serial = protocol->serial();
    // The literal is split because "c" is a hexadecimal digit and would otherwise be taken into
    // the \x escape.
    feed("\x1b" "c");
    EXPECT_EQ(t->kittyClipboardProtocol(), protocol) << "kept through the reset";
    // The reset keeps the same protocol object but moves its serial on by one, and paste events
    // are off afterwards.
    EXPECT_EQ(protocol->serial(), serial + 1);
    feed("\x1b[?5522$p");
    EXPECT_EQ(host->sent.back(), "\x1b[?5522;2$y");
}

} // namespace
} // namespace pallux
