#include <gtest/gtest.h>

#include "engine/screen/TerminalImage.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TerminalTestAccess.h"

namespace pallux {
namespace {

using testing::optionsOfSize;
using testing::FakeImage;
using testing::labelRows;
using testing::TerminalFixture;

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
    f.feed("a\r\nb\r\nc\r\nd\r\ne");
    f.feed("\x1b[2J");
    EXPECT_EQ(f.b().yBase(), 2);
    EXPECT_EQ(f.ringLine(0), "a");
    EXPECT_EQ(f.row(0), "");

    TerminalFixture g(optionsOfSize(10, 3));
    g.feed("a\r\nb\r\nc\r\nd\r\ne");
    g.feed("\x1b[3J");
    EXPECT_EQ(g.b().yBase(), 0);
    EXPECT_EQ(g.b().yDisp(), 0);
    EXPECT_EQ(g.row(0), "c");
    EXPECT_EQ(g.row(2), "e");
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
    f.feed("\x1b[2@");
    EXPECT_EQ(f.row(0), "r0  abcdef");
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

TEST(TerminalEditing, RepeatRepeatsTheCellLeftOfTheCursor) {
    TerminalFixture f(optionsOfSize(10, 3));
    f.feed("ab\x1b[3b");
    EXPECT_EQ(f.row(0), "abbbb");
    f.feed("\r\x1b[2b");
    EXPECT_EQ(f.cursor(), (Position{2, 0}));
    EXPECT_EQ(f.row(0), "  bbb");
    // A huge count is cut to twice the screen.
    TerminalFixture g(optionsOfSize(10, 3));
    g.feed("b\x1b[99999b");
    EXPECT_EQ(g.b().yBase(), 4);
    EXPECT_EQ(g.row(1), "bbbbbbbbbb");
    EXPECT_EQ(g.row(2), "b");
}

TEST(TerminalEditing, InsertAndDeleteLinesStayInsideTheRegion) {
    TerminalFixture f(optionsOfSize(10, 8));
    labelRows(f, "abcdef");
    f.feed("\x1b[2;6r");
    f.moveTo(0, 0);
    f.feed("\x1b[L");
    EXPECT_EQ(f.row(0), "r0abcdef");
    f.moveTo(0, 3);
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
    g.feed("\x1b[2M");
    EXPECT_EQ(g.row(2), "r4abcdef");
    EXPECT_EQ(g.row(3), "r5abcdef");
    EXPECT_EQ(g.row(4), "");
    EXPECT_EQ(g.row(6), "r6abcdef");
    EXPECT_EQ(backgroundOf(g, 0, 5), Attribute::Color::ansi256(4));
}

TEST(TerminalEditing, ColumnInsertAndDelete) {
    TerminalFixture f(optionsOfSize(10, 4));
    labelRows(f, "abcdef");
    for (int r = 0; r < 4; ++r)
        f.b().lines()[r]->setIsWrapped(true);
    f.feed("\x1b[2;3r\x1b[44m");
    // DECIC works with the cursor outside the region and fills with the erase blank.
    f.moveTo(1, 0);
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
    f.feed("\x1b[2'~");
    // The columns come back as erase spaces at the right edge.
    EXPECT_EQ(f.row(1), "r1abcdef  ");
    EXPECT_EQ(f.row(2), "r2abcdef  ");
}

TEST(TerminalEditing, ForwardAndBackIndexScrollColumnsAtTheMargins) {
    TerminalFixture f(optionsOfSize(10, 3));
    labelRows(f, "abcdef");
    f.moveTo(9, 1);
    f.feed("\x1b" "9");
    EXPECT_EQ(f.row(0), "0abcdef   ");
    EXPECT_EQ(f.row(2), "2abcdef   ");
    EXPECT_EQ(f.cursor(), (Position{9, 1}));
    f.moveTo(0, 1);
    f.feed("\x1b" "6");
    EXPECT_EQ(f.row(1), " 1abcdef");
    f.moveTo(4, 1);
    f.feed("\x1b" "6");
    EXPECT_EQ(f.cursor(), (Position{3, 1}));
}

} // namespace
} // namespace pallux
