/*
 * Checks the buffer's own state with no terminal attached: the size of its line ring, tab stops,
 * cursor and margin setters, blank cells, clearing, and the count of rows that carry images. A new
 * buffer has room for its rows but holds none, so tests that touch a row first call
 * fillViewportRows or push lines themselves. Rows in the ring count from the oldest line, and the
 * cursor row is relative to yBase, so several tests work out absolute rows by adding the two.
 */
#include "engine/screen/Buffer.h"

#include <gtest/gtest.h>

#include <limits>

namespace pallux {
namespace {

class BufferTest : public ::testing::Test {
protected:
    // 80 columns, 25 rows, tab width 8 and 500 lines of scrollback. Each test gets a fresh
    // fixture, so changes made here do not carry over.
    Buffer buffer{80, 25, 8, 500, BidiPresentationState()};
};

TEST_F(BufferTest, NewBufferShape) {
    // The capacity is the 25 screen rows plus 500 of scrollback; the count stays 0 until rows are
    // filled in.
    EXPECT_EQ(buffer.lines().maxLength(), 525);
    EXPECT_EQ(buffer.lines().count(), 0);
    EXPECT_EQ(buffer.scrollBottom(), 24);
    EXPECT_EQ(buffer.marginRight(), 79);
    EXPECT_TRUE(buffer.hasScrollback());
    std::vector<int64_t> stops;
    for (size_t c = 0; c < buffer.tabStops().size(); ++c)
        if (buffer.tabStops()[c]) stops.push_back(static_cast<int64_t>(c));
    EXPECT_EQ(stops, (std::vector<int64_t>{0, 8, 16, 24, 32, 40, 48, 56, 64, 72}));

    buffer.fillViewportRows();
    EXPECT_EQ(buffer.lines().count(), 25);
    EXPECT_EQ(buffer.lines()[0]->usedLength(), 0);
    EXPECT_EQ(buffer.lines()[0]->owningBuffer(), &buffer);
    buffer.fillViewportRows(); // already filled: nothing more
    EXPECT_EQ(buffer.lines().count(), 25);

    // No scrollback value at all gives a ring of just the screen rows and turns reflow off.
    Buffer alternate(80, 25, 8, std::nullopt, BidiPresentationState());
    EXPECT_EQ(alternate.lines().maxLength(), 25);
    EXPECT_FALSE(alternate.isReflowEnabled());
}

// A negative scrollback counts as zero. A huge one is cut to the ring's maximum, since adding the
// 25 rows to the largest int64_t would overflow.
TEST_F(BufferTest, ScrollbackIsClampedToASaneRing) {
    Buffer negative(80, 25, 8, -100, BidiPresentationState());
    EXPECT_EQ(negative.lines().maxLength(), 25);
    EXPECT_EQ(negative.scrollback(), 0);
    Buffer huge(80, 25, 8, std::numeric_limits<int64_t>::max(), BidiPresentationState());
    EXPECT_EQ(huge.lines().maxLength(), Buffer::maximumRingLength);
    huge.fillViewportRows();
    EXPECT_EQ(huge.lines()[24]->count(), 80);

    Buffer nearCap(80, 25, 8, 2'147'483'640, BidiPresentationState());
    // 2147483640 plus 25 rows would be 2147483665, so the length is held at 2147483647, the
    // largest signed 32-bit value.
    EXPECT_EQ(nearCap.getCorrectBufferLength(25), 2'147'483'647);
    nearCap.setScrollback(-5);
    EXPECT_EQ(nearCap.scrollback(), 0);
    EXPECT_EQ(nearCap.getCorrectBufferLength(25), 25);
}

TEST_F(BufferTest, TabStopNavigation) {
    struct Case {
        bool marginMode;
        int64_t marginRight;
        int64_t cursor;
        // A value of -1 makes the search start at the cursor column.
        int64_t from;
        int64_t next;
    };
    // With no stop after 72, the search ends at the last column, 79. With the right margin at 39,
    // the stop at 40 is out of reach and the answer is 39, even when the start, 45, is already
    // past the margin.
    const Case cases[] = {
        {false, 79, 75, -1, 79}, {false, 79, 79, -1, 79}, {false, 79, 0, -1, 8},
        {false, 79, 8, -1, 16},  {true, 39, 0, 45, 39},   {true, 39, 33, -1, 39},
    };
    for (const auto& c : cases) {
        buffer.setMarginRight(c.marginRight);
        buffer.setX(c.cursor);
        EXPECT_EQ(buffer.nextTabStop(c.marginMode, c.from), c.next) << c.cursor << " " << c.from;
    }
    buffer.setX(8);
    // A stop under the starting column does not count, so going back from 8 gives 0.
    EXPECT_EQ(buffer.previousTabStop(), 0);
    buffer.setX(0);
    EXPECT_EQ(buffer.previousTabStop(), 0);
    EXPECT_EQ(buffer.previousTabStop(20), 16);
    // A negative start comes back unchanged.
    EXPECT_EQ(buffer.previousTabStop(-5), -5);

    // Re-laying stops from a column keeps those to its left.
    buffer.tabStops()[3] = true;
    // The new stops continue from the last old one before column 20: 16 + 5 gives 21, then 26. The
    // stop set by hand at column 3 stays.
    buffer.setupTabStops(20, 5);
    EXPECT_TRUE(buffer.tabStops()[3]);
    EXPECT_TRUE(buffer.tabStops()[16]);
    EXPECT_TRUE(buffer.tabStops()[21]);
    EXPECT_TRUE(buffer.tabStops()[26]);
}

// A negative value leaves the earlier one in place and is not clamped to zero: y stays 5 and x
// stays 3.
TEST_F(BufferTest, NegativeCoordinatesAreIgnored) {
    buffer.setY(5);
    buffer.setY(-1);
    buffer.setX(3);
    buffer.setX(-2);
    buffer.setYDisp(-1);
    buffer.setScrollTop(-1);
    buffer.setScrollBottom(-3);
    EXPECT_EQ(buffer.y(), 5);
    EXPECT_EQ(buffer.x(), 3);
    EXPECT_EQ(buffer.yDisp(), 0);
    EXPECT_EQ(buffer.scrollTop(), 0);
    EXPECT_EQ(buffer.scrollBottom(), 24);
}

// Blank cells come in two forms. A plain palette background yields a fixed raw value, while a
// style such as bold is kept in the cell arena and the blank refers to it by style id.
TEST_F(BufferTest, BlankAndNullCells) {
    EXPECT_EQ(buffer.getPackedBlankCell(Attribute()), PackedCell());
    Attribute palette;
    palette.bg = Attribute::Color::ansi256(4);
    EXPECT_EQ(buffer.getPackedBlankCell(palette), PackedCell{0x12});
    Attribute bold;
    bold.style = CharacterStyle::bold;
    const PackedCell b = buffer.getPackedBlankCell(bold);
    EXPECT_EQ(b.kind(), PackedCell::scalar);
    // The packed blank has content 0, whereas the unpacked null cell below holds a space.
    EXPECT_EQ(b.content(), 0u);
    EXPECT_EQ(buffer.cellArena()->attribute(b.styleId()), bold);

    const CharData null = Buffer::getNullCell();
    EXPECT_EQ(null.code, ' ');
    EXPECT_EQ(null.attribute, Attribute::empty());
    EXPECT_EQ(Buffer::getNullCell(bold).attribute, bold);

    buffer.fillViewportRows();
    // Columns off either end of the row give the null character and do not fail.
    EXPECT_EQ(buffer.getChar({200, 0}), CharData::Null);
    EXPECT_EQ(buffer.getChar({-1, 0}), CharData::Null);
    buffer.lines()[3]->set(2, CharData(bold, 'q', 1));
    EXPECT_EQ(buffer.getCharAtBufferRelative({2, 3}).code, 'q');

    auto line = buffer.getBlankLine(palette, true);
    EXPECT_TRUE(line->isWrapped());
    // The fill attribute has to reach both the cells of the row and the blank used for its tail.
    EXPECT_EQ(line->tailBlankCell(), PackedCell{0x12});
    EXPECT_EQ(line->packedCell(79), PackedCell{0x12});
}

TEST_F(BufferTest, ClearScrollbackKeepsTheScreenAndTheSavedRow) {
    // Fills the ring to its capacity of 525, so the screen is rows 500 to 524.
    for (int i = 0; i < 525; ++i)
        buffer.lines().push(buffer.getBlankLine(Attribute()));
    buffer.setYBase(500);
    buffer.setYDisp(480);
    buffer.setSavedY(10);
    buffer.setY(7);
    buffer.setLinesTop(42);
    const auto topScreenLine = buffer.lines()[500];
    buffer.clearScrollback();
    EXPECT_EQ(buffer.yBase(), 0);
    EXPECT_EQ(buffer.yDisp(), 0);
    // Rows counted from the top of the screen keep their values, because the screen moves as a
    // whole from row 500 to row 0. The absolute yBase and yDisp must drop to 0 with it.
    EXPECT_EQ(buffer.savedY(), 10);
    EXPECT_EQ(buffer.y(), 7);
    EXPECT_EQ(buffer.linesTop(), 42);
    EXPECT_EQ(buffer.lines().count(), 25);
    EXPECT_EQ(buffer.lines()[0], topScreenLine);

    buffer.clearScrollback(); // nothing above the screen any more
    EXPECT_EQ(buffer.lines().count(), 25);
}

// Clearing empties the ring and resets the cursor, margins and prompt state but leaves the saved
// cursor alone; a soft reset is what drops the saved position, attribute, origin mode and charset.
TEST_F(BufferTest, ClearAndSoftReset) {
    buffer.fillViewportRows();
    buffer.setX(4);
    buffer.setY(4);
    buffer.setYBase(2);
    buffer.setScrollTop(3);
    buffer.setMarginLeft(5);
    buffer.setSemanticInput(SemanticInputState::armed);
    buffer.beginSemanticPromptGroup(0);
    buffer.setSavedX(9);
    buffer.clear();
    EXPECT_EQ(buffer.lines().count(), 0);
    EXPECT_EQ(buffer.x(), 0);
    EXPECT_EQ(buffer.yBase(), 0);
    EXPECT_EQ(buffer.scrollTop(), 0);
    EXPECT_EQ(buffer.marginLeft(), 0);
    EXPECT_EQ(buffer.semanticInput(), SemanticInputState::idle);
    EXPECT_FALSE(buffer.semanticPromptStartLine());
    EXPECT_EQ(buffer.activeSemanticGroupID(), 0u);
    EXPECT_EQ(buffer.savedX(), 9); // the saved cursor survives a clear

    Attribute red;
    red.fg = Attribute::Color::ansi256(1);
    buffer.setSavedAttr(red);
    buffer.setSavedOriginMode(true);
    buffer.setSavedCharset(CharSets::all().at('0'));
    buffer.setMarginRight(20);
    buffer.softReset();
    EXPECT_EQ(buffer.savedAttr(), Attribute());
    EXPECT_EQ(buffer.savedX(), 0);
    EXPECT_FALSE(buffer.savedOriginMode());
    EXPECT_FALSE(buffer.savedCharset());
    // The right margin returns to the last column of the 80.
    EXPECT_EQ(buffer.marginRight(), 79);
}

// The cursor's absolute row is yBase plus y, here 75 + 24 = 99, and it is in view when it lies
// within the 25 rows starting at yDisp.
TEST_F(BufferTest, CursorInViewportFollowsTheCursorRow) {
    for (int i = 0; i < 100; ++i)
        buffer.lines().push(buffer.getBlankLine(Attribute()));
    buffer.setYBase(75);
    buffer.setYDisp(75);
    buffer.setY(24);
    EXPECT_TRUE(buffer.isCursorInViewPort());
    buffer.setYDisp(40); // looking at history: rows 40...64
    EXPECT_FALSE(buffer.isCursorInViewPort());
    buffer.setY(0);
    // Shows rows 51 to 75, the highest position in the history that still includes row 75.
    buffer.setYDisp(75 - 24);
    EXPECT_TRUE(buffer.isCursorInViewPort()); // cursor row 75 is the viewport's last row
    // One row further up shows 50 to 74, which just misses the cursor.
    buffer.setYDisp(75 - 25);
    EXPECT_FALSE(buffer.isCursorInViewPort());
}

// The smallest image that can be attached. Its size and column do not matter here, only that a row
// has one.
class Slice : public TerminalImage {
public:
    int64_t pixelWidth() const override { return 1; }
    int64_t pixelHeight() const override { return 1; }
    int64_t col() const override { return 0; }
    void setCol(int64_t) override {}
};

TEST_F(BufferTest, ImageCounting) {
    buffer.fillViewportRows();
    buffer.attachImage(std::make_shared<Slice>(), 2);
    buffer.attachImage(std::make_shared<Slice>(), 2);
    buffer.attachImage(std::make_shared<Slice>(), 5);
    // Rows are counted, not images: three images on rows 2 and 5 make 2.
    EXPECT_EQ(buffer.linesWithImagesCount(), 2);
    EXPECT_TRUE(buffer.hasAnyImages());
    const uint64_t g = buffer.lines()[2]->generation();
    buffer.clearImagesFromLine(2);
    EXPECT_EQ(buffer.lines()[2]->generation(), g + BufferLine::metadataStep);
    // Clearing a row that has no images left must not lower the count a second time.
    buffer.clearImagesFromLine(2);
    EXPECT_EQ(buffer.linesWithImagesCount(), 1);
    // A deliberately wrong count, to show that recalculating goes by the rows and not by the old
    // value.
    buffer.setLinesWithImagesCount(7);
    buffer.recalculateLinesWithImagesCount();
    EXPECT_EQ(buffer.linesWithImagesCount(), 1);

    // Recycling a line with images is reported so the count can follow.
    buffer.lines().push(buffer.getBlankLine(Attribute()));
    // Row 5 carries an image and is reused as the blank row 10. The ring returns true but does not
    // touch the buffer's count, so whoever scrolls has to take one off, as done below.
    EXPECT_EQ(buffer.lines().shiftUpAndRecycleLines(5, 10, PackedCell(), false, BidiPresentationState()),
              true);
    EXPECT_FALSE(buffer.lines()[10]->hasImages());
    buffer.setLinesWithImagesCount(buffer.linesWithImagesCount() - 1); // the scroll code's share
    // The row now at 5 has no images, so the same call returns false and the count must stay.
    EXPECT_EQ(buffer.lines().shiftUpAndRecycleLines(5, 10, PackedCell(), false, BidiPresentationState()),
              false);

    // Emptying the ring uncounts every line that carried images.
    buffer.attachImage(std::make_shared<Slice>(), 0);
    EXPECT_EQ(buffer.linesWithImagesCount(), 1);
    buffer.clear();
    EXPECT_EQ(buffer.linesWithImagesCount(), 0);
}

// A line can be held longer than its buffer. The buffer must clear the owner pointer in its lines
// when it is destroyed, or the survivor would point at a dead object.
TEST(BufferLifetimeTest, LinesOutlivingTheirBufferSeeNoOwner) {
    BufferLinePointer survivor;
    {
        Buffer buffer(10, 2, 8, 0, BidiPresentationState());
        buffer.fillViewportRows();
        survivor = buffer.lines()[0];
        EXPECT_EQ(survivor->owningBuffer(), &buffer);
    }
    EXPECT_EQ(survivor->owningBuffer(), nullptr);
}

} // namespace
} // namespace pallux
