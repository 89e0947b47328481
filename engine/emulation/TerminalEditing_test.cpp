/*
 * Feeds erase, insert, delete, repeat and index sequences to small terminals and checks the rows,
 * wrap flags, cell styles, images and cursor they leave behind. Tests build a fresh
 * TerminalFixture per scenario, usually fill it with labelRows, place the cursor with moveTo, feed
 * the sequence and compare rows as text. labelRows puts the row number in front of the label
 * ("r2abcdef" in row 2), so a row that moved shows where it came from. moveTo counts from 0 while
 * the parameters inside sequences count from 1, and column 10 of a 10-column screen is the
 * pending-wrap column.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/screen/TerminalImage.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TerminalTestAccess.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::FakeImage;
using test_support::labelRows;
using test_support::TerminalFixture;

// Cells of kind 2 and up carry their background in the packed cell, so they are read through
// blankAttribute; lower kinds hold a style id that the arena turns into an attribute. Erased cells
// can therefore be checked for colour like written ones.
Attribute::Color backgroundOf(TerminalFixture& f, int64_t col, int64_t row) {
    const PackedCell cell = f.t().getLine(row)->packedCell(col);
    if (cell.kind() >= 2) return CellArena::blankAttribute(cell).bg;
    return f.t().cellArena()->attribute(cell.styleId()).bg;
}

TEST(TerminalEditing, EraseInLine) {
    struct Case {
        const char* name;
        int64_t x;
        const char* input;
        const char* expected;
    };
    // With the cursor on column 3 of "r0abcdef", EL 0 removes columns 3 to 9 and leaves "r0a",
    // while EL 1 blanks columns 0 to 3, the cursor's own included, and leaves four spaces before
    // "cdef". In column 10 there is nothing to the right for EL 0, and EL 1 covers all ten
    // columns.
    const Case cases[] = {
        {"EL 0", 3, "\x1b[K", "r0a"},
        {"EL 1", 3, "\x1b[1K", "    cdef"},
        {"EL 2", 3, "\x1b[2K", ""},
        {"EL 0 in the pending-wrap column erases nothing", 10, "\x1b[K", "r0abcdef"},
        {"EL 1 in the pending-wrap column erases the row", 10, "\x1b[1K", ""},
        {"EL 5 changes nothing", 3, "\x1b[5K", "r0abcdef"},
    };
    for (const auto& c : cases) {
        TerminalFixture f(optionsOfSize(10, 3));
        labelRows(f, "abcdef");
        // Marked as a continuation by hand, so that the last check can tell that EL leaves the
        // flag alone even when it empties the row.
        f.b().lines()[0]->setIsWrapped(true);
        f.moveTo(c.x, 0);
        f.feed(c.input);
        EXPECT_EQ(f.row(0), c.expected) << c.name;
        EXPECT_TRUE(f.b().lines()[0]->isWrapped()) << c.name;
    }
}

TEST(TerminalEditing, EraseInDisplay) {
    TerminalFixture f(optionsOfSize(10, 4));
    labelRows(f, "abcdef");
    for (int r = 0; r < 4; ++r)
        f.b().lines()[r]->setIsWrapped(true);
    // From column 0 ED 0 takes the whole of row 1, so that row stops being a continuation as the
    // rows below it do. Row 0 lies above the cursor and keeps its text.
    f.moveTo(0, 1);
    f.feed("\x1b[J");
    EXPECT_EQ(f.row(0), "r0abcdef");
    EXPECT_EQ(f.row(1), "");
    EXPECT_EQ(f.row(3), "");
    EXPECT_FALSE(f.b().lines()[1]->isWrapped());
    EXPECT_FALSE(f.b().lines()[2]->isWrapped());

    TerminalFixture g(optionsOfSize(10, 4));
    labelRows(g, "abcdef");
    for (int r = 0; r < 4; ++r)
        g.b().lines()[r]->setIsWrapped(true);
    // From column 2 the cells "r1" survive, so row 1 still continues the row above and keeps its
    // flag.
    g.moveTo(2, 1);
    g.feed("\x1b[J");
    EXPECT_EQ(g.row(1), "r1");
    EXPECT_TRUE(g.b().lines()[1]->isWrapped());
    // ED 1 from the last column clears the next row's continuation too.
    g.moveTo(9, 2);
    g.feed("\x1b[1J");
    EXPECT_EQ(g.row(0), "");
    EXPECT_EQ(g.row(2), "");
    EXPECT_FALSE(g.b().lines()[3]->isWrapped());
}

TEST(TerminalEditing, ClearingTheScreenKeepsHistoryAndClearingHistoryKeepsTheScreen) {
    TerminalFixture f(optionsOfSize(10, 3));
    // Five lines on three rows push "a" and "b" into history: yBase is 2 and the screen shows "c",
    // "d" and "e".
    f.feed("a\r\nb\r\nc\r\nd\r\ne");
    f.feed("\x1b[2J");
    EXPECT_EQ(f.b().yBase(), 2);
    EXPECT_EQ(f.ringLine(0), "a");
    EXPECT_EQ(f.row(0), "");

    TerminalFixture g(optionsOfSize(10, 3));
    g.feed("a\r\nb\r\nc\r\nd\r\ne");
    // ED 3 drops the two history lines, so the screen's base and the view both fall to 0 while the
    // visible rows stay.
    g.feed("\x1b[3J");
    EXPECT_EQ(g.b().yBase(), 0);
    EXPECT_EQ(g.b().yDisp(), 0);
    EXPECT_EQ(g.row(0), "c");
    EXPECT_EQ(g.row(2), "e");
    // The cursor is homed after the switch to the alternate screen so that the X lands in row 0,
    // where ED 3 must leave it.
    g.feed("\x1b[?1049h\x1b[HX\x1b[3J");
    EXPECT_EQ(g.row(0), "X");
}

TEST(TerminalEditing, ProtectedCellsAndTheTwoProtectionKinds) {
    struct Case {
        const char* name;
        const char* protect; // how "ab" gets protected
        const char* erase;
        const char* expected;
    };
    // "cd" is written without protection, so it goes in all six cases and only the fate of "ab"
    // differs. The ECH cases home the cursor first, because ECH 4 erases from the cursor on and
    // has to cover columns 0 to 3.
    const Case cases[] = {
        {"DEC protection yields to ED 2", "\x1b[1\"q", "\x1b[2J", ""},
        {"DEC protection holds against DECSED", "\x1b[1\"q", "\x1b[?2J", "ab"},
        {"DEC protection yields to ECH", "\x1b[1\"q", "\x1b[H\x1b[4X", ""},
        {"ISO protection holds against ED 2", "\x1bV", "\x1b[2J", "ab"},
        {"ISO protection holds against EL", "\x1bV", "\x1b[2K", "ab"},
        {"ISO protection holds against ECH", "\x1bV", "\x1b[H\x1b[4X", "ab"},
    };
    for (const auto& c : cases) {
        TerminalFixture f(optionsOfSize(10, 3));
        f.feed(std::string(c.protect) + "ab");
        // Each kind of protection has its own end sequence, ESC W for ISO and DECSCA 0 for DEC.
        // The second byte of the start sequence, 'V' or '[', tells which one is needed.
        f.feed(c.protect[1] == 'V' ? "\x1bW" : "\x1b[0\"q");
        f.feed("cd");
        f.feed(c.erase);
        EXPECT_EQ(f.row(0), c.expected) << c.name;
    }
}

TEST(TerminalEditing, AnyEraseOnARowDropsItsImages) {
    for (const char* erase : {"\x1b[K", "\x1b[J", "\x1b[X"}) {
        TerminalFixture f(optionsOfSize(10, 3));
        f.b().attachImage(std::make_shared<FakeImage>(), 0);
        // On row 0 the erases reach only from column 8 on, yet the image goes: images are dropped
        // by row, not by the columns erased. The buffer's count of lines with images must fall
        // along with the line's own.
        f.moveTo(8, 0);
        f.feed(erase);
        EXPECT_FALSE(f.b().lines()[0]->hasImages()) << erase;
        EXPECT_EQ(f.b().linesWithImagesCount(), 0) << erase;
    }
}

TEST(TerminalEditing, InsertAndDeleteCharacters) {
    TerminalFixture f(optionsOfSize(10, 3));
    labelRows(f, "abcdef");
    f.moveTo(2, 0);
    // ICH 2 moves "abcdef" two columns right, which fills the ten columns exactly, so no letter is
    // pushed off the edge.
    f.feed("\x1b[2@");
    EXPECT_EQ(f.row(0), "r0  abcdef");
    // The cursor is still on column 2, so DCH 3 removes the two inserted blanks and the "a".
    f.feed("\x1b[3P");
    EXPECT_EQ(f.row(0), "r0bcdef");
    // Inside margins 3..5 (1-based 4;6): DCH 10 deletes the three columns left to the margin.
    f.feed("\x1b[?69h\x1b[4;6s");
    f.moveTo(3, 1);
    f.feed("\x1b[10P");
    EXPECT_EQ(f.row(1), "r1a   ef");
    f.moveTo(1, 2);
    f.feed("\x1b[2@\x1b[2P");
    EXPECT_EQ(f.row(2), "r2abcdef");
}

// The width state of each cell of a row: 0 one column, 1 and 2 the halves of a wide character.
std::string widthStates(TerminalFixture& f, int64_t row) {
    std::string states;
    for (int64_t col = 0; col < f.t().cols(); ++col)
        states += char('0' + f.t().getLine(row)->packedCell(col).widthStateCode());
    return states;
}

TEST(TerminalEditing, RepeatRepeatsTheCharacterLeftOfTheCursor) {
    // Written as UTF-8 bytes, so the test does not depend on the encoding of the source.
    const std::string wide = "\xe4\xb8\x80"; // U+4E00, two columns
    const std::string shownWide = wide + " "; // as a row shows it: its empty second column a space
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> rows;
        std::vector<std::string> widths;
        Position cursor;
    };
    // In the wrapping case "abc" and the first wide character take columns 0 to 4 and two repeats
    // reach column 8. The third would need columns 9 and 10, so it goes whole to row 1 and column
    // 9 keeps width 0. At column 0 no character stands to the left, so REP writes two blanks over
    // "ab" and still moves the cursor.
    const Case cases[] = {
        {"a letter", "ab\x1b[3b", {"abbbb", ""}, {"0000000000", "0000000000"}, {5, 0}},
        {"a count of 0 or 1 repeats once", "a\x1b[0b\x1b[1b", {"aaa", ""}, {"0000000000", "0000000000"}, {3, 0}},
        {"at column 0 empty cells", "abcd\r\x1b[2b", {"  cd", ""}, {"0000000000", "0000000000"}, {2, 0}},
        {"a wide character, whole", wide + "\x1b[2b", {shownWide + shownWide + shownWide, ""}, {"1212120000", "0000000000"}, {6, 0}},
        {"a wide character wraps whole at the edge", "abc" + wide + "\x1b[3b", {"abc" + shownWide + shownWide + shownWide, shownWide},
         {"0001212120", "1200000000"}, {2, 1}},
        {"a cluster", "e\xcc\x81\x1b[2b", {"e\xcc\x81" "e\xcc\x81" "e\xcc\x81", ""}, {"0000000000", "0000000000"}, {3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture f(optionsOfSize(10, 3));
        f.feed(c.input);
        for (size_t r = 0; r < c.rows.size(); ++r) {
            EXPECT_EQ(f.row(int64_t(r)), c.rows[r]) << "row " << r;
            // The text shows the second half of a wide character as a space, so only the width
            // states tell it from a real space.
            EXPECT_EQ(widthStates(f, int64_t(r)), c.widths[r]) << "row " << r;
        }
        EXPECT_EQ(f.cursor(), c.cursor);
    }
}

TEST(TerminalEditing, RepeatKeepsTheRepeatedCharactersStyleAndCutsAHugeCount) {
    // The repeats take the style of the character, not the current one.
    TerminalFixture f(optionsOfSize(10, 3));
    // The style is reset before REP, so a repeat in the current style would show the default
    // foreground. Three characters of two columns each cover columns 0 to 5, second halves
    // included.
    f.feed("\x1b[31m\xe4\xb8\x80\x1b[m\x1b[2b");
    for (int64_t col = 0; col < 6; ++col)
        EXPECT_EQ(f.t().cellArena()->attribute(f.t().getLine(0)->packedCell(col).styleId()).fg,
                  Attribute::Color::ansi256(1))
            << "column " << col;
    // A huge count is cut to twice the screen.
    TerminalFixture g(optionsOfSize(10, 3));
    // On a 10 by 3 screen the count becomes 60, which makes 61 letters with the first: six full
    // rows and one letter on a seventh. Seven rows on a screen of three leave four in history.
    g.feed("b\x1b[99999b");
    EXPECT_EQ(g.b().yBase(), 4);
    EXPECT_EQ(g.row(1), "bbbbbbbbbb");
    EXPECT_EQ(g.row(2), "b");
}

TEST(TerminalEditing, InsertAndDeleteLinesStayInsideTheRegion) {
    TerminalFixture f(optionsOfSize(10, 8));
    labelRows(f, "abcdef");
    // The region is rows 1 to 5 counted from 0, so row 0 lies outside it and the first IL does
    // nothing.
    f.feed("\x1b[2;6r");
    f.moveTo(0, 0);
    f.feed("\x1b[L");
    EXPECT_EQ(f.row(0), "r0abcdef");
    f.moveTo(0, 3);
    // The count is cut to what the region holds below the cursor: rows 3 to 5 go blank. The
    // displaced rows are lost and not pushed into history, so yBase stays 0.
    f.feed("\x1b[100L");
    EXPECT_EQ(f.row(2), "r2abcdef");
    EXPECT_EQ(f.row(3), "");
    EXPECT_EQ(f.row(5), "");
    EXPECT_EQ(f.row(6), "r6abcdef");
    EXPECT_EQ(f.b().yBase(), 0);

    TerminalFixture g(optionsOfSize(10, 8));
    labelRows(g, "abcdef");
    g.feed("\x1b[2;6r\x1b[44m");
    g.moveTo(4, 7);
    g.feed("\x1b[M");
    EXPECT_EQ(g.row(7), "r7abcdef");
    g.moveTo(4, 2);
    // Rows 2 and 3 go, rows 4 and 5 take their places, and two blank rows come in at the region's
    // bottom with the background set by SGR 44. Row 6, below the region, does not move.
    g.feed("\x1b[2M");
    EXPECT_EQ(g.row(2), "r4abcdef");
    EXPECT_EQ(g.row(3), "r5abcdef");
    EXPECT_EQ(g.row(4), "");
    EXPECT_EQ(g.row(6), "r6abcdef");
    EXPECT_EQ(backgroundOf(g, 0, 5), Attribute::Color::ansi256(4));
}

TEST(TerminalEditing, InsertAndDeleteLinesLeaveTheCursorWhereItIs) {
    struct Case {
        const char* name;
        const char* setup;
        Position at;
        const char* edit;
        Position cursor;
    };
    // Neither homes the column; DL alone takes the cursor out of the pending-wrap column.
    const Case cases[] = {
        {"IL", "", {4, 2}, "\x1b[2L", {4, 2}},
        {"DL", "", {4, 2}, "\x1b[2M", {4, 2}},
        {"IL in the pending-wrap column", "", {10, 2}, "\x1b[L", {10, 2}},
        {"DL in the pending-wrap column", "", {10, 2}, "\x1b[M", {9, 2}},
        {"IL inside a region", "\x1b[2;4r", {6, 2}, "\x1b[L", {6, 2}},
        {"DL inside a region", "\x1b[2;4r", {6, 2}, "\x1b[M", {6, 2}},
        {"IL below a region", "\x1b[2;3r", {6, 4}, "\x1b[L", {6, 4}},
        {"DL below a region", "\x1b[2;3r", {6, 4}, "\x1b[M", {6, 4}},
        {"IL inside the margins", "\x1b[?69h\x1b[3;8s", {5, 1}, "\x1b[L", {5, 1}},
        {"DL inside the margins", "\x1b[?69h\x1b[3;8s", {5, 1}, "\x1b[M", {5, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture f(optionsOfSize(10, 6));
        labelRows(f, "abcdef");
        f.feed(c.setup);
        // The cursor is placed after the setup because setting a region or margins homes it.
        f.moveTo(c.at.col, c.at.row);
        f.feed(c.edit);
        EXPECT_EQ(f.cursor(), c.cursor);
    }
    // The line edits still happened: IL opens a blank row at the cursor, DL pulls the next one up.
    TerminalFixture f(optionsOfSize(10, 6));
    labelRows(f, "abcdef");
    f.moveTo(4, 2);
    f.feed("\x1b[LX");
    EXPECT_EQ(f.row(2), "    X");
    EXPECT_EQ(f.row(3), "r2abcdef");
    // After the X the cursor is on column 5. DL removes that row and keeps the column, so the Y
    // replaces the "d" of the row pulled up.
    f.feed("\x1b[MY");
    EXPECT_EQ(f.row(2), "r2abcYef");
}

TEST(TerminalEditing, ColumnInsertAndDelete) {
    TerminalFixture f(optionsOfSize(10, 4));
    labelRows(f, "abcdef");
    for (int r = 0; r < 4; ++r)
        f.b().lines()[r]->setIsWrapped(true);
    f.feed("\x1b[2;3r\x1b[44m");
    // DECIC works with the cursor outside the region and fills with the erase blank.
    f.moveTo(1, 0);
    // Two columns open at column 1 in rows 1 and 2, the region, so "r1abcdef" becomes "r  1abcdef"
    // and fills the row. Row 0 holds the cursor but lies outside the region, and keeps its text
    // and flag.
    f.feed("\x1b[2'}");
    EXPECT_EQ(f.row(0), "r0abcdef");
    EXPECT_EQ(f.row(1), "r  1abcdef");
    EXPECT_EQ(backgroundOf(f, 1, 1), Attribute::Color::ansi256(4));
    EXPECT_FALSE(f.b().lines()[1]->isWrapped());
    EXPECT_TRUE(f.b().lines()[0]->isWrapped());
    // DECDC needs the cursor inside the region.
    f.moveTo(1, 0);
    f.feed("\x1b[2'~");
    EXPECT_EQ(f.row(1), "r  1abcdef");
    f.moveTo(1, 2);
    // The cursor is on row 2, but the deletion takes the two inserted columns out of both rows of
    // the region.
    f.feed("\x1b[2'~");
    // The columns come back as erase spaces at the right edge.
    EXPECT_EQ(f.row(1), "r1abcdef  ");
    EXPECT_EQ(f.row(2), "r2abcdef  ");
}

TEST(TerminalEditing, ForwardAndBackIndexScrollColumnsAtTheMargins) {
    TerminalFixture f(optionsOfSize(10, 3));
    labelRows(f, "abcdef");
    f.moveTo(9, 1);
    // The literal is split because "\x1b9" would be read as one longer hex escape. In the last
    // column ESC 9 cannot move right, so the content of every row shifts left by one and the
    // cursor stays.
    f.feed("\x1b" "9");
    EXPECT_EQ(f.row(0), "0abcdef   ");
    EXPECT_EQ(f.row(2), "2abcdef   ");
    EXPECT_EQ(f.cursor(), (Position{9, 1}));
    f.moveTo(0, 1);
    // In column 0 ESC 6 shifts the content right instead. The space that ESC 9 left in column 9
    // falls off the edge, so the row ends with its "f".
    f.feed("\x1b" "6");
    EXPECT_EQ(f.row(1), " 1abcdef");
    f.moveTo(4, 1);
    // Away from the margin ESC 6 only moves the cursor, from column 4 to 3.
    f.feed("\x1b" "6");
    EXPECT_EQ(f.cursor(), (Position{3, 1}));
}

} // namespace
} // namespace pallux
