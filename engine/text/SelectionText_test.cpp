/*
 * Checks the text copied for given selection ends by feeding output to a real terminal, storing
 * the ends directly and comparing the resulting string. Tables of cases cover character and block
 * selections, and separate tests compare modes over the same ends and switch between screens.
 * Positions are written column first, then row, both counted from zero. Many expectations depend
 * on the screen size passed to the fixture, because it decides where lines wrap and how many blank
 * rows exist.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/text/SelectionService.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::TerminalFixture;
using Mode = SelectionService::SelectionMode;

// A terminal and its selection, whose ends the tests store directly: the text readers must cope
// with whatever ends the gestures leave.
struct Copy : TerminalFixture {
    // The fixture is a base class, so it is built before this member and the terminal passed here
    // already exists.
    SelectionService selection{terminal, false};

    explicit Copy(int64_t cols = 20, int64_t rows = 8) : TerminalFixture(optionsOfSize(cols, rows)) {}

    // Sets both ends, the mode and the block flag on every call, so one fixture can be read
    // several times without settings left over from the previous read.
    std::string text(Position start, Position end, Mode mode = Mode::character, bool block = false) {
        selection.setStart(start);
        selection.setEnd(end);
        selection.setSelectionMode(mode);
        selection.setIsBlock(block);
        return selection.getSelectedText();
    }
};

using test_support::wideZhong;
const std::string wideWen = "\xE6\x96\x87";

TEST(SelectedText, CharacterSelectionsCopyWhatWasWritten) {
    // The output is fed to an empty terminal before the selection from start to end is read.
    struct Case {
        std::string name;
        std::string output;
        Position start;
        Position end;
        std::string expected;
    };
    // Escape sequences count rows and columns from one, so 1;6H puts "cd" at column 5 and leaves
    // columns 2 to 4 unwritten, which read as three spaces. With 20 columns, 25 letters fill row 0
    // and wrap five onto row 1, so the second logical line starts on row 2.
    const Case cases[] = {
        {"never-written rest of the row is dropped", "abc", {0, 0}, {19, 0}, "abc"},
        {"written spaces stay", "abc   ", {0, 0}, {19, 0}, "abc   "},
        {"a never-written cell between written ones is a space", "ab\x1b[1;6Hcd", {0, 0}, {19, 0}, "ab   cd"},
        {"a wrapped logical line has no line feeds",
         std::string(20, 'a') + std::string(20, 'b') + "cc",
         {0, 0},
         {19, 2},
         std::string(20, 'a') + std::string(20, 'b') + "cc"},
        {"two wrapped logical lines are one line feed apart",
         std::string(25, 'a') + "\r\n" + std::string(25, 'b'),
         {0, 0},
         {10, 3},
         std::string(25, 'a') + "\n" + std::string(25, 'b')},
        {"blank rows between become empty lines",
         "\x1b[4;1Hrow three\x1b[7;1Hrow six",
         {4, 3},
         {3, 6},
         "three\n\n\nrow"},
        {"blank rows at the end give nothing", "one\r\ntwo", {0, 0}, {5, 5}, "one\ntwo"},
        {"a selection from a blank row starts with a line feed", "\r\nx", {0, 0}, {5, 1}, "\nx"},
        {"a backward selection copies the same text", "one\r\ntwo", {2, 1}, {1, 0}, "ne\ntw"},
        {"the end column is not copied, even the last one",
         "abcdefghijklmnopqrst",
         {0, 0},
         {19, 0},
         "abcdefghijklmnopqrs"},
        {"a wide character copies once",
         wideZhong + wideWen + "x",
         {0, 0},
         {5, 0},
         wideZhong + wideWen + "x"},
        {"an end in the right half of a wide character takes it",
         wideZhong + wideWen,
         {0, 0},
         {3, 0},
         wideZhong + wideWen},
        {"a cluster in one cell copies whole",
         "e\xCC\x81 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!",
         {0, 0},
         {4, 0},
         "e\xCC\x81 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
        {"equal ends copy nothing", "abc", {1, 0}, {1, 0}, ""},
        {"rows past the buffer are left out", "one", {0, 0}, {5, 100}, "one"},
        {"a start past the buffer copies nothing", "one", {0, 100}, {5, 101}, ""},
        {"a start before the buffer copies nothing", "one", {0, -1}, {3, 0}, ""},
        {"columns past the row are read as its end", "one\r\ntwo", {50, 0}, {50, 1}, "\ntwo"},
    };
    for (const auto& c : cases) {
        // A new terminal for each case keeps earlier output and cursor position out of the next
        // one.
        Copy f;
        f.feed(c.output);
        EXPECT_EQ(f.text(c.start, c.end), c.expected) << c.name;
        // The text does not depend on the selection being shown.
        EXPECT_FALSE(f.selection.active()) << c.name;
    }
}

TEST(SelectedText, RowSelectionsCopyTheirLastRowToItsEnd) {
    Copy f;
    // The second line has exactly 20 characters, so its "!" sits in column 19, the one column on
    // which the modes differ.
    f.feed("first\r\nsecond line is full!");
    // The row selection stores the last column as its end; a character selection with the same
    // ends stops before that column.
    EXPECT_EQ(f.text({0, 0}, {19, 1}, Mode::row), "first\nsecond line is full!");
    // The ends must be put in order before the last column is widened; otherwise the widening
    // would land on row 0 and the "!" would be lost.
    EXPECT_EQ(f.text({19, 1}, {0, 0}, Mode::row), "first\nsecond line is full!");
    EXPECT_EQ(f.text({0, 0}, {19, 1}, Mode::word), "first\nsecond line is full");
    EXPECT_EQ(f.text({0, 0}, {19, 1}, Mode::character), "first\nsecond line is full");
}

TEST(SelectedText, BlockSelectionsCopyTheSameColumnsOfEveryRow) {
    struct Case {
        std::string name;
        std::string output;
        Position start;
        Position end;
        std::string expected;
    };
    const std::string grid = "0123456789\r\nabcdefghij\r\nABCDEFGHIJ";
    // The grid fills three of the five rows, so a block clamped from row 100 to row 4 still yields
    // two empty lines after "AB". Equal columns must produce no range at all: an empty range would
    // still add a line feed between rows. In the wide character case the characters occupy columns
    // 2 to 3 and 6 to 7, so a block from 3 to 7 cuts both.
    const Case cases[] = {
        {"three rows", grid, {2, 0}, {6, 2}, "2345\ncdef\nCDEF"},
        {"corners given the other way round", grid, {6, 2}, {2, 0}, "2345\ncdef\nCDEF"},
        {"a blank row stays an empty line", "0123456789\r\n\r\nABCDEFGHIJ", {2, 0}, {6, 2}, "2345\n\nCDEF"},
        {"written spaces at the end of a row go", "abc      x", {0, 0}, {8, 0}, "abc"},
        {"the last column is included", "0123456789", {5, 0}, {9, 0}, "56789"},
        {"equal columns copy nothing", grid, {3, 0}, {3, 2}, ""},
        {"rows past the buffer are left out", grid, {0, 1}, {2, 100}, "ab\nAB\n\n"},
        {"rows before the buffer are left out", grid, {0, -5}, {2, 0}, "01"},
        {"wide characters cut by either edge are taken whole",
         "ab" + wideZhong + "cd" + wideZhong,
         {3, 0},
         {7, 0},
         wideZhong + "cd" + wideZhong},
    };
    for (const auto& c : cases) {
        Copy f(10, 5);
        f.feed(c.output);
        EXPECT_EQ(f.text(c.start, c.end, Mode::character, true), c.expected) << c.name;
    }
}

TEST(SelectedText, OnlyABlockDropsWrittenTrailingSpacesAndOnlyItTakesTheLastColumn) {
    // Ten columns make 9 the last one, so the same ends at row 1 give "5678" as characters and
    // "56789" as a block.
    Copy f(10, 3);
    f.feed("abc   \r\n0123456789");
    EXPECT_EQ(f.text({0, 0}, {9, 0}), "abc   ");
    EXPECT_EQ(f.text({0, 0}, {9, 0}, Mode::character, true), "abc");
    EXPECT_EQ(f.text({5, 1}, {9, 1}), "5678");
    EXPECT_EQ(f.text({5, 1}, {9, 1}, Mode::character, true), "56789");
}

TEST(SelectedText, ReadsTheBufferOnShow) {
    Copy f(10, 3);
    f.feed("normal");
    // The first sequence switches to the alternate screen and the second moves the cursor home, so
    // that "alt" starts at column 0 rather than after "normal".
    f.feed("\x1b[?1049h\x1b[Halt");
    EXPECT_EQ(f.text({0, 0}, {9, 0}), "alt");
    EXPECT_EQ(f.text({0, 0}, {9, 0}, Mode::character, true), "alt");
    f.feed("\x1b[?1049l");
    // Leaving the alternate screen brings the earlier contents back, and the same selection object
    // follows because the buffer is looked up on each read.
    EXPECT_EQ(f.text({0, 0}, {9, 0}), "normal");
}

} // namespace
} // namespace pallux
