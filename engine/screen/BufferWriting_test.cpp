/*
 * Checks how printed characters land in the grid: where they wrap, what happens to wide characters
 * cut in two, and which rows get the wrapped mark. Tests either call the buffer's insert methods
 * directly, to see how many cells were taken, or feed text and escape sequences through a terminal
 * and read back rows and cursor. A cursor column equal to the column count is the pending wrap:
 * the row is full, and the next character does the wrapping. A second suite checks how carriage
 * return, line feed and backspace treat margins, the scroll region and that pending position.
 */
#include <gtest/gtest.h>

#include "engine/screen/TerminalImage.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TerminalTestAccess.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::FakeImage;
using test_support::labelRows;
using test_support::TerminalFixture;

// A two-column character; its UTF-8 form is the bytes e4 b8 ad, which a later test feeds as text.
constexpr uint32_t kWide = 0x4E2D;

PackedCell narrow(uint32_t scalar) { return PackedCell::make(0, scalar, 0, 0, false, 0, 0); }
// Width state 1 marks a left half and makes insertCharacter take two columns. The caller passes
// just this cell; insertCharacter builds the right half, with width state 2, itself.
PackedCell wide(uint32_t scalar) { return PackedCell::make(0, scalar, 0, 1, false, 0, 0); }

// In five columns a wide character at column 4 would need column 5, so the wrap comes before
// anything is stored and the "e" already there survives.
TEST(BufferWriting, AWideCharacterAtTheLastColumnWrapsToTheNextRow) {
    TerminalFixture f(optionsOfSize(5, 3));
    f.feed("abcde");
    f.moveTo(4, 0);
    // A state unlike the default one, so that the check on the next row proves the wrap carried it
    // over.
    f.b().lines()[0]->setBidiState(BidiPresentationState{BidiSupportMode::explicit_, false,
                                                         BidiDirection::rightToLeft, false});
    f.b().insertCharacter(wide(kWide));
    EXPECT_EQ(f.cursor(), (Position{2, 1}));
    const auto& next = f.b().lines()[1];
    EXPECT_TRUE(next->isWrapped());
    EXPECT_EQ(next->bidiState().fallbackDirection, BidiDirection::rightToLeft);
    EXPECT_EQ(next->packedCell(0).content(), kWide);
    EXPECT_EQ(next->packedCell(0).widthStateCode(), 1);
    EXPECT_EQ(next->packedCell(1).widthStateCode(), 2);
    EXPECT_EQ(f.row(0), "abcde");
}

// With wraparound off, a wide character that does not fit is refused with the cursor unmoved,
// while a narrow one is pulled back to the last column.
TEST(BufferWriting, WithoutWraparoundWideIsDroppedAndNarrowOverwritesTheLastColumn) {
    TerminalFixture f(optionsOfSize(5, 3));
    TerminalTestAccess::setWraparound(f.t(), false);
    f.moveTo(4, 0);
    f.b().insertCharacter(wide(kWide));
    EXPECT_EQ(f.cursor(), (Position{4, 0}));
    EXPECT_EQ(f.row(0), "");
    // The x fills column 4 and leaves the cursor at 5. The y and the z are then each put back at
    // column 4, so just the z remains.
    f.feed("xyz");
    EXPECT_EQ(f.row(0), "    z");
    EXPECT_EQ(f.cursor(), (Position{5, 0}));
    const uint8_t run[] = {'1', '2', '3', '4', '5', '6', '7'};
    f.moveTo(0, 1);
    // Five of the seven bytes fit. The count tells the caller where the run stopped, since the
    // bulk path does not overwrite the last column with the rest.
    EXPECT_EQ(f.b().insertAsciiRun(run, 0, 0), 5);
    EXPECT_EQ(f.row(1), "12345");
}

TEST(BufferWriting, WrapBelowTheRegionMovesDownAndNeverScrollsTheRegion) {
    TerminalFixture f(optionsOfSize(4, 6));
    for (int r = 0; r < 6; ++r) {
        f.moveTo(0, r);
        f.feed("r" + std::to_string(r));
    }
    // Limits scrolling to rows 0 to 2, so rows 4 and 5 used below lie outside the region.
    f.feed("\x1b[1;3r");
    f.moveTo(0, 4);
    f.feed("abcdef");
    EXPECT_EQ(f.row(4), "abcd");
    EXPECT_EQ(f.row(5), "ef");
    EXPECT_TRUE(f.b().lines()[5]->isWrapped());
    // On the last row the wrap stays there and the region keeps its text.
    f.feed("ghij");
    // The g and h fill columns 2 and 3 after "ef". The wrap then returns to column 0 without
    // leaving row 5, so i and j replace "ef".
    EXPECT_EQ(f.row(5), "ijgh");
    EXPECT_EQ(f.row(0), "r0");
    EXPECT_EQ(f.cursor(), (Position{2, 5}));
}

TEST(BufferWriting, AsciiRunsWrapAndRepairWideCells) {
    TerminalFixture f(optionsOfSize(5, 3));
    const uint8_t run[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    // The run is stored in two pieces, five cells on row 0 and two on row 1, and the returned
    // count covers both.
    EXPECT_EQ(f.b().insertAsciiRun(run, 3, 0), 7);
    EXPECT_EQ(f.row(0), "abcde");
    EXPECT_EQ(f.row(1), "fg");
    EXPECT_TRUE(f.b().lines()[1]->isWrapped());
    EXPECT_EQ(f.b().lines()[1]->packedCell(0).styleId(), 3);

    // Writing over either half of a wide character blanks the other half, keeping its style.
    f.moveTo(0, 2);
    // The two wide characters take columns 0-1 and 2-3. The first has style 7, so the blank left
    // behind can be told from a default cell.
    f.b().insertCharacter(PackedCell::make(0, kWide, 7, 1, false, 0, 0));
    f.b().insertCharacter(wide(kWide));
    const uint8_t one[] = {'x'};
    f.moveTo(1, 2);
    // Column 1 is the right half of the first character, so the left half at column 0 has to be
    // blanked.
    f.b().insertAsciiRun(one, 0, 0);
    f.moveTo(2, 2);
    // Column 2 is the left half of the second character, so here it is the right half at column 3
    // that goes. This goes through insertCharacter's own repair and not the bulk path's.
    f.b().insertCharacter(narrow('y'));
    const auto& line = f.b().lines()[2];
    EXPECT_EQ(line->packedCell(0).content(), 0u);
    EXPECT_EQ(line->packedCell(0).widthStateCode(), 0);
    EXPECT_EQ(line->packedCell(0).styleId(), 7);
    EXPECT_EQ(line->packedCell(3).widthStateCode(), 0);
    EXPECT_EQ(line->packedCell(3).content(), 0u);
    EXPECT_EQ(f.row(2), " xy");
}

// A run that fits what is left of the row, one that ends exactly at the right edge (or margin)
// and leaves the wrap pending, and one a cell too long, each followed by one more character.
TEST(BufferWriting, AsciiRunsEndingAtOrPastTheRightEdge) {
    struct Case {
        const char* setup;
        int64_t x;
        std::string run;
        std::string row0;
        std::string row1;
        Position cursor;
    };
    // Without margins, five cells fit from column 3 of an eight-column row. The sequence in the
    // last three cases sets one-based margins 2 to 6, columns 1 to 5, so four cells fit from
    // column 2 and a wrap resumes at column 1, hence the leading space in the second row.
    const Case cases[] = {
        {"", 3, "abcd", "   abcdZ", "", {8, 0}},
        {"", 3, "abcde", "   abcde", "Z", {1, 1}},
        {"", 3, "abcdef", "   abcde", "fZ", {2, 1}},
        {"\x1b[?69h\x1b[2;6s", 2, "abc", "  abcZ", "", {6, 0}},
        {"\x1b[?69h\x1b[2;6s", 2, "abcd", "  abcd", " Z", {2, 1}},
        {"\x1b[?69h\x1b[2;6s", 2, "abcde", "  abcd", " eZ", {3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setup) + " " + c.run);
        TerminalFixture f(optionsOfSize(8, 3));
        f.feed(c.setup);
        f.moveTo(c.x, 0);
        const std::span<const uint8_t> run(reinterpret_cast<const uint8_t*>(c.run.data()), c.run.size());
        EXPECT_EQ(f.b().insertAsciiRun(run, 4, 0), static_cast<int64_t>(c.run.size()));
        f.feed("Z");
        EXPECT_EQ(f.row(0), c.row0);
        EXPECT_EQ(f.row(1), c.row1);
        EXPECT_EQ(f.cursor(), c.cursor);
        // Ending exactly at the edge must not mark row 1 by itself; the mark appears once a
        // character really moves there.
        EXPECT_EQ(f.b().lines()[1]->isWrapped(), !c.row1.empty());
        EXPECT_EQ(f.b().lines()[0]->packedCell(c.x).styleId(), 4);
    }
}

// Three wide characters and an "a" make seven cells. Five would fit on the first row, but the
// sixth is a right half, so the run gives back one cell and stores four. Column 4 stays blank and
// the third character starts row 1 whole.
TEST(BufferWriting, ScalarRunsFitWholeCharactersPerRow) {
    TerminalFixture f(optionsOfSize(5, 3));
    const uint64_t left = PackedCell::make(0, kWide, 0, 1, false, 0, 0).rawValue;
    const uint64_t right = PackedCell::make(0, 0, 0, 2, false, 0, 0).rawValue;
    const uint64_t cells[] = {left, right, left, right, left, right, PackedCell::make(0, 'a', 0, 0, false, 0, 0).rawValue};
    EXPECT_EQ(f.b().insertCellRun(cells), 7);
    EXPECT_EQ(f.b().lines()[0]->packedCell(3).widthStateCode(), 2);
    EXPECT_EQ(f.b().lines()[0]->packedCell(4).content(), 0u);
    EXPECT_EQ(f.b().lines()[1]->packedCell(0).content(), kWide);
    EXPECT_EQ(f.b().lines()[1]->packedCell(2).content(), uint32_t('a'));
    EXPECT_EQ(f.cursor(), (Position{3, 1}));
    // A wide scalar that can never fit between one-column margins stops the run.
    f.feed("\x1b[?69h\x1b[2;2s");
    f.moveTo(1, 2);
    // Taking nothing is what ends the run: wrapping would not help, because the next row has the
    // same single column.
    EXPECT_EQ(f.b().insertCellRun(cells), 0);
}

TEST(BufferWriting, AWideCharacterBetweenOneColumnMarginsIsDropped) {
    // The margin is the last column: the wide cell used to be stored there with no right half.
    for (const int64_t margin : {4, 2}) {
        SCOPED_TRACE(margin);
        TerminalFixture f(optionsOfSize(5, 3));
        // The sequence counts columns from one, so margin 4 is sent as 5;5.
        f.feed("\x1b[?69h\x1b[" + std::to_string(margin + 1) + ";" + std::to_string(margin + 1) + "s");
        f.moveTo(margin, 0);
        // The wide character is dropped without moving the cursor, so the x that follows lands on
        // the margin column.
        f.feed("\xe4\xb8\xadx");
        for (int64_t r = 0; r < 3; ++r)
            for (int64_t c = 0; c < 5; ++c)
                EXPECT_NE(f.b().lines()[r]->packedCell(c).widthStateCode(), 1) << r << "," << c;
        EXPECT_EQ(f.row(0), std::string(static_cast<size_t>(margin), ' ') + "x");
    }
}

// Shifting the rest of the row is done one character at a time, so in insert mode the bulk call
// takes nothing and returns 0. The fed "XY" still gets in and pushes "bcd" two columns to the
// right.
TEST(BufferWriting, InsertModeShiftsAndBlocksRuns) {
    TerminalFixture f(optionsOfSize(6, 2));
    f.feed("abcd");
    f.t().setInsertMode(true);
    f.moveTo(1, 0);
    const uint8_t run[] = {'x'};
    EXPECT_EQ(f.b().insertAsciiRun(run, 0, 0), 0);
    f.feed("XY");
    EXPECT_EQ(f.row(0), "aXYbcd");
}

// Both the row's own images and the buffer's count of rows with images have to go when text is
// printed over them.
TEST(BufferWriting, PrintingOnARowDropsItsImages) {
    TerminalFixture f(optionsOfSize(6, 2));
    f.b().attachImage(std::make_shared<FakeImage>(), 0);
    EXPECT_EQ(f.b().linesWithImagesCount(), 1);
    f.feed("a");
    EXPECT_EQ(f.b().linesWithImagesCount(), 0);
    EXPECT_FALSE(f.b().lines()[0]->hasImages());
}

TEST(LineControls, CarriageReturnLineFeedAndBackspace) {
    struct Case {
        const char* name;
        bool marginMode;
        // One-based, as sent in the margin sequence; 3 and 8 mean columns 2 to 7. The positions in
        // the same case count from zero.
        int left, right;
        bool lineFeedMode;
        bool originMode;
        Position start;
        const char* input;
        Position expected;
    };
    // The pending wrap at column 20 acts as the last column, 19: a line feed goes down from there,
    // and a backspace steps left of it to 18.
    const Case cases[] = {
        {"CR inside margins goes to the left margin", true, 3, 8, false, false, {5, 1}, "\r", {2, 1}},
        {"CR left of the margin goes to 0", true, 3, 8, false, false, {1, 1}, "\r", {0, 1}},
        {"LF on the last row below the region stays", false, 0, 0, false, false, {4, 9}, "\n", {4, 9}},
        {"LF pulls a pending wrap back", false, 0, 0, false, false, {20, 1}, "\n", {19, 2}},
        {"LF with line feed mode returns", false, 0, 0, true, false, {4, 1}, "\n", {0, 2}},
        {"LF with line feed, origin and margin mode returns to the margin", true, 3, 8, true, true, {4, 1}, "\n",
         {2, 2}},
        {"BS at the left margin stays", true, 3, 8, false, false, {2, 1}, "\b", {2, 1}},
        {"BS left of the margin moves", true, 3, 8, false, false, {1, 1}, "\b", {0, 1}},
        {"BS at column 0 stays", false, 0, 0, false, false, {0, 1}, "\b", {0, 1}},
        {"BS from the pending wrap", false, 0, 0, false, false, {20, 1}, "\b", {18, 1}},
    };
    for (const auto& c : cases) {
        TerminalFixture f(optionsOfSize(20, 10));
        f.feed("\x1b[1;5r");
        if (c.marginMode) f.feed("\x1b[?69h\x1b[" + std::to_string(c.left) + ";" + std::to_string(c.right) + "s");
        TerminalTestAccess::setLineFeedMode(f.t(), c.lineFeedMode);
        TerminalTestAccess::setOriginMode(f.t(), c.originMode);
        // Placed after the modes and margins, because setting a region or margins homes the cursor
        // on VT terminals.
        f.moveTo(c.start.col, c.start.row);
        f.feed(c.input);
        EXPECT_EQ(f.cursor(), c.expected) << c.name;
    }
}

// Row 4 is the bottom of the region, but column 12 is right of the margins, columns 2 to 7. The
// line feed must neither scroll the text nor move the cursor.
TEST(LineControls, LineFeedAtTheBottomMarginOutsideTheMarginsDoesNothing) {
    TerminalFixture f(optionsOfSize(20, 5));
    f.feed("top");
    f.feed("\x1b[?69h\x1b[3;8s");
    f.moveTo(12, 4);
    f.feed("\n");
    EXPECT_EQ(f.cursor(), (Position{12, 4}));
    EXPECT_EQ(f.row(0), "top");
}

// An explicit line feed starts a new line of text, so a leftover wrapped mark would wrongly join
// the two rows. The refresh range has to reach from the row left to the row entered.
TEST(LineControls, LineFeedClearsTheWrappedMarkOfTheRowItEnters) {
    TerminalFixture f(optionsOfSize(20, 5));
    f.b().lines()[1]->setIsWrapped(true);
    f.feed("\n");
    EXPECT_FALSE(f.b().lines()[1]->isWrapped());
    EXPECT_EQ(f.t().refreshStart(), 0);
    EXPECT_GE(f.t().refreshEnd(), 1);
}

} // namespace
} // namespace pallux
