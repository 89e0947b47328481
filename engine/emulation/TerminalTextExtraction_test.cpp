/*
 * Feeds escape sequences and text to small terminals and reads the result back by three routes:
 * selected lines split into fragments, plain text between two positions, and one row as a string.
 * Positions are column first, then buffer row, and the end column is exclusive in all three. The
 * selection tests compare whole fragment lists, built with two helpers, so the place each piece
 * came from is checked as well as its characters. Each test makes its own terminal, so no state
 * passes between them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::TerminalFixture;

// Arguments follow the fragment's field order: buffer row, first column, then length in
// characters.
LineFragment text(std::string t, int64_t line, int64_t location, int64_t length) {
    return {std::move(t), line, location, length};
}
// A line break sits in no column, hence location -1, but its length of 1 counts towards the line.
LineFragment lineEnd(int64_t line) {
    return {std::string("\n"), line, -1, 1};
}

TEST(TerminalSelectedLines, OneLinePerLogicalLineWithWhereEachPieceCameFrom) {
    TerminalFixture f(optionsOfSize(10, 6));
    // A row that wraps, a hard line, a blank row, and a last row.
    f.feed("abcdefghijkl\r\nmn\r\n\r\nop");
    // Guards the setup: ten columns split the twelve letters over rows 0 and 1, and the first
    // expected line joins both.
    ASSERT_TRUE(f.b().lines()[1]->isWrapped());
    // The end {1, 4} excludes column 1, so the last row gives "o" and not "op".
    const std::vector<Line> lines = f.t().getSelectedLines({2, 0}, {1, 4}, f.b());
    const std::vector<std::vector<LineFragment>> expected = {
        {text("cdefghij", 0, 2, 8), text("kl", 1, 0, 2), lineEnd(1)},
        {text("mn", 2, 0, 2), lineEnd(2)},
        {text("", 3, 0, 0), lineEnd(3)},
        {text("o", 4, 0, 1)},
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].fragments(), expected[i]) << "line " << i << ": " << lines[i].debugDescription();
        // For the first line this is 8 + 2 + 1 = 11, the line end included.
        int64_t length = 0;
        for (const auto& fragment : expected[i])
            length += fragment.length;
        EXPECT_EQ(lines[i].length(), length) << "line " << i;
    }
}

TEST(TerminalSelectedLines, CountCharactersNotCellsOrBytes) {
    TerminalFixture f(optionsOfSize(10, 3));
    // A combining sequence, a wide letter and an emoji with a skin tone: three characters.
    f.feed("e\xCC\x81\xE4\xB8\xAD\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
    const std::vector<Line> lines = f.t().getSelectedLines({0, 0}, {9, 0}, f.b());
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].fragments().size(), 1u);
    EXPECT_EQ(lines[0].fragments()[0].length, 3);
    EXPECT_EQ(lines[0].length(), 3);
}

TEST(TerminalSelectedLines, ABlankFirstRowGivesOnlyItsLineEndAndBlankLastRowsAreDropped) {
    TerminalFixture f(optionsOfSize(10, 6));
    // Text stands only in row 1. The selection runs to row 3, yet "x" gets no line end because the
    // blank rows after it are dropped.
    f.feed("\r\nx\r\n\r\n");
    const std::vector<Line> lines = f.t().getSelectedLines({0, 0}, {5, 3}, f.b());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].fragments(), std::vector<LineFragment>{lineEnd(0)});
    EXPECT_EQ(lines[0].length(), 1);
    EXPECT_EQ(lines[1].fragments(), std::vector<LineFragment>{text("x", 1, 0, 1)});
}

TEST(TerminalGetText, ReadsTheActiveBufferBetweenTwoPositionsInEitherOrder) {
    TerminalFixture f(optionsOfSize(10, 4));
    f.feed("one\r\ntwo");
    struct Case {
        Position start;
        Position end;
        std::string expected;
    };
    // Swapped ends give the same text. A start row above or below the buffer gives nothing, while
    // an end row of 50 stops at the last row.
    const Case cases[] = {
        {{1, 0}, {2, 1}, "ne\ntw"}, {{2, 1}, {1, 0}, "ne\ntw"}, {{1, 1}, {1, 1}, ""},
        {{0, 9}, {3, 12}, ""},      {{0, -1}, {3, 1}, ""},      {{0, 0}, {3, 50}, "one\ntwo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.t().getText(c.start, c.end), c.expected)
            << c.start.debugDescription() << " to " << c.end.debugDescription();
    // Switches to the alternate screen and homes the cursor, so the same call must now read
    // "other" and not "one".
    f.feed("\x1b[?1049h\x1b[Hother");
    EXPECT_EQ(f.t().getText({0, 0}, {9, 0}), "other");
}

TEST(TerminalRowText, KeepsColumnsInsideTheRow) {
    TerminalFixture f(optionsOfSize(10, 3));
    // The cursor jump is one-based: column 5 is index 4, so indexes 2 and 3 are never written and
    // read as spaces.
    f.feed("ab\x1b[1;5Hcd");
    struct Case {
        int64_t line;
        int64_t start;
        int64_t end;
        std::string expected;
    };
    // An end of -1 reads to the end of the row's text. Columns outside the row are clamped; a
    // reversed range or a row outside the buffer gives an empty string.
    const Case cases[] = {
        {0, 0, -1, "ab  cd"}, {0, 1, 5, "b  c"}, {0, -3, 2, "ab"}, {0, 3, 500, " cd"},
        {0, 40, -1, ""},      {0, 4, 2, ""},     {-1, 0, -1, ""},  {3, 0, -1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.t().translateBufferLineToString(f.b(), c.line, c.start, c.end), c.expected)
            << c.line << ": " << c.start << "..<" << c.end;
}

} // namespace
} // namespace pallux
