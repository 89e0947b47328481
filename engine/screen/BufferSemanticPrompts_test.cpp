/*
 * Checks prompt groups and marks on a buffer of 25 filled rows, mostly by opening a group,
 * altering lines directly and then asking the buffer about rows. Changes made straight to the ring
 * or to a line bypass the prompt bookkeeping, which forces the start row lookup to search, rebind
 * or give up. The scan counter tells a cache hit from a search, which the returned row alone could
 * not show. Group ids are taken from the buffer and offset by a small number where a foreign group
 * is needed.
 */
#include "engine/screen/Buffer.h"

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pallux {
namespace {

using Kind = SemanticPromptKind;

// An 80x25 screen with scrollback, its rows filled.
struct PromptBuffer {
    // A new buffer has no rows, and opening a group or setting a mark on a missing row does
    // nothing, so the rows have to be filled before a test starts.
    PromptBuffer() { buffer.fillViewportRows(); }

    BufferLine& line(int64_t row) { return *buffer.lines()[row]; }

    // Opens a group whose prompt starts at `row` with a mark at column 0, as the prompt handler does.
    uint64_t openPrompt(int64_t row, Kind kind = Kind::initial) {
        // The group must be opened before the mark is set, since the mark takes the id that is
        // active at that moment.
        buffer.beginSemanticPromptGroup(row);
        buffer.setSemanticMark(kind, row, 0);
        return buffer.activeSemanticGroupID();
    }

    // Drops the line's marks and group the way the ring does when it reuses a line.
    void wipe(int64_t row) { line(row).recycle(PackedCell{}, false, BidiPresentationState::defaultState()); }

    Buffer buffer{80, 25, 8, 500, BidiPresentationState::defaultState()};
};

// The test framework builds a new fixture for each test, so group ids start from 0 again and marks
// do not carry over.
class BufferSemanticPromptsTest : public ::testing::Test, protected PromptBuffer {};

TEST_F(BufferSemanticPromptsTest, GroupIdsCountFromOneAndRestartAfterClear) {
    buffer.beginSemanticPromptGroup(-1);
    buffer.beginSemanticPromptGroup(25);
    // Rows -1 and 25 lie just outside the valid 0 to 24. The counter still at 0 shows that a
    // rejected row uses up no id.
    EXPECT_EQ(buffer.semanticGroupCounter(), 0u);
    EXPECT_EQ(buffer.semanticPromptStartLine(), nullptr);

    buffer.beginSemanticPromptGroup(3);
    EXPECT_EQ(buffer.activeSemanticGroupID(), 1u);
    buffer.beginSemanticPromptGroup(7);
    EXPECT_EQ(buffer.semanticGroupCounter(), 2u);
    EXPECT_EQ(buffer.activeSemanticGroupID(), 2u);
    EXPECT_EQ(buffer.semanticPromptStartLine(), buffer.lines()[7]);
    EXPECT_EQ(buffer.semanticPromptStartRowCache(), 7);

    buffer.clear();
    EXPECT_EQ(buffer.activeSemanticGroupID(), 0u);
    EXPECT_EQ(buffer.semanticPromptStartLine(), nullptr);
    // The rows are filled again because row 0 has to exist for the next group to open. Its id of 1
    // then shows that clear reset the counter as well as the active id.
    buffer.fillViewportRows();
    buffer.beginSemanticPromptGroup(0);
    EXPECT_EQ(buffer.activeSemanticGroupID(), 1u);
}

TEST_F(BufferSemanticPromptsTest, ExhaustedCounterWrapsToOneNotZero) {
    // At this value a plain increment would give 0, the id reserved for no group.
    buffer.setSemanticGroupCounter(std::numeric_limits<uint64_t>::max());
    buffer.beginSemanticPromptGroup(0);
    EXPECT_EQ(buffer.activeSemanticGroupID(), 1u);
    EXPECT_EQ(buffer.semanticGroupCounter(), 1u);
}

TEST_F(BufferSemanticPromptsTest, MarksAreStoredClampedWithTheActiveGroup) {
    const uint64_t group = openPrompt(2);
    struct Case {
        int64_t column;
        int64_t stored;
    };
    // All three passes mark the same row with the same kind. The size staying at 1 shows that a
    // second mark of a kind replaces the first.
    for (const Case c : {Case{500, 79}, Case{-3, 0}, Case{12, 12}}) {
        buffer.setSemanticMark(Kind::right, 4, c.column);
        ASSERT_EQ(line(4).semanticMarks().size(), 1u) << "column " << c.column;
        EXPECT_EQ(line(4).semanticMarks()[0], (SemanticMark{Kind::right, c.stored, group}))
            << "column " << c.column;
    }

    // Rows outside the ring are ignored.
    buffer.setSemanticMark(Kind::initial, -1, 0);
    buffer.setSemanticMark(Kind::initial, 25, 0);
    EXPECT_EQ(buffer.lines().count(), 25);
}

TEST_F(BufferSemanticPromptsTest, ReportedColumnsAreClampedButTheRawOriginIsNot) {
    buffer.beginSemanticPromptGroup(6);
    const uint64_t group = buffer.activeSemanticGroupID();
    // A mark stored past the width, as after the line was narrowed by other means.
    line(6).setSemanticMark(Kind::initial, 200, group);
    // Marks are set on the line itself here because Buffer::setSemanticMark would clamp column 200
    // to 79 before storing it.
    line(6).setSemanticMark(Kind::right, 70, group);

    const auto raw = buffer.rawSemanticOrigin();
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->line, buffer.lines()[6]);
    EXPECT_EQ(raw->kind, Kind::initial);
    EXPECT_EQ(raw->column, 200);
    // The origin is clamped against the 80-column line: min(79, 200) gives 79, while the raw query
    // above still reports 200.
    EXPECT_EQ(buffer.activeSemanticPromptOrigin(), (Position{79, 6}));

    // The right mark was set second but is listed first. The comparison covers order too, so a
    // change in how a line orders its marks shows up here.
    const std::vector<SemanticPromptAnchor> expected{{Position{70, 6}, Kind::right},
                                                     {Position{79, 6}, Kind::initial}};
    EXPECT_EQ(buffer.semanticPromptMarks(6), expected);
    EXPECT_TRUE(buffer.semanticPromptMarks(25).empty());
    EXPECT_TRUE(buffer.semanticPromptMarks(-1).empty());
}

TEST_F(BufferSemanticPromptsTest, SecondaryMarkIsTheOriginWhenThereIsNoInitial) {
    // No group has been opened yet, so there is no start line to read.
    EXPECT_FALSE(buffer.rawSemanticOrigin().has_value());
    EXPECT_FALSE(buffer.activeSemanticPromptOrigin().has_value());

    openPrompt(9, Kind::secondary);
    // A continuation mark on the start row must not be taken for the origin, which stays at column
    // 0 of the secondary mark.
    buffer.setSemanticMark(Kind::continuation, 9, 30);
    const auto raw = buffer.rawSemanticOrigin();
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->kind, Kind::secondary);
    EXPECT_EQ(buffer.activeSemanticPromptOrigin(), (Position{0, 9}));
}

TEST_F(BufferSemanticPromptsTest, StartRowFollowsItsLineWhenRowsMove) {
    openPrompt(10);
    EXPECT_EQ(buffer.semanticPromptStartRow(), 10);
    // The cached row still holds the start line, so no search was needed.
    EXPECT_EQ(buffer.semanticPromptRowScanCount(), 0);

    // Dropping the three oldest lines moves every row up by three.
    buffer.lines().trimStart(3);
    // The cache still says 10, where another line now sits. The search visits 10, 11, 9, 12, 8, 13
    // and then 7, where it finds the line, and it counts as one scan however many rows it visits.
    EXPECT_EQ(buffer.semanticPromptStartRow(), 7);
    EXPECT_EQ(buffer.semanticPromptStartRowCache(), 7);
    EXPECT_EQ(buffer.semanticPromptRowScanCount(), 1);

    // The first lookup corrected the cache, so this one is answered from it and the scan count
    // stays at 1.
    EXPECT_EQ(buffer.semanticPromptStartRow(), 7);
    EXPECT_EQ(buffer.semanticPromptRowScanCount(), 1);
}

TEST_F(BufferSemanticPromptsTest, StartRowSearchesWhenTheCacheIsOutsideTheRing) {
    openPrompt(2);
    // Row 400 fails the range check on the cache, and findRow then clamps it to 24 and works
    // upward to row 2.
    buffer.setSemanticPromptStartRowCache(400);
    EXPECT_EQ(buffer.semanticPromptStartRow(), 2);
    EXPECT_EQ(buffer.semanticPromptStartRowCache(), 2);
    EXPECT_EQ(buffer.semanticPromptRowScanCount(), 1);
}

TEST_F(BufferSemanticPromptsTest, StartRowRebindsUpwardFromTheCursorFirst) {
    const uint64_t group = openPrompt(10);
    // Rows 5 and 15 are the candidates to take over from row 10. Both carry the active group, one
    // with a secondary and one with an initial mark, so either opening kind must be accepted.
    line(5).setSemanticMark(Kind::secondary, 0, group);
    line(15).setSemanticMark(Kind::initial, 0, group);
    // Closer to the cursor but of another group.
    line(11).setSemanticMark(Kind::initial, 0, group + 7);
    buffer.setY(12);

    // The line object stays in the ring without its marks. The search still finds it, but it no
    // longer counts as a prompt start, which leads to the rebind.
    wipe(10);
    // From row 12 upward, row 11 is passed over for its group and row 10 for its missing mark, so
    // row 5 wins. Row 15 is nearer to the cursor, but rows below are tried last.
    EXPECT_EQ(buffer.semanticPromptStartRow(), 5);
    EXPECT_EQ(buffer.semanticPromptStartLine(), buffer.lines()[5]);
    EXPECT_EQ(buffer.semanticPromptStartRowCache(), 5);

    // With nothing above the cursor the search continues below it.
    wipe(5);
    // Rows 12 to 0 now hold no opening mark of the group, so the search goes on through 13 and 14
    // to 15.
    EXPECT_EQ(buffer.semanticPromptStartRow(), 15);
    EXPECT_EQ(buffer.semanticPromptStartLine(), buffer.lines()[15]);
}

TEST_F(BufferSemanticPromptsTest, StartLineIsForgottenWhenNoOpeningMarkIsLeft) {
    const uint64_t group = openPrompt(10);
    // The start line leaves the ring entirely.
    buffer.lines().set(10, buffer.getBlankLine(Attribute()));

    // Here the old line keeps its mark but no row holds it, the reverse of a wiped row. No other
    // row has an opening mark of the group, so rebinding fails too.
    EXPECT_EQ(buffer.semanticPromptStartRow(), std::nullopt);
    EXPECT_EQ(buffer.semanticPromptStartLine(), nullptr);
    // Losing the start line does not close the group: later marks would still get this id.
    EXPECT_EQ(buffer.activeSemanticGroupID(), group);
    EXPECT_EQ(buffer.semanticRowKind(10), std::nullopt);
}

TEST_F(BufferSemanticPromptsTest, FindRowSearchesOutwardFromTheClampedHint) {
    struct Case {
        int64_t hint;
        std::vector<int64_t> firstVisited;
    };
    // Each list is the start of the expected visiting order. From hint 23, row 24 is the only one
    // below, so after 23, 24, 22 the search continues upward alone. Hints -5 and 100 begin at rows
    // 0 and 24.
    const std::vector<Case> cases{
        {3, {3, 4, 2, 5, 1, 6, 0, 7, 8, 9}},
        {23, {23, 24, 22, 21, 20, 19}},
        {-5, {0, 1, 2, 3}},
        {100, {24, 23, 22, 21}},
    };
    for (const auto& c : cases) {
        std::vector<int64_t> visited;
        // The test never accepts a row, so the search has to run over the whole ring. The
        // predicate receives just the line, so its row is recovered by comparing addresses.
        const auto found = buffer.findRow(c.hint, [&](const BufferLine& l) {
            for (int64_t r = 0; r < buffer.lines().count(); ++r) {
                if (buffer.lines()[r].get() == &l) visited.push_back(r);
            }
            return false;
        });
        EXPECT_EQ(found, std::nullopt);
        // 25 visits for 25 rows, together with the prefix check, would expose a starting row
        // tested twice. The check is fatal because the prefix is cut from this vector below.
        ASSERT_EQ(visited.size(), 25u) << "hint " << c.hint;
        EXPECT_EQ(std::vector<int64_t>(visited.begin(), visited.begin() + c.firstVisited.size()),
                  c.firstVisited)
            << "hint " << c.hint;
    }

    const BufferLine* target = buffer.lines()[20].get();
    EXPECT_EQ(buffer.findRow(0, [&](const BufferLine& l) { return &l == target; }), 20);

    // This buffer's rows are never filled. The predicate would accept anything, so an empty result
    // shows it had no line to test.
    Buffer empty(80, 25, 8, 500, BidiPresentationState::defaultState());
    EXPECT_EQ(empty.findRow(0, [](const BufferLine&) { return true; }), std::nullopt);
}

TEST_F(BufferSemanticPromptsTest, RowKindFollowsWrapsAndHardGroupsUpToTheMark) {
    struct Case {
        std::string name;
        // Arranges rows 6 and below under a prompt with an initial mark on row 5 (group g).
        std::function<void(PromptBuffer&, uint64_t g)> arrange;
        int64_t row;
        std::optional<Kind> expected;
    };
    const auto wrapped = [](PromptBuffer& t, int64_t row) { t.line(row).setIsWrapped(true); };
    const auto hard = [](PromptBuffer& t, int64_t row, uint64_t group) {
        t.line(row).setSemanticHardContinuationGroup(group);
    };
    // In "chain switching groups" the walk from row 7 takes g + 1, finds no mark on row 6, then
    // meets g there and gives up before it reaches the mark on row 5. In "wrapped top rows" it
    // looks at row 0, finds no mark and stops.
    const std::vector<Case> cases{
        {"marked row", [](auto&, uint64_t) {}, 5, Kind::initial},
        {"soft-wrapped below the mark", [&](auto& t, uint64_t) { wrapped(t, 6); }, 6, Kind::continuation},
        {"unwrapped without group", [](auto&, uint64_t) {}, 6, std::nullopt},
        {"unwrapped with another group", [&](auto& t, uint64_t g) { hard(t, 6, g + 1); }, 6, std::nullopt},
        {"chain of the same group",
         [&](auto& t, uint64_t g) {
             hard(t, 6, g);
             hard(t, 7, g);
             hard(t, 8, g);
         },
         8, Kind::continuation},
        {"wrap inside a group chain",
         [&](auto& t, uint64_t g) {
             hard(t, 6, g);
             wrapped(t, 7);
             hard(t, 8, g);
         },
         8, Kind::continuation},
        {"chain switching groups",
         [&](auto& t, uint64_t g) {
             hard(t, 6, g);
             hard(t, 7, g + 1);
         },
         7, std::nullopt},
        {"gap without group breaks the chain", [&](auto& t, uint64_t g) { hard(t, 7, g); }, 7, std::nullopt},
        {"own joining mark", [](auto& t, uint64_t g) { t.line(6).setSemanticMark(Kind::continuation, 0, g); },
         6, Kind::continuation},
        {"joining mark of group 0 does not join",
         [](auto& t, uint64_t) { t.line(6).setSemanticMark(Kind::right, 0, 0); }, 6, std::nullopt},
        {"wrapped below a right-prompt row",
         [&](auto& t, uint64_t g) {
             // Row 12 has no origin mark and no link to row 5. Its right mark alone is enough to
             // make the wrapped row 13 a continuation.
             t.line(12).setSemanticMark(Kind::right, 40, g);
             wrapped(t, 13);
         },
         13, Kind::continuation},
        {"top row", [](auto&, uint64_t) {}, 0, std::nullopt},
        {"wrapped top rows", [&](auto& t, uint64_t) { wrapped(t, 1); }, 1, std::nullopt},
        {"below the ring", [](auto&, uint64_t) {}, 25, std::nullopt},
        {"negative row", [](auto&, uint64_t) {}, -1, std::nullopt},
    };
    for (const auto& c : cases) {
        // A separate buffer per case keeps the wraps, groups and marks of one arrangement from
        // affecting the next.
        PromptBuffer t;
        const uint64_t group = t.openPrompt(5);
        c.arrange(t, group);
        EXPECT_EQ(t.buffer.semanticRowKind(c.row), c.expected) << c.name;
    }
}

TEST_F(BufferSemanticPromptsTest, SecondaryMarkOpensOnlyOnTheActiveStartRow) {
    const uint64_t group = openPrompt(5, Kind::secondary);
    line(8).setSemanticMark(Kind::secondary, 0, group);
    // Group 0 tells an origin without a group apart from no origin: originMarkGroup has to return
    // 0 for this row, not an empty result.
    line(9).setSemanticMark(Kind::initial, 3, 0);

    EXPECT_EQ(buffer.originMarkGroup(5, 5), group);
    // The same row and mark as above, but with no active origin given, so the secondary mark alone
    // does not open a group.
    EXPECT_EQ(buffer.originMarkGroup(5, std::nullopt), std::nullopt);
    EXPECT_EQ(buffer.originMarkGroup(8, 5), std::nullopt);
    // An initial mark is an origin anywhere, even without a group.
    EXPECT_EQ(buffer.originMarkGroup(9, std::nullopt), 0u);

    EXPECT_EQ(buffer.semanticRowKind(5), Kind::initial);
    // Row 8 is not an origin, so its secondary mark is picked up by joiningMarkGroup instead.
    EXPECT_EQ(buffer.semanticRowKind(8), Kind::continuation);
    EXPECT_EQ(buffer.semanticRowKind(9), Kind::initial);
}

TEST_F(BufferSemanticPromptsTest, GroupIsReusedOnlyOnItsStartRowWhilePrompting) {
    openPrompt(5);
    struct Case {
        SemanticInputState input;
        int64_t row;
        bool expected;
    };
    // On row 5 the input state alone decides the result. The other rows use the prompt state, so
    // there it is the row that causes the refusal.
    const std::vector<Case> cases{
        {SemanticInputState::prompt, 5, true},   {SemanticInputState::armed, 5, true},
        {SemanticInputState::idle, 5, false},    {SemanticInputState::submitted, 5, false},
        {SemanticInputState::prompt, 6, false},  {SemanticInputState::prompt, 25, false},
        {SemanticInputState::prompt, -1, false},
    };
    for (const auto& c : cases) {
        buffer.setSemanticInput(c.input);
        EXPECT_EQ(buffer.canReuseSemanticGroup(c.row), c.expected)
            << "input " << static_cast<int>(c.input) << " row " << c.row;
    }

    // A mark of an older group on the start row does not make it reusable.
    buffer.setSemanticInput(SemanticInputState::prompt);
    const uint64_t group = buffer.activeSemanticGroupID();
    wipe(5);
    // The tracked line is still on row 5 and again has an opening mark, so the start row lookup
    // succeeds. The differing group id is the one thing left to refuse reuse.
    line(5).setSemanticMark(Kind::initial, 0, group + 1);
    EXPECT_FALSE(buffer.canReuseSemanticGroup(5));
}

TEST_F(BufferSemanticPromptsTest, HardContinuationOfTheActiveGroup) {
    // No group has been opened, so the active id is 0 and every row must be refused.
    EXPECT_FALSE(buffer.rowContinuesActiveGroupHard(3));
    // With no active group, group 0 must not match.
    line(3).setSemanticHardContinuationGroup(0);
    EXPECT_FALSE(buffer.rowContinuesActiveGroupHard(3));

    const uint64_t group = openPrompt(2);
    line(3).setSemanticHardContinuationGroup(group);
    // Row 4 has no hard-continuation group of its own and qualifies through its joining mark. Rows
    // 5 and 6 repeat both ways with a foreign group and must fail.
    line(4).setSemanticMark(Kind::continuation, 0, group);
    line(5).setSemanticHardContinuationGroup(group + 1);
    line(6).setSemanticMark(Kind::right, 0, group + 1);

    EXPECT_TRUE(buffer.rowContinuesActiveGroupHard(3));
    EXPECT_TRUE(buffer.rowContinuesActiveGroupHard(4));
    EXPECT_FALSE(buffer.rowContinuesActiveGroupHard(5));
    EXPECT_FALSE(buffer.rowContinuesActiveGroupHard(6));
    EXPECT_FALSE(buffer.rowContinuesActiveGroupHard(25));
    EXPECT_FALSE(buffer.rowContinuesActiveGroupHard(-1));
}

TEST_F(BufferSemanticPromptsTest, StaleCellsLoseTheirPromptAndInputCodes) {
    BufferLine& l = line(4);
    for (uint8_t code = 0; code <= 6; ++code) {
        // Cell i gets code i, its own letter and the protected flag, so the loop below can tell
        // whether clearing the code disturbed anything else in the cell.
        l.storePacked(code, PackedCell::make(PackedCell::scalar, 'a' + code, 0, 0, true, 0, code));
    }
    const uint64_t before = l.generation();

    buffer.clearStaleSemanticCells(l);

    for (uint8_t code = 0; code <= 6; ++code) {
        const PackedCell cell = l.packedCell(code);
        EXPECT_EQ(cell.semanticContentCode(), code == 6 ? 6 : 0) << "code " << int(code);
        EXPECT_EQ(cell.content(), uint32_t('a' + code));
        EXPECT_TRUE(cell.isProtected());
    }
    // Seven cells were stored but the generation rises by 5, one for each of codes 1 to 5. Cells 0
    // and 6 were therefore not rewritten, even with the same value.
    EXPECT_EQ(l.generation() - before, 5u);
}

} // namespace
} // namespace pallux
