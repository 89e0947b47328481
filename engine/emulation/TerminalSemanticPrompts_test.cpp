/*
 * Drives a small terminal with raw escape sequences and checks the prompt marks, cell zones,
 * groups and click handling that result. The fixtures build on each other: one wraps the terminal
 * with locked queries, and the click fixture adds a three-row command line with the cursor inside
 * it and collects the bytes sent back to the host. Most expectations are screen positions worked
 * out from the fed text, so changing a prompt string or the terminal size shifts them.
 * Table-driven tests build a new terminal for each case, so no state carries over between cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using test_support::TerminalFixture;
using Kind = SemanticPromptKind;
using ClickMode = SemanticPromptClickMode;
using CursorMode = SemanticPromptCursorClickMode;

// Wraps the payload in the OSC introducer and ends it with BEL, so an empty payload still makes a
// complete sequence.
std::string osc133(std::string_view payload) {
    return "\x1b]133;" + std::string(payload) + "\x07";
}

// The screen is 20 columns by 5 rows, which is why column 19 is the last valid one and column 20
// is used as out of range.
struct Prompts : TerminalFixture {
    Prompts() : TerminalFixture(test_support::optionsOfSize(20, 5)) {}
    int64_t cursorRow() { return b().y() + b().yBase(); }
    std::vector<SemanticPromptAnchor> marks(int64_t row) {
        return t().terminalLock().withLock([&] { return t().semanticPromptMarks(row); });
    }
    SemanticContent contentAt(int64_t col, int64_t row) {
        // The optional is dereferenced unchecked, so the position must lie inside the buffer;
        // out-of-range queries are tested on the terminal directly.
        return t().terminalLock().withLock([&] { return *t().semanticContent({col, row}); });
    }
};

// Covers precedence between cl and click_events, skipped fields and rejected values. Each rejected
// payload must leave every checked property at its starting value, not just the option that was
// wrong.
TEST(SemanticPrompts, OptionsSetTheClickModeOrVoidTheWholeSequence) {
    struct Case {
        std::string payload;
        bool applied;
        ClickMode mode;
        bool specialKeys;
    };
    const Case cases[] = {
        {"A", true, ClickMode::none(), false},
        {"A;foo=1", true, ClickMode::none(), false},
        {"A;cl=line", true, ClickMode::cursorKeys(CursorMode::line), false},
        {"A;cl=m", true, ClickMode::cursorKeys(CursorMode::multiple), false},
        {"A;cl=w;special_key=1", true, ClickMode::cursorKeys(CursorMode::smartVertical), true},
        {"A;click_events=0;cl=v", true, ClickMode::cursorKeys(CursorMode::conservativeVertical), false},
        {"A;cl=v;click_events=1", true, ClickMode::clickEventsAbsolute(), false},
        {"A;click_events=2", true, ClickMode::clickEventsRelative(), false},
        {"A;click_events=1;click_events=0", true, ClickMode::none(), false},
        {"N;cl=m;;k=i;nokey", true, ClickMode::cursorKeys(CursorMode::multiple), false},
        {"A;k=x", false, ClickMode::none(), false},
        {"A;cl=V", false, ClickMode::none(), false},
        {"A;click_events=3;cl=m", false, ClickMode::none(), false},
        {"A;special_key=2", false, ClickMode::none(), false},
        {"AB", false, ClickMode::none(), false},
        {"", false, ClickMode::none(), false},
        {"Z", false, ClickMode::none(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        Prompts f;
        // Two letters put the cursor at column 2, so an accepted prompt start has to move it to a
        // fresh line and an ignored one is seen to leave it.
        f.feed("ab");
        f.feed(osc133(c.payload));
        EXPECT_EQ(f.b().semanticClickMode(), c.mode);
        EXPECT_EQ(f.b().semanticUsesSpecialCursorKeys(), c.specialKeys);
        EXPECT_EQ(f.b().semanticInput(), c.applied ? SemanticInputState::prompt : SemanticInputState::idle);
        // A prompt start moves to a fresh line and marks it; an ignored sequence leaves the cursor.
        EXPECT_EQ(f.cursor(), (c.applied ? Position{0, 1} : Position{2, 0}));
        EXPECT_EQ(f.marks(1).size(), c.applied ? 1u : 0u);
    }
}

// "$ " fills columns 0 and 1 as prompt, so "ls" starts at column 2 as input, and "out" on the next
// row is output. The closing 'D' leaves the input state submitted.
TEST(SemanticPrompts, PrintedCellsCarryTheCodeOfTheirZone) {
    Prompts f;
    f.feed(osc133("A") + "$ " + osc133("B") + "ls" + osc133("C") + "\r\nout" + osc133("D;0"));
    EXPECT_EQ(f.contentAt(0, 0), SemanticContent::prompt(Kind::initial));
    EXPECT_EQ(f.contentAt(2, 0), SemanticContent::input());
    EXPECT_EQ(f.contentAt(0, 1), SemanticContent::output());
    EXPECT_EQ(f.contentAt(19, 1), SemanticContent::none()); // never written
    EXPECT_EQ(f.b().semanticInput(), SemanticInputState::submitted);
    f.t().terminalLock().withLock([&] {
        // One past the last column, one before the first and one past the last line: each gives no
        // value instead of the none zone.
        EXPECT_FALSE(f.t().semanticContent({20, 0}));
        EXPECT_FALSE(f.t().semanticContent({-1, 0}));
        EXPECT_FALSE(f.t().semanticContent({0, f.b().lines().count()}));
        EXPECT_EQ(f.t().activeSemanticPromptOrigin(), (Position{0, 0}));
        EXPECT_EQ(f.t().semanticRowKind(0), Kind::initial);
    });
}

TEST(SemanticPrompts, PromptStartsReuseTheirGroupUntilPromptTextIsPrinted) {
    Prompts f;
    // With nothing printed between them, the second start stays in group 1 and on row 0, yet its
    // click option still takes effect.
    f.feed(osc133("A") + osc133("A;click_events=1"));
    EXPECT_EQ(f.b().activeSemanticGroupID(), 1u);
    EXPECT_EQ(f.b().semanticClickMode(), ClickMode::clickEventsAbsolute());
    EXPECT_EQ(f.cursor(), (Position{0, 0}));

    // Printed prompt text ends the reuse: the cursor stands at column 2, so the next start moves
    // to row 1 and opens group 2.
    f.feed("$ " + osc133("A"));
    EXPECT_EQ(f.cursor(), (Position{0, 1}));
    EXPECT_EQ(f.b().activeSemanticGroupID(), 2u);
    EXPECT_EQ(f.b().semanticClickMode(), ClickMode::none()); // a new group takes the options it names
    EXPECT_FALSE(f.b().lines()[1]->semanticHardContinuationGroup());
}

TEST(SemanticPrompts, RightAndSecondaryPromptsJoinTheActiveGroup) {
    Prompts f;
    // "$ abc" is five columns wide, so the right prompt's mark belongs at column 5 and the cursor
    // must not move.
    f.feed(osc133("A;cl=m") + "$ abc" + osc133("A;k=r"));
    EXPECT_EQ(f.cursor(), (Position{5, 0}));
    const auto marks = f.marks(0);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[1].kind, Kind::right);
    EXPECT_EQ(marks[1].position, (Position{5, 0}));

    // After the line break the cursor is at column 0, so no further line is fed and the secondary
    // mark lands on row 1. The group and its click mode stay those of the first prompt.
    f.feed("\r\n" + osc133("A;k=s"));
    EXPECT_EQ(f.b().activeSemanticGroupID(), 1u);
    EXPECT_EQ(f.b().semanticClickMode(), ClickMode::cursorKeys(CursorMode::multiple));
    EXPECT_EQ(f.b().lines()[1]->semanticMarks().size(), 1u);

    // With no group to join, a secondary prompt opens one itself and keeps its own kind in the
    // mark.
    Prompts g;
    g.feed(osc133("A;k=s"));
    EXPECT_EQ(g.b().activeSemanticGroupID(), 1u);
    EXPECT_EQ(g.marks(0).at(0).kind, Kind::secondary);
}

// Both 'N' and 'A' open a group, but just 'A' ends the activity; the repeated 'A' shows that
// reusing the group does not bring the record back.
TEST(SemanticPrompts, OnlyPromptStartsThatOpenAGroupEndRunningActivities) {
    struct Case {
        std::string sequences;
        size_t recordsLeft;
    };
    const Case cases[] = {
        {osc133("N"), 1},
        {osc133("A"), 0},
        {osc133("A") + osc133("A"), 0},
    };
    for (const auto& c : cases) {
        Prompts f;
        // Puts one working record in place, the one that the first case expects to survive.
        f.feed("\x1b]7501;id=a:state=working\x07");
        f.feed(c.sequences);
        EXPECT_EQ(f.t().programStatusRecords().size(), c.recordsLeft);
    }
}

// The switch itself changes both buffers' input state, while the 'A' sent on the alternate screen
// must leave no mark there and open no zone.
TEST(SemanticPrompts, AlternateScreenIgnoresMarksAndLeavesBothBuffersSubmitted) {
    Prompts f;
    f.feed(osc133("A") + "$ " + osc133("B"));
    f.feed("\x1b[?1049h" + osc133("A") + "x");
    EXPECT_EQ(f.b().semanticInput(), SemanticInputState::submitted);
    EXPECT_EQ(f.b().semanticContent(), SemanticContent::none());
    EXPECT_TRUE(f.b().lines()[0]->semanticMarks().empty());
    f.feed("\x1b[?1049l");
    EXPECT_EQ(f.b().semanticInput(), SemanticInputState::submitted);
    // The normal buffer was in an input zone when the program took the screen, so it comes back as
    // output; the alternate one had no zone and keeps none.
    EXPECT_EQ(f.b().semanticContent(), SemanticContent::output());
    EXPECT_EQ(f.t().altBuffer().semanticContent(), SemanticContent::none());
}

TEST(SemanticPrompts, ResetsForgetTheStateAndTheScreensMarks) {
    // A soft reset and a full reset. The second literal is split because 'c' is a hexadecimal
    // digit and would otherwise be read as part of the escape before it.
    for (const std::string reset : {"\x1b[!p", "\x1b"
                                               "c"}) {
        Prompts f;
        f.feed(osc133("A;cl=m") + "$ " + osc133("B") + "ab\r\ncd");
        // A line break inside armed input ties row 1 to the command line. Asserting it first makes
        // sure that the reset has something to clear.
        ASSERT_TRUE(f.b().lines()[1]->semanticHardContinuationGroup());
        const uint64_t generation = f.b().lines()[0]->generation();
        f.feed(reset);
        EXPECT_EQ(f.b().semanticInput(), SemanticInputState::idle);
        EXPECT_EQ(f.b().semanticClickMode(), ClickMode::none());
        EXPECT_TRUE(f.b().lines()[0]->semanticMarks().empty());
        EXPECT_FALSE(f.b().lines()[1]->semanticHardContinuationGroup());
        // A changed generation is what gets the line redrawn without its marks.
        EXPECT_NE(f.b().lines()[0]->generation(), generation);
    }
}

TEST(SemanticPrompts, ARowIsFoundAgainByItsLineUntilTheLineIsReused) {
    // A ring of 7 lines: once full, every line feed drops the oldest line and reuses it.
    TerminalFixture f(test_support::optionsOfSize(20, 5, 2));
    // Six line feeds from row 0 reach row 6, the last of the seven, so the ring is now full and
    // "kept" sits on its newest line.
    f.feed("\n\n\n\n\n\nkept");
    f.t().terminalLock().withLock([&] {
        ASSERT_EQ(f.b().lines().count(), 7);
        const auto line = f.t().bufferLine(6);
        ASSERT_TRUE(line);
        const uint32_t generation = line->recycleGeneration();
        EXPECT_FALSE(f.t().bufferLine(7));
        // One more feed drops the oldest line, so the same line object is now found at row 5.
        f.t().feed(std::string_view("\n"));
        EXPECT_EQ(f.t().semanticRow(*line, generation), 5);
        EXPECT_FALSE(f.t().semanticRow(*line, generation + 1));
        // Five of these six feeds bring the line to row 0 and the sixth drops it for reuse, so the
        // old generation no longer matches.
        f.t().feed(std::string_view("\n\n\n\n\n\n"));
        EXPECT_FALSE(f.t().semanticRow(*line, generation));
    });
}

// ---- Click to move

struct ClickFixture : Prompts {
    // A prompt "$ " with the command line "abc", "defgh", "ijklmn" on three rows joined by hard line
    // breaks, the shell's cursor after "abc".
    explicit ClickFixture(std::string_view options = "cl=v") {
        // The input starts at column 2 on row 0, after "$ ", and at column 0 on the two rows
        // below.
        feed(osc133("A;" + std::string(options)) + "$ " + osc133("B") + "abc\r\ndefgh\r\nijklmn");
        // Printing left the cursor after "ijklmn"; it is put back after "abc", and what was sent
        // so far is discarded so that tests see just the bytes of their click.
        moveTo(5, 0);
        host->sent.clear();
    }
    bool click(int64_t col, int64_t row,
               SemanticPromptClickModifiers modifiers = SemanticPromptClickModifiers::none) {
        return t().terminalLock().withLock([&] {
            return t().handleSemanticPromptClick({col, row}, modifiers);
        });
    }
    std::string sent() {
        // A click may be sent in several pieces, so they are joined before comparing.
        std::string all;
        for (const auto& s : host->sent)
            all += s;
        return all;
    }
    static std::string repeat(std::string_view step, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += step;
        return s;
    }
};

TEST(SemanticClick, CursorKeysWalkTheInputCellsBetweenCursorAndClick) {
    struct Case {
        std::string options;
        Position click;
        std::string bytes; // empty: refused
        std::string setup = "";
    };
    // Going from column 5 of row 0 to {5, 2} in a vertical mode takes 3 lefts to the input's start
    // at column 2, 2 downs, and 5 rights along the last row, where input starts at column 0.
    const std::string L = "\x1b[D", R = "\x1b[C", D = "\x1b[B";
    const Case cases[] = {
        // Across logical lines the vertical modes go to the line start, down, and along.
        {"cl=v",
         {5, 2},
         ClickFixture::repeat(L, 3) + ClickFixture::repeat(D, 2) + ClickFixture::repeat(R, 5)},
        {"cl=w",
         {5, 2},
         ClickFixture::repeat(L, 3) + ClickFixture::repeat(D, 2) + ClickFixture::repeat(R, 5)},
        // The line break counts as one step: 0 left on line 0 ... 3 + 1 + 5 + 1 + 2.
        {"cl=m", {2, 2}, ClickFixture::repeat(R, 0 + 1 + 5 + 1 + 2)},
        {"cl=line", {2, 2}, ""},
        {"cl=line", {2, 0}, ClickFixture::repeat(L, 3)},
        {"cl=line", {3, 0}, ClickFixture::repeat(L, 2)},
        {"cl=line", {0, 0}, ClickFixture::repeat(L, 3)}, // left of the input: its start
        {"cl=line", {15, 0}, ""},                        // past its end: the cursor's place
        {"cl=line", {5, 0}, ""},                         // on the cursor itself
        {"cl=m;special_key=1", {2, 0}, ClickFixture::repeat("\x1b[1;1u", 3)},
        {"cl=v;special_key=1", {1, 1}, ClickFixture::repeat("\x1b[1u", 1 + 1)},
        {"cl=line", {3, 0}, ClickFixture::repeat("\x1bOD", 2), "\x1b[?1h"},
        {"cl=v", {1, 1}, ClickFixture::repeat("\x1bOD", 3) + "\x1bOB" + "\x1bOC", "\x1b[?1h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options + " " + std::to_string(c.click.col) + "," + std::to_string(c.click.row));
        ClickFixture f(c.options);
        // The setup sequence turns on application cursor keys, after which arrows are sent with
        // the ESC O prefix instead of ESC [.
        f.feed(c.setup);
        f.moveTo(5, 0);
        // An empty expectation means that the click is reported as not handled and that nothing is
        // sent.
        EXPECT_EQ(f.click(c.click.col, c.click.row), !c.bytes.empty());
        EXPECT_EQ(f.sent(), c.bytes);
    }
}

// Absolute mode reports column and row counted from one, so {0, 0} becomes 1;1. Relative mode
// still counts columns from one, but gives the row as an offset from zero: {4, 0} becomes 5;0 and
// {1, 2} becomes 2;2.
TEST(SemanticClick, ClickEventModesSendAMousePress) {
    ClickFixture absolute("click_events=1");
    EXPECT_TRUE(absolute.click(0, 0));
    EXPECT_EQ(absolute.sent(), "\x1b[<0;1;1M");

    ClickFixture relative("click_events=2");
    EXPECT_TRUE(relative.click(4, 0));
    EXPECT_TRUE(relative.click(1, 2));
    EXPECT_EQ(relative.sent(), "\x1b[<0;5;0M\x1b[<0;2;2M");
}

TEST(SemanticClick, ClicksOutsideTheCommandLineOrItsTimeAreRefused) {
    {
        ClickFixture f;
        EXPECT_FALSE(f.click(0, 3)); // below the group
        // The cursor goes to the end of "ijklmn" before the output, so that the second prompt
        // opens below the whole first command line and row 0 belongs to an older group.
        f.moveTo(6, 2);
        f.feed("\r\n" + osc133("C") + "output\r\n" + osc133("A;cl=v") + "$ " + osc133("B") + "x");
        EXPECT_FALSE(f.click(2, 0)); // an earlier group's row
    }
    {
        ClickFixture f;
        // The Return goes through the user input path, where submission is noticed without waiting
        // for the shell's 'C' mark.
        f.t().terminalLock().withLock(
            [&] { f.t().sendUserInput(std::span<const uint8_t>((const uint8_t*)"\r", 1)); });
        f.host->sent.clear();
        EXPECT_FALSE(f.click(3, 0)); // after Return
    }
    {
        // A prompt without 'B' has no input zone yet, so there is no command line to move in.
        Prompts f;
        f.feed(osc133("A;cl=v") + "$ ");
        EXPECT_FALSE(f.t().terminalLock().withLock([&] {
            return f.t().handleSemanticPromptClick({0, 0}, SemanticPromptClickModifiers::none);
        }));
    }
}

TEST(SemanticClick, ARightHalfOfAWideInputCharacterCountsAsItsLeftHalf) {
    Prompts f;
    // 'a' is at column 2, the wide character covers columns 3 and 4, and 'b' is at column 5, which
    // leaves the cursor at 6. Either half is therefore two steps left: over 'b' and over the wide
    // character.
    f.feed(osc133("A;cl=line") + "$ " + osc133("B") +
           "a\xe4\xb8\x80"
           "b");
    f.moveTo(6, 0);
    f.host->sent.clear();
    const auto click = [&](int64_t col) {
        f.host->sent.clear();
        f.t().terminalLock().withLock([&] {
            f.t().handleSemanticPromptClick({col, 0}, SemanticPromptClickModifiers::none);
        });
        return f.host->sent.empty() ? std::string() : f.host->sent[0];
    };
    EXPECT_EQ(click(3), "\x1b[D\x1b[D");
    EXPECT_EQ(click(4), "\x1b[D\x1b[D");
}

TEST(SemanticClick, BehaviourAndPointerDecideWhetherAClickMayRoute) {
    using M = SemanticPromptClickModifiers;
    using B = SemanticPromptClickBehavior;
    struct Case {
        B behavior;
        M modifiers;
        SemanticPromptPointerSnapshot snapshot;
        bool routes;
    };
    // The snapshot that allows routing; each of the other snapshots in the table differs from it
    // in one argument, so a refusal can be pinned on that argument.
    const SemanticPromptPointerSnapshot plain(false, false, 1, true);
    // Modifiers have to match exactly: enabled refuses a click with Option held, and a required
    // Option refuses an added Shift.
    const Case cases[] = {
        {B::enabled(), M::none, plain, true},
        {B::enabled(), M::option, plain, false},
        {B::disabled(), M::none, plain, false},
        {B::requireModifier(M::option), M::option, plain, true},
        {B::requireModifier(M::option), M::option | M::shift, plain, false},
        {B::requireModifier(M::option), M::none, plain, false},
        {B::enabled(), M::none, SemanticPromptPointerSnapshot(false, false, 2, true), false},
        {B::enabled(), M::none, SemanticPromptPointerSnapshot(false, true, 1, true), false},
        {B::enabled(), M::none, SemanticPromptPointerSnapshot(false, false, 1, true, true), false},
        {B::enabled(), M::none, SemanticPromptPointerSnapshot(true, false, 1, true), false},
        {B::enabled(), M::none, SemanticPromptPointerSnapshot(false, false, 1, false), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        ClickFixture f("cl=line");
        f.t().setSemanticPromptClickBehavior(c.behavior);
        f.t().terminalLock().withLock([&] {
            // The prediction and the real click must agree. Column 3 is an input cell two steps
            // from the cursor, so the position itself gives no reason to refuse.
            EXPECT_EQ(f.t().mightRouteSemanticPromptClick(c.modifiers, c.snapshot), c.routes);
            EXPECT_EQ(f.t().handleSemanticPromptClick({3, 0}, c.modifiers, c.snapshot), c.routes);
        });
    }
}

} // namespace
} // namespace pallux
