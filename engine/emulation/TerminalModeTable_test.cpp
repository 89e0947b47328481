/*
 * Feeds escape sequences to a real Terminal and compares the mode states it answers through DECRQM
 * with one hand-written list. That list drives the set and reset, save and restore, and RIS and
 * DECSTR tests, which build a fresh terminal per row so that one mode cannot colour the next. It
 * is also checked against the table in both directions: an entry without a row fails, and so does
 * an unlisted number that gets an answer other than 0. Two further tests cover defaults taken from
 * the options and the mode copies held by both buffers.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalModeTable.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;

// The host grants the clipboard, so that DEC 5522 reports its value like any other mode.
using GrantingHost = test_support::ClipboardGrantingHost;

// The options' half of the clipboard grant. Without it DEC 5522 would answer 0 whatever its value,
// and its row, which starts at 2, would fail.
TerminalOptions grantingOptions() { return test_support::clipboardGrantingOptions(20, 5); }

// A terminal together with the host that records its replies, so that a test can feed a sequence
// and then ask for a mode's state.
struct ModeTerminal {
    // Stays declared above `terminal`: members are initialised in declaration order, and the
    // constructor passes this host on.
    std::shared_ptr<GrantingHost> host = std::make_shared<GrantingHost>();
    std::shared_ptr<Terminal> terminal;

    explicit ModeTerminal(TerminalOptions options = grantingOptions())
        : terminal(std::make_shared<Terminal>(host, std::move(options))) {
        // The clipboard protocol behind DEC 5522 comes with the kitty extensions.
        installKittyExtensions(*terminal);
        // No watchdog may end synchronized output while a case looks at it.
        terminal->setSynchronizedOutputTimeoutSeconds(3600);
    }
    Terminal& t() { return *terminal; }
    void feed(std::string_view s) {
        terminal->terminalLock().withLock([&] { terminal->feed(s); });
    }
    // The state DECRQM answers for the mode, read back from the one reply it sends.
    int state(bool dec, int64_t mode) {
        // Replies provoked by earlier input are dropped first, so the size check below counts what
        // this query sent.
        host->sent.clear();
        const std::string number = std::to_string(mode);
        feed("\x1b[" + std::string(dec ? "?" : "") + number + "$p");
        // -1 is no DECRQM state, so a missing, extra or malformed reply fails the comparison with
        // whatever state the test expects.
        if (host->sent.size() != 1) return -1;
        const std::string prefix = "\x1b[" + std::string(dec ? "?" : "") + number + ";";
        const std::string& reply = host->sent[0];
        // The reply must be the prefix, one digit and "$y", hence the prefix size plus 3. For DEC
        // 7 the prefix ESC[?7; has 5 characters, so a reply has 8: the digit at index 5 and "$y"
        // from index 6.
        if (reply.rfind(prefix, 0) != 0 || reply.size() != prefix.size() + 3 ||
            reply.substr(prefix.size() + 1) != "$y")
            return -1;
        return reply[prefix.size()] - '0';
    }
};

// Builds the sequence for one mode: (true, 2004, 'h') gives ESC[?2004h, and (false, 4, 'l') gives
// ESC[4l. The tests pass 'h' to set, 'l' to reset, 's' to save and 'r' to restore.
std::string modeSequence(bool dec, int64_t mode, char final) {
    return "\x1b[" + std::string(dec ? "?" : "") + std::to_string(mode) + final;
}

// What a reset leaves of a mode that was switched away from the state it starts in.
enum class After : uint8_t { start, kept };

// Every mode the terminal answers for, with the DECRQM states it goes through.
struct ModeExpectation {
    bool dec;
    int64_t number;
    int start;       // on a new terminal
    int set;         // after SM/DECSET
    int reset;       // after RM/DECRST following the set
    bool saved;      // XTSAVE keeps it and XTRESTORE brings it back
    After fullReset; // RIS
    After softReset; // DECSTR
    // Fed before the first query. Column mode needs DEC 40 on beforehand, because changeColumnMode
    // returns at once while that is off.
    const char* prefix = "";
};

constexpr bool DEC = true;
constexpr bool ANSI = false;

// A mode whose answer does not move. Both resets are listed as `start`, but `kept` would pass as
// well, since the state away from the start is the same number.
ModeExpectation fixedState(bool dec, int64_t number, int state) {
    return {dec, number, state, state, state, false, After::start, After::start};
}
// A mode that answers 1 once set and 2 once reset; just its starting state varies. DEC 7 starts at
// 1, DEC 4 at 2.
ModeExpectation toggled(bool dec, int64_t number, int start, After fullReset, After softReset,
                        bool saved = false) {
    return {dec, number, start, 1, 2, saved, fullReset, softReset};
}

// Built on the first call and shared by the tests. A mode added to the table needs a row here, or
// HoldsTheListedModesAndNoOthers fails.
const std::vector<ModeExpectation>& allModes() {
    static const std::vector<ModeExpectation> modes = [] {
        const After S = After::start;
        const After K = After::kept;
        // State 0 deserves a row too: DEC 1049 switches screens, yet DECRQM does not recognise it.
        // DEC 3 is written out in full because neither helper takes a prefix.
        std::vector<ModeExpectation> m = {
            fixedState(ANSI, 1, 4),
            toggled(ANSI, 2, 2, S, S),
            fixedState(ANSI, 3, 2),
            toggled(ANSI, 4, 2, S, S),
            fixedState(ANSI, 5, 4),
            fixedState(ANSI, 6, 0),
            fixedState(ANSI, 7, 4),
            toggled(ANSI, 8, 1, S, S),
            fixedState(ANSI, 9, 0),
            fixedState(ANSI, 10, 4),
            fixedState(ANSI, 11, 4),
            toggled(ANSI, 12, 1, S, S),
            fixedState(ANSI, 13, 4),
            fixedState(ANSI, 14, 4),
            fixedState(ANSI, 15, 4),
            fixedState(ANSI, 16, 4),
            fixedState(ANSI, 17, 4),
            fixedState(ANSI, 18, 4),
            fixedState(ANSI, 19, 4),
            toggled(ANSI, 20, 2, S, S),

            toggled(DEC, 1, 2, S, S),
            fixedState(DEC, 2, 1),
            {DEC, 3, 2, 1, 2, false, S, K, "\x1b[?40h"},
            toggled(DEC, 4, 2, K, K),
            toggled(DEC, 5, 2, S, K),
            toggled(DEC, 6, 2, S, S),
            toggled(DEC, 7, 1, S, S, true),
            fixedState(DEC, 8, 1),
            toggled(DEC, 9, 2, S, K),
            fixedState(DEC, 10, 4),
            toggled(DEC, 12, 2, S, K),
            fixedState(DEC, 13, 2),
            fixedState(DEC, 14, 2),
            toggled(DEC, 18, 2, S, K, true),
            toggled(DEC, 19, 2, S, K, true),
            toggled(DEC, 25, 1, K, S),
            fixedState(DEC, 30, 2),
            toggled(DEC, 35, 2, S, K, true),
            toggled(DEC, 40, 2, S, K),
            fixedState(DEC, 41, 2),
            toggled(DEC, 42, 2, S, K, true),
            fixedState(DEC, 44, 4),
            toggled(DEC, 45, 2, K, S),
            fixedState(DEC, 46, 4),
            toggled(DEC, 47, 2, S, K),
            fixedState(DEC, 60, 4),
            fixedState(DEC, 63, 0),
            toggled(DEC, 66, 2, S, S),
            toggled(DEC, 67, 2, S, S, true),
            toggled(DEC, 69, 2, S, S),
            fixedState(DEC, 80, 4),
            toggled(DEC, 95, 2, S, K),
            fixedState(DEC, 117, 4),
            toggled(DEC, 1000, 2, S, K),
            fixedState(DEC, 1001, 2),
            toggled(DEC, 1002, 2, S, K),
            toggled(DEC, 1003, 2, S, K),
            toggled(DEC, 1004, 2, K, K),
            toggled(DEC, 1005, 2, K, K),
            toggled(DEC, 1006, 2, K, K),
            toggled(DEC, 1007, 1, S, K),
            toggled(DEC, 1015, 2, K, K),
            toggled(DEC, 1016, 2, K, K),
            fixedState(DEC, 1034, 4),
            toggled(DEC, 1045, 2, K, S),
            fixedState(DEC, 1047, 0),
            fixedState(DEC, 1048, 0),
            fixedState(DEC, 1049, 0),
            toggled(DEC, 1243, 2, S, S, true),
            toggled(DEC, 2004, 2, S, K, true),
            toggled(DEC, 2026, 2, S, K, true),
            fixedState(DEC, 2027, 3),
            toggled(DEC, 2031, 2, S, K, true),
            toggled(DEC, 2033, 2, S, K, true),
            toggled(DEC, 2048, 2, S, K, true),
            toggled(DEC, 2500, 2, S, S, true),
            toggled(DEC, 2501, 1, S, S, true),
            toggled(DEC, 5522, 2, S, K, true),
        };
        return m;
    }();
    return modes;
}

std::string caseName(const ModeExpectation& m) {
    return std::string(m.dec ? "DEC " : "ANSI ") + std::to_string(m.number);
}

// Queries three times in a row on one terminal: DEC 7 must go 1, 1, 2, while the permanently set
// DEC 2027 stays at 3 throughout.
TEST(TerminalModeTable, EveryModeReportsSetAndResetAsItShould) {
    for (const auto& m : allModes()) {
        SCOPED_TRACE(caseName(m));
        ModeTerminal f;
        f.feed(m.prefix);
        EXPECT_EQ(f.state(m.dec, m.number), m.start);
        f.feed(modeSequence(m.dec, m.number, 'h'));
        EXPECT_EQ(f.state(m.dec, m.number), m.set);
        f.feed(modeSequence(m.dec, m.number, 'l'));
        EXPECT_EQ(f.state(m.dec, m.number), m.reset);
    }
}

TEST(TerminalModeTable, SavedModesComeBackAndOthersAreNeverSaved) {
    for (const auto& m : allModes()) {
        // XTSAVE and XTRESTORE look up DEC modes, so the ANSI rows have nothing to test here.
        if (!m.dec) continue;
        SCOPED_TRACE(caseName(m));
        ModeTerminal f;
        f.feed(m.prefix);
        const std::string set = modeSequence(true, m.number, 'h');
        const std::string reset = modeSequence(true, m.number, 'l');
        const std::string save = modeSequence(true, m.number, 's');
        const std::string restore = modeSequence(true, m.number, 'r');
        // Both directions are needed because a restore without a kept value falls back to the
        // default. DEC 7 defaults to on and would pass the first check even if nothing had been
        // saved; DEC 2004 defaults to off and would pass the second.
        if (m.saved) {
            f.feed(set + save + reset + restore);
            EXPECT_EQ(f.state(true, m.number), 1);
            f.feed(reset + save + set + restore);
            EXPECT_EQ(f.state(true, m.number), 2);
        } else {
            // The mode is still set when the restore arrives. A restore that wrongly fell back to
            // the default would turn a mode that starts at 2 back to 2, and the state check would
            // catch it.
            f.feed(set + save + restore);
            EXPECT_FALSE(f.t().savedPrivateModes().contains(m.number));
            EXPECT_EQ(f.state(true, m.number), m.set);
        }
    }
}

TEST(TerminalModeTable, FullAndSoftResetsBringBackTheirModes) {
    for (const auto& m : allModes()) {
        for (const bool full : {true, false}) {
            SCOPED_TRACE(caseName(m) + (full ? " after RIS" : " after DECSTR"));
            ModeTerminal f;
            f.feed(m.prefix);
            // Away from the start: reset what starts set, set everything else.
            f.feed(modeSequence(m.dec, m.number, m.start == 1 ? 'l' : 'h'));
            // Measured, not assumed, because a fixed mode does not move. DEC 25 starts at 1 and is
            // 2 here; RIS keeps it, so 2 is expected, while DECSTR brings back 1. ANSI 1 is 4
            // before and after.
            const int away = f.state(m.dec, m.number);
            // RIS is spelled in octal because a hex escape would take the following 'c' as another
            // digit. An octal escape ends after three digits.
            f.feed(full ? "\033c" : "\x1b[!p");
            const After after = full ? m.fullReset : m.softReset;
            EXPECT_EQ(f.state(m.dec, m.number), after == After::start ? m.start : away);
        }
    }
}

TEST(TerminalModeTable, HoldsTheListedModesAndNoOthers) {
    // Keyed by kind and number together, since a number such as 4 is a different mode in ANSI and
    // in DEC.
    std::set<std::pair<bool, int64_t>> listed;
    for (const auto& m : allModes())
        listed.insert({m.dec, m.number});
    for (const TerminalModeEntry& entry : TerminalModeTable::entries()) {
        SCOPED_TRACE(std::to_string(entry.number));
        EXPECT_TRUE(listed.contains({entry.kind == TerminalModeKind::dec, entry.number}));
    }

    // Every number nobody listed is not recognised, in both kinds.
    ModeTerminal f;
    std::vector<int64_t> numbers;
    for (int64_t n = 0; n <= 6000; ++n)
        numbers.push_back(n);
    for (int64_t n : {9999, 65535})
        numbers.push_back(n);
    for (const bool dec : {true, false}) {
        for (int64_t n : numbers) {
            if (listed.contains({dec, n})) continue;
            // ASSERT ends the test at the first wrong answer; with thousands of numbers in two
            // kinds, EXPECT could flood the output.
            ASSERT_EQ(f.state(dec, n), 0) << (dec ? "DEC " : "ANSI ") << n;
        }
    }
}

TEST(TerminalModeTable, DefaultsFromTheOptionsHoldAtStartAfterResetsAndForRestore) {
    TerminalOptions options = grantingOptions();
    // These options turn the five modes below away from their usual start: ANSI 20 from 2 to 1,
    // ANSI 8 from 1 to 2, DEC 1243 and 2500 from 2 to 1, and DEC 2501 from 1 to 2. A default that
    // ignored the options would therefore fail.
    options.convertEol = true;
    options.initialBidiArrowKeySwap = true;
    options.initialBidiState.supportMode = BidiSupportMode::explicit_;
    options.initialBidiState.autodetectDirection = false;
    options.initialBidiState.boxMirroring = true;
    struct Case {
        bool dec;
        int64_t number;
        int state;
    };
    // The state each mode starts in under these options, which also ends RIS and DECSTR and is what
    // XTRESTORE falls back to.
    const Case cases[] = {{ANSI, 20, 1}, {ANSI, 8, 2}, {DEC, 1243, 1}, {DEC, 2500, 1}, {DEC, 2501, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.number));
        const std::string away = modeSequence(c.dec, c.number, c.state == 1 ? 'l' : 'h');
        ModeTerminal f(options);
        EXPECT_EQ(f.state(c.dec, c.number), c.state);
        f.feed(away + "\033c");
        EXPECT_EQ(f.state(c.dec, c.number), c.state);
        f.feed(away + "\x1b[!p");
        EXPECT_EQ(f.state(c.dec, c.number), c.state);
        if (c.dec) {
            // Nothing in this test sends XTSAVE, so the restore has no kept value and must take
            // the default from the options.
            f.feed(away + modeSequence(true, c.number, 'r'));
            EXPECT_EQ(f.state(c.dec, c.number), c.state);
        }
    }
}

// Both buffers' copies of wraparound, margin mode and insert mode, compared with the terminal's.
void expectCopiesMatch(Terminal& t, const std::string& after) {
    SCOPED_TRACE(after);
    // The inactive buffer is checked too, because a later switch makes its copies the ones in use.
    for (Buffer* b : {&t.normalBuffer(), &t.altBuffer()}) {
        EXPECT_EQ(b->wraparound(), t.wraparound());
        EXPECT_EQ(b->marginMode(), t.marginMode());
        EXPECT_EQ(b->insertMode(), t.insertMode());
        // Bulk insertion is blocked by insert mode or by character protection, so this can be true
        // while insert mode is off. The protected characters step covers that case.
        EXPECT_EQ(b->bulkInsertBlocked(), t.insertMode() || t.characterProtection());
    }
}

TEST(TerminalModeTable, BufferCopiesFollowThroughSwitchesResizesAndResets) {
    struct Step {
        const char* name;
        std::function<void(ModeTerminal&)> run;
    };
    // The steps run in this order on one terminal and build on each other: the second leaves the
    // alternate screen that the first entered, and later steps start from the size left by the
    // earlier resizes.
    const Step steps[] = {
        {"alternate screen", [](ModeTerminal& f) { f.feed("\x1b[?1049h"); }},
        {"normal screen", [](ModeTerminal& f) { f.feed("\x1b[?1049l"); }},
        {"47 and 1047", [](ModeTerminal& f) { f.feed("\x1b[?47h\x1b[?1047l"); }},
        {"resize wider with reflow", [](ModeTerminal& f) { f.t().resize(33, 8); }},
        {"resize narrower on the alternate screen",
         [](ModeTerminal& f) {
             // Resizes while the normal buffer is the inactive one, then returns to it, so its
             // copies must have come through a resize in the background.
             f.feed("\x1b[?1049h");
             f.t().resize(11, 3);
             f.feed("\x1b[?1049l");
         }},
        {"column mode", [](ModeTerminal& f) { f.feed("\x1b[?40h\x1b[?3h"); }},
        {"saved cursor brings margin mode back",
         [](ModeTerminal& f) { f.feed("\x1b[?69h\0337\x1b[?69l\0338"); }},
        {"protected characters", [](ModeTerminal& f) { f.feed("\x1b[1\"q"); }},
        {"soft reset", [](ModeTerminal& f) { f.feed("\x1b[!p"); }},
        {"full reset", [](ModeTerminal& f) { f.feed("\033c"); }},
        {"fresh normal buffer",
         [](ModeTerminal& f) {
             // One hold of the lock covers both calls, so other code that takes the lock does not
             // see the new normal buffer before it is activated.
             f.t().terminalLock().withLock([&] {
                 f.t().resetNormalBuffer();
                 f.t().activateNormalBuffer(false);
             });
         }},
    };
    // Each step from the modes' defaults and from their opposites.
    for (const char* modes : {"", "\x1b[?7l\x1b[?69h\x1b[4h"}) {
        ModeTerminal f(optionsOfSize(20, 5));
        for (const auto& step : steps) {
            // Fed again before each step, because the soft and full reset steps put these modes
            // back to their defaults.
            f.feed(modes);
            f.feed("some text\r\nwrapping across the rows of the screen");
            step.run(f);
            expectCopiesMatch(f.t(), step.name + std::string(*modes ? " from opposites" : " from defaults"));
        }
    }
    // The steps that carry the modes over keep them.
    ModeTerminal f(optionsOfSize(20, 5));
    // Matching copies alone would not show that the values survived: if terminal and buffers all
    // fell back to defaults, they would still agree. This part checks the values themselves after
    // a switch, a resize and the way back.
    f.feed("\x1b[?7l\x1b[?69h\x1b[4h\x1b[?1049h");
    f.t().resize(30, 6);
    f.feed("\x1b[?1049l");
    EXPECT_FALSE(f.t().normalBuffer().wraparound());
    EXPECT_TRUE(f.t().altBuffer().marginMode());
    EXPECT_TRUE(f.t().normalBuffer().insertMode());
}

} // namespace
} // namespace pallux
