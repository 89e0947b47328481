/*
 * Puts a real buffer through edits, scrolls, recycling, replacement and height changes, and checks
 * the ranges the tracker reports. The fixture records once, after scrolling, so its tests start
 * from a matching record with yBase 5; a test that needs a later starting point records again.
 * Expected buffer rows are the screen rows plus yBase. Two tests stand outside the fixture: one
 * asks for more rows than the ring holds, the other covers the debug text of Line.
 */
#include "engine/screen/LineChangeTracker.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/screen/Buffer.h"
#include "engine/screen/Line.h"

namespace pallux {
namespace {

// An 80x25 screen that has already scrolled five lines into its history, so screen rows and ring
// indexes differ.
class LineChangeTrackerTest : public ::testing::Test {
protected:
    static constexpr int64_t kRows = 25;

    LineChangeTrackerTest() {
        buffer.fillViewportRows();
        for (int i = 0; i < 5; ++i)
            scrollOneLine();
        tracker.record(buffer, kRows);
    }

    void scrollOneLine() {
        buffer.lines().push(buffer.getBlankLine(Attribute()));
        // The base follows the pushed line, so the screen stays on the last kRows lines of the
        // ring.
        buffer.setYBase(buffer.yBase() + 1);
        buffer.setYDisp(buffer.yDisp() + 1);
    }

    BufferLine& screenLine(int64_t row) { return *buffer.lines()[buffer.yBase() + row]; }

    Buffer buffer{80, kRows, 8, 500, BidiPresentationState::defaultState()};
    LineChangeTracker tracker;
};

TEST_F(LineChangeTrackerTest, NothingChangedReportsNothing) {
    EXPECT_EQ(tracker.changedScreenRows(buffer, kRows), std::nullopt);
    EXPECT_EQ(tracker.changedBufferRows(buffer, kRows), std::nullopt);
    EXPECT_EQ(tracker.yBase(), 5);

    // Recording again reuses the same storage.
    const auto* storage = tracker.rows().data();
    // Clearing a vector keeps its capacity and the row count is the same, so the data pointer must
    // not move.
    tracker.record(buffer, kRows);
    EXPECT_EQ(tracker.rows().data(), storage);
}

TEST_F(LineChangeTrackerTest, EditedRowIsReportedInBothCoordinates) {
    const int64_t base = buffer.yBase();
    screenLine(3).set(5, CharData(Attribute(), 'x', 1));
    EXPECT_EQ(tracker.changedScreenRows(buffer, kRows), (UpdateRows{3, 3}));
    EXPECT_EQ(tracker.changedBufferRows(buffer, kRows), (UpdateRows{base + 3, base + 3}));

    // A flag change counts like a cell edit. The answer is one span, so the untouched rows 4 to 16
    // fall inside it.
    screenLine(17).setIsWrapped(true);
    EXPECT_EQ(tracker.changedScreenRows(buffer, kRows), (UpdateRows{3, 17}));
    EXPECT_EQ(tracker.changedBufferRows(buffer, kRows), (UpdateRows{base + 3, base + 17}));

    tracker.record(buffer, kRows);
    EXPECT_EQ(tracker.changedScreenRows(buffer, kRows), std::nullopt);
}

TEST_F(LineChangeTrackerTest, ScrollMovesEveryScreenRowButOnlyAddsOneBufferRow) {
    scrollOneLine();
    const int64_t base = buffer.yBase();
    // Each screen row now holds a different line from the one recorded there, although no old line
    // was edited.
    EXPECT_EQ(tracker.changedScreenRows(buffer, kRows), (UpdateRows{0, kRows - 1}));
    // Followed by ring index, rows 6 to 29 match their records. Only index 30 is new: it maps to
    // slot 25, one past the last recorded slot.
    EXPECT_EQ(tracker.changedBufferRows(buffer, kRows), (UpdateRows{base + kRows - 1, base + kRows - 1}));

    // A row edited after moving is still matched against its old record.
    screenLine(10).set(0, CharData(Attribute(), 'y', 1));
    // Screen row 10 is ring index 16, recorded in slot 11. Its identity still matches but its
    // generation does not, so the range starts there and runs on to the new bottom row.
    EXPECT_EQ(tracker.changedBufferRows(buffer, kRows), (UpdateRows{base + 10, base + kRows - 1}));
}

TEST_F(LineChangeTrackerTest, HeightChangeReportsEverything) {
    const int64_t base = buffer.yBase();
    // The record holds 25 rows, so asking for 30 returns the full height without comparing any
    // line.
    EXPECT_EQ(tracker.changedScreenRows(buffer, 30), (UpdateRows{0, 29}));
    EXPECT_EQ(tracker.changedBufferRows(buffer, 30), (UpdateRows{base, base + 29}));
}

TEST_F(LineChangeTrackerTest, NoRowsMeansNoAnswer) {
    for (const int64_t rows : {0, -1}) {
        EXPECT_EQ(tracker.changedScreenRows(buffer, rows), std::nullopt) << rows;
        EXPECT_EQ(tracker.changedBufferRows(buffer, rows), std::nullopt) << rows;
    }
}

TEST_F(LineChangeTrackerTest, RecycledLineCountsAsChangedThoughItIsTheSameObject) {
    // In place: same object on the same row, only its generation tells.
    const auto* before = buffer.lines()[buffer.yBase() + 7].get();
    screenLine(7).recycle(PackedCell{}, false, BidiPresentationState::defaultState());
    ASSERT_EQ(buffer.lines()[buffer.yBase() + 7].get(), before);
    EXPECT_EQ(tracker.changedScreenRows(buffer, kRows), (UpdateRows{7, 7}));

    // Through the ring: the top line of rows 20...24 comes back as the bottom one.
    tracker.record(buffer, kRows);
    const int64_t base = buffer.yBase();
    ASSERT_TRUE(buffer.lines()
                    .shiftUpAndRecycleLines(base + 20, base + 24, PackedCell{}, false,
                                            BidiPresentationState::defaultState())
                    .has_value());
    // Rows 20 to 23 take the line from one row below and row 24 gets the recycled one. The base
    // has not moved, so the same five rows differ by ring index too.
    EXPECT_EQ(tracker.changedScreenRows(buffer, kRows), (UpdateRows{20, 24}));
    EXPECT_EQ(tracker.changedBufferRows(buffer, kRows), (UpdateRows{base + 20, base + 24}));
}

TEST_F(LineChangeTrackerTest, ReplacedLineIsReportedAndNotKeptAlive) {
    // This reference keeps the replaced line in existence, so that its use count can still be read
    // below.
    const BufferLinePointer old = buffer.lines()[buffer.yBase() + 12];
    buffer.lines().set(buffer.yBase() + 12, buffer.getBlankLine(Attribute()));
    // Nothing but this test holds the replaced line.
    EXPECT_EQ(old.useCount(), 1u);
    EXPECT_EQ(tracker.changedScreenRows(buffer, kRows), (UpdateRows{12, 12}));
}

TEST(LineChangeTrackerRingTest, RowsBeyondTheRingAreRecordedAsEmpty) {
    Buffer buffer(80, 25, 8, 500, BidiPresentationState::defaultState());
    buffer.fillViewportRows();
    LineChangeTracker tracker;
    tracker.record(buffer, 30);
    ASSERT_EQ(tracker.rows().size(), 30u);
    EXPECT_FALSE(tracker.rows()[25].has_value());
    // Slots 25 to 29 are empty both in the record and now, and two empty rows compare as equal.
    EXPECT_EQ(tracker.changedScreenRows(buffer, 30), std::nullopt);
    EXPECT_EQ(buffer.lines().count(), 25);

    buffer.lines().push(buffer.getBlankLine(Attribute()));
    // Row 25 goes from empty to holding a line, which differs without any identity being compared.
    EXPECT_EQ(tracker.changedScreenRows(buffer, 30), (UpdateRows{25, 25}));
    EXPECT_EQ(tracker.changedBufferRows(buffer, 30), (UpdateRows{25, 25}));

    // Rows that had lines and lost them count as changed too.
    tracker.record(buffer, 30);
    buffer.clear();
    // Rows 0 to 25 were recorded with lines; rows 26 to 29 were empty before and after, so the
    // range stops at 25.
    EXPECT_EQ(tracker.changedScreenRows(buffer, 30), (UpdateRows{0, 25}));
}

// The separator follows every fragment, so one without text still leaves its brackets. Only a
// fragment that is exactly one line feed is escaped; a line feed inside longer text stays as it
// is.
TEST(LineTest, DebugDescription) {
    struct Case {
        std::vector<LineFragment> fragments;
        int64_t length;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{}, 0, "[]"},
        {{{"ab", 4, 0, 2}, {"\n", 4, 2, 1}}, 3, "2/3: [ab][\\n]["},
        {{{std::nullopt, 0, 0, 0}}, 0, "1/0: []["},
        {{{"a\nb", 1, 3, 3}}, 3, "1/3: [a\nb]["},
    };
    for (const auto& c : cases) {
        const Line line(c.fragments, c.length);
        EXPECT_EQ(line.debugDescription(), c.expected);
    }
}

} // namespace
} // namespace pallux
