#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/text/SelectionService.h"
#include "platform/unicode/Utf8.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TestBytes.h"

namespace pallux {

// Found by argument lookup, so it has to live beside the type; internal to this file.
static void PrintTo(const SelectionService::IndexRange& r, std::ostream* os) {
    *os << r.lowerBound << "..<" << r.upperBound;
}

namespace {

using IndexRange = SelectionService::IndexRange;
using test_support::optionsOfSize;

std::vector<std::u32string> charsOf(std::u32string_view text) {
    std::vector<std::u32string> chars;
    for (char32_t c : text)
        chars.emplace_back(1, c);
    return chars;
}

using test_support::utf8;

// The index range of the first occurrence of `part` in `text`; none for an empty part.
std::optional<IndexRange> rangeOf(std::u32string_view text, std::u32string_view part) {
    if (part.empty()) return std::nullopt;
    const auto at = static_cast<int64_t>(text.find(part));
    return IndexRange{at, at + static_cast<int64_t>(part.size())};
}

// Each case clicks the first scalar of the first occurrence of `click`; `expected` is the part of
// the text the range must cover, empty for none.
struct ClickCase {
    std::u32string text;
    std::u32string click;
    std::u32string expected;
};

using RangeFunction = std::optional<IndexRange> (*)(const std::vector<std::u32string>&, int64_t);

void expectRanges(RangeFunction function, const std::vector<ClickCase>& cases) {
    for (const auto& c : cases) {
        ASSERT_NE(c.text.find(c.click), std::u32string::npos) << utf8(c.text);
        const auto click = static_cast<int64_t>(c.text.find(c.click));
        EXPECT_EQ(function(charsOf(c.text), click), rangeOf(c.text, c.expected))
            << utf8(c.text) << " clicked at " << click << ", expected \"" << utf8(c.expected) << "\"";
    }
}

TEST(SelectionUrlRange, FindsTheUrlAroundTheClickAndTrimsItsEnd) {
    expectRanges(SelectionService::urlRange,
                 {
                     {U"see https://example.com/x, and", U"example", U"https://example.com/x"},
                     {U"at https://x.org/a; then", U"/a", U"https://x.org/a"},
                     {U"https://x.org/q?a=1&b=2!", U"q?", U"https://x.org/q?a=1&b=2"},
                     // A closing bracket stays when the URL opened it.
                     {U"https://x.org/Foo_(bar) now", U"x.org", U"https://x.org/Foo_(bar)"},
                     {U"https://x.org/[1]", U"x.org", U"https://x.org/[1]"},
                     {U"(see https://x.org/a).", U"x.org", U"https://x.org/a"},
                     {U"[https://x.org/a]", U"x.org", U"https://x.org/a"},
                     // Digits run into the scheme are left out of it.
                     {U"123ftp://host/p", U"host", U"ftp://host/p"},
                     {U"123ftp://host/p", U"123", U""},
                     {U"go www.example.com now", U"example", U"www.example.com"},
                     {U"WWW.EXAMPLE.COM", U"EXAMPLE", U"WWW.EXAMPLE.COM"},
                     {U"a.www.example.com", U"example", U""},
                     {U"xwww.example.com", U"example", U""},
                     {U"7www.example.com", U"example", U""},
                     {U"/www.example.com", U"example", U""},
                     {U"me@www.example.com", U"example", U""},
                     {U"Www.example.com", U"example", U""},
                     {U"wWw.example.com", U"example", U""},
                     // The characters that end a URL, and a scheme with nothing after it.
                     {U"<https://x.y/z>", U"x.y", U"https://x.y/z"},
                     {U"'https://x.y/a'b", U"x.y", U"https://x.y/a"},
                     {U"https://x.y/a|b", U"x.y", U"https://x.y/a"},
                     {U"https://x.y/a\\b", U"x.y", U"https://x.y/a"},
                     {U"https:// x", U"https", U""},
                     {U"mailto:someone", U"someone", U""},
                     {U"plain words", U"words", U""},
                     // Letters and numbers of other scripts belong to a URL; other symbols do not.
                     {U"https://café.fr/ü", U"fr", U"https://café.fr/ü"},
                     {U"https://x.y/a€b", U"x.y", U"https://x.y/a"},
                 });
}

TEST(SelectionPathRange, FindsAPathWithItsLineAndColumn) {
    expectRanges(SelectionService::pathRange,
                 {
                     {U"open ./src/main.cpp:12:5.", U"main", U"./src/main.cpp:12:5"},
                     {U"at /usr/lib/x.so:42 now", U"lib", U"/usr/lib/x.so:42"},
                     {U"at /usr/lib/x.so:42 now", U"42", U"/usr/lib/x.so:42"},
                     {U"src/a.c:1:2:3", U"a.c", U"src/a.c:1:2"},
                     {U"~/notes.md.", U"notes", U"~/notes.md"},
                     {U"/tmp/x:abc", U"x:", U"/tmp/x"},
                     {U"/tmp/x:", U"x:", U"/tmp/x"},
                     {U"/tmp/x::12", U"x:", U"/tmp/x"},
                     {U"a:b/c", U"b/", U"b/c"},
                     {U"a:b/c", U"a:", U""},
                     {U"see ///", U"/", U""},
                     {U"plain.txt", U"plain", U""},
                     {U"/tmp/ünï/файл", U"файл", U"/tmp/ünï/файл"},
                 });
}

TEST(SelectionQuotedRange, PairsDelimitingQuotes) {
    struct Case {
        std::u32string text;
        int64_t click;
        std::u32string expected;
    };
    const Case cases[] = {
        {U"say \"hello world\" now", 4, U"\"hello world\""},
        {U"say \"hello world\" now", 16, U"\"hello world\""},
        {U"x \"a \\\"b\\\" c\" y", 2, U"\"a \\\"b\\\" c\""},
        {U"x \"a \\\"b\\\" c\" y", 12, U"\"a \\\"b\\\" c\""},
        {U"\"a\" \"b\"", 4, U"\"b\""},
        {U"\\\\\"x\"", 2, U"\"x\""},
        {U"\\\"x\"", 1, U""},
        {U"'it' ok", 0, U"'it'"},
        {U"don't 'x'", 3, U""},
        {U"don't 'x'", 6, U"'x'"},
        {U"`ls -l` done", 6, U"`ls -l`"},
        {U"a \"b", 2, U""},
        {U"a \"b", 0, U""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SelectionService::quotedRange(charsOf(c.text), c.click), rangeOf(c.text, c.expected))
            << utf8(c.text) << " clicked at " << c.click;
    }
}

// A terminal with one selection service, and a host that counts selection notices.
struct ChangeCounter : test_support::SendRecorder {
    int changes = 0;
    void selectionChanged(Terminal&) override { ++changes; }
};

struct Screen {
    std::shared_ptr<ChangeCounter> host = std::make_shared<ChangeCounter>();
    std::shared_ptr<Terminal> terminal;
    std::unique_ptr<SelectionService> selection;

    Screen(int64_t cols, int64_t rows, int64_t scrollback = 500)
        : terminal(std::make_shared<Terminal>(host, optionsOfSize(cols, rows, scrollback))),
          selection(std::make_unique<SelectionService>(terminal, false)) {}

    Buffer& b() { return terminal->buffer(); }
    void feed(std::string_view s) {
        terminal->terminalLock().withLock([&] { terminal->feed(s); });
    }
    void doubleClick(int64_t col, int64_t row) { selection->selectWordOrExpression({col, row}, b()); }
    std::pair<Position, Position> selected() const { return {selection->start(), selection->end()}; }
};

// The columns of the occurrence of `part` that covers column `col`, on a row that holds one column
// per character.
std::pair<Position, Position> spanAround(const std::string& rowText, const std::string& part, int64_t col,
                                         int64_t row) {
    for (size_t at = rowText.find(part); at != std::string::npos; at = rowText.find(part, at + 1)) {
        const auto first = static_cast<int64_t>(at);
        const auto last = first + static_cast<int64_t>(part.size());
        if (first <= col && col < last) return {{first, row}, {last, row}};
    }
    ADD_FAILURE() << part << " does not cover column " << col;
    return {};
}

TEST(SelectWordOrExpression, SelectsByTheClassOfTheClickedCharacter) {
    const std::string text = "foo.bar-baz qux   (a [b] c) x_1 n+m";
    struct Case {
        std::string click; // the first character of its first occurrence is clicked
        std::string expected;
    };
    const Case cases[] = {
        {"bar", "foo.bar-baz"},
        {"f", "foo.bar-baz"},
        {"qux", "qux"},
        {"   ", "   "},
        {"(", "(a [b] c)"},
        {")", "(a [b] c)"},
        {"[", "[b]"},
        {"]", "[b]"},
        {"b]", "b"},
        {"x_1", "x_1"},
        {"+", ""},
        {" n", " "},
    };
    for (const auto& c : cases) {
        Screen s(40, 3);
        s.feed(text);
        const int64_t col = static_cast<int64_t>(text.find(c.click));
        s.doubleClick(col, 0);
        const auto expected = c.expected.empty() ? std::pair{Position{col, 0}, Position{col, 0}}
                                                 : spanAround(text, c.expected, col, 0);
        EXPECT_EQ(s.selected(), expected) << "clicked " << c.click;
    }
}

TEST(SelectWordOrExpression, PunctuationInsideAWordSelectsNothingButWordAtFindsTheWord) {
    Screen s(20, 3);
    s.feed("abc-def.ghi");
    for (int64_t col : {3, 7}) {
        s.doubleClick(col, 0);
        EXPECT_EQ(s.selected(), (std::pair{Position{col, 0}, Position{col, 0}}));
        EXPECT_FALSE(s.selection->hasSelectionRange());
        const auto word = s.selection->word({col, 0}, s.b());
        ASSERT_TRUE(word);
        EXPECT_EQ(word->text, "abc-def.ghi");
        EXPECT_EQ(word->start, (Position{0, 0}));
    }
}

TEST(SelectWordOrExpression, RunsOfSpacesAndOfNeverWrittenCellsStopAtEachOther) {
    Screen s(20, 3);
    s.feed("ab   cd");
    s.doubleClick(3, 0);
    EXPECT_EQ(s.selected(), (std::pair{Position{2, 0}, Position{5, 0}}));
    s.doubleClick(12, 0);
    EXPECT_EQ(s.selected(), (std::pair{Position{7, 0}, Position{20, 0}}));
    // A never-written row is one run across the whole width.
    s.doubleClick(4, 1);
    EXPECT_EQ(s.selected(), (std::pair{Position{0, 1}, Position{20, 1}}));
}

TEST(SelectWordOrExpression, LeavesTheSelectionInWordModeAnchoredOnWhatItFound) {
    Screen s(20, 3);
    s.feed("one two");
    s.selection->setIsBlock(true);
    s.selection->setSelectingRows(true);
    s.selection->setRowSelectionAnchor(2);
    const int before = s.host->changes;
    s.doubleClick(5, 0);
    EXPECT_TRUE(s.selection->active());
    EXPECT_EQ(s.host->changes, before + 1);
    EXPECT_FALSE(s.selection->isBlock());
    EXPECT_FALSE(s.selection->selectingRows());
    EXPECT_FALSE(s.selection->rowSelectionAnchor());
    EXPECT_EQ(s.selection->selectionMode(), SelectionService::SelectionMode::word);
    EXPECT_EQ(s.selection->wordSelectionAnchor(),
              (SelectionService::WordAnchor{Position{4, 0}, Position{7, 0}}));
    EXPECT_TRUE(s.selection->hasSelectionRange());
}

TEST(SelectWordOrExpression, ClampsAPositionOutsideTheBuffer) {
    Screen s(20, 3);
    s.feed("word");
    s.doubleClick(-5, -2);
    EXPECT_EQ(s.selected(), (std::pair{Position{0, 0}, Position{4, 0}}));
    s.doubleClick(500, 500);
    const int64_t lastRow = s.b().lines().count() - 1;
    // The last column of the last row: a run of never-written cells that ends at the width.
    EXPECT_EQ(s.selection->end(), (Position{20, lastRow}));
    EXPECT_EQ(s.selection->start().row, lastRow);
}

TEST(SelectWordOrExpression, BracketsBalanceOverRows) {
    struct Case {
        std::string text;
        Position click;
        std::pair<Position, Position> expected;
    };
    const Case cases[] = {
        // Over a hard line end, both ways.
        {"f(a,\r\n  b)", {1, 0}, {{1, 0}, {4, 1}}},
        {"f(a,\r\n  b)", {3, 1}, {{1, 0}, {4, 1}}},
        {"{ [ ( ) ] }", {0, 0}, {{0, 0}, {11, 0}}},
        {"{ [ ( ) ] }", {10, 0}, {{0, 0}, {11, 0}}},
        // A closer that is not the one expected next is passed over.
        {"f(a,\r\n  ] b)", {1, 0}, {{1, 0}, {6, 1}}},
        {"x ( [ ) ] )", {2, 0}, {{2, 0}, {11, 0}}},
        // Backward, an unexpected closer is remembered and the opener before it no longer matches.
        {"( ] )", {4, 0}, {{4, 0}, {4, 0}}},
        // No match: an empty selection at the click.
        {"(open", {0, 0}, {{0, 0}, {0, 0}}},
        {"close)", {5, 0}, {{5, 0}, {5, 0}}},
        {"a\r\nb)", {1, 1}, {{1, 1}, {1, 1}}},
    };
    for (const auto& c : cases) {
        Screen s(20, 4);
        s.feed(c.text);
        s.doubleClick(c.click.col, c.click.row);
        EXPECT_EQ(s.selected(), c.expected)
            << ::testing::PrintToString(c.text) << " at " << c.click.debugDescription();
    }
}

TEST(SelectWordOrExpression, ForwardBracketSearchEndsAtTheBottomOfTheScreen) {
    Screen s(10, 3);
    s.feed("(\r\n\r\n\r\n)");
    // The opener has scrolled into the scrollback; the closer is on the last screen row.
    const int64_t openerRow = s.b().yBase() - 1;
    ASSERT_EQ(s.b().lines()[openerRow]->translateToString(true), "(");
    s.doubleClick(0, openerRow);
    EXPECT_EQ(s.selected(), (std::pair{Position{0, openerRow}, Position{1, openerRow + 3}}));
    // Scrolled back one row, the closer is below the screen the view shows.
    s.b().setYDisp(0);
    s.doubleClick(0, openerRow);
    EXPECT_EQ(s.selected(), (std::pair{Position{0, openerRow}, Position{0, openerRow}}));
}

TEST(SelectWordOrExpression, ASmartRangeFollowsItsLogicalLineOverWrappedRows) {
    Screen s(12, 4);
    s.feed("go https://example.com/a/b, ok");
    ASSERT_TRUE(s.b().lines()[1]->isWrapped());
    // Clicked on the second row of the logical line, the range starts on the first.
    s.doubleClick(2, 1);
    EXPECT_EQ(s.selected(), (std::pair{Position{3, 0}, Position{2, 2}}));
    EXPECT_EQ(s.selection->getSelectedText(), "https://example.com/a/b");
}

TEST(SelectWordOrExpression, AWideCharacterWrappedToTheNextRowLeavesNoGap) {
    Screen s(10, 4);
    // Nine cells, then a wide character that cannot fit in the last column and wraps.
    s.feed("/x/abcdef\xE4\xB8\xAD\xE6\x96\x87 more");
    ASSERT_TRUE(s.b().lines()[1]->isWrapped());
    ASSERT_EQ(s.b().lines()[0]->packedCell(9).content(), 0u);
    s.doubleClick(1, 0);
    EXPECT_EQ(s.selected(), (std::pair{Position{0, 0}, Position{4, 1}}));
    EXPECT_EQ(s.selection->getSelectedText(), "/x/abcdef\xE4\xB8\xAD\xE6\x96\x87");
}

TEST(SelectWordOrExpression, TheRightHalfOfAWideCharacterSelectsItsWholeWord) {
    Screen s(20, 3);
    s.feed("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97 x"); // three wide letters, a space, "x"
    for (int64_t col : {0, 1, 3, 5}) {
        s.doubleClick(col, 0);
        EXPECT_EQ(s.selected(), (std::pair{Position{0, 0}, Position{6, 0}})) << "clicked " << col;
        const auto word = s.selection->word({col, 0}, s.b());
        ASSERT_TRUE(word) << col;
        EXPECT_EQ(word->text, "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97");
        EXPECT_EQ(word->start, (Position{0, 0}));
    }
    EXPECT_EQ(s.selection->extendToWordBoundary({2, 0}, s.b(), 1), (Position{6, 0}));
    EXPECT_EQ(s.selection->extendToWordBoundary({5, 0}, s.b(), -1), (Position{0, 0}));
}

TEST(LogicalLineCells, ReachAtMostAHundredRowsEitherSide) {
    Screen s(10, 5, 1000);
    s.feed(std::string(10 * 250, 'a'));
    // Ring rows 0...249 are one logical line.
    ASSERT_FALSE(s.b().lines()[0]->isWrapped());
    ASSERT_TRUE(s.b().lines()[249]->isWrapped());
    struct Case {
        int64_t through;
        int64_t firstRow;
        int64_t lastRow;
    };
    const Case cases[] = {{0, 0, 100}, {50, 0, 150}, {120, 20, 220}, {249, 149, 249}, {200, 100, 249}};
    for (const auto& c : cases) {
        const auto cells = s.selection->logicalLineCells(c.through, s.b());
        ASSERT_FALSE(cells.empty()) << c.through;
        EXPECT_EQ(cells.front().row, c.firstRow) << c.through;
        EXPECT_EQ(cells.back().row, c.lastRow) << c.through;
        EXPECT_EQ(static_cast<int64_t>(cells.size()), (c.lastRow - c.firstRow + 1) * 10) << c.through;
    }
    EXPECT_TRUE(s.selection->logicalLineCells(-1, s.b()).empty());
    EXPECT_TRUE(s.selection->logicalLineCells(s.b().lines().count(), s.b()).empty());
}

TEST(LogicalLineCells, ListEachCharacterOnceWithItsWidth) {
    Screen s(10, 3);
    s.feed("a\xE4\xB8\xAD"
           "e\xCC\x81");
    const auto cells = s.selection->logicalLineCells(0, s.b());
    ASSERT_GE(cells.size(), 3u);
    EXPECT_EQ(cells[0], (SelectionService::LineCell{U"a", 0, 0, 1}));
    EXPECT_EQ(cells[1], (SelectionService::LineCell{U"\u4E2D", 0, 1, 2}));
    EXPECT_EQ(cells[2], (SelectionService::LineCell{U"e\u0301", 0, 3, 1}));
    // The never-written rest of the only row is listed too: it is not a wrap gap.
    EXPECT_EQ(cells.size(), 9u);
}

TEST(ExtendToWordBoundary, MovesToTheEdgeOfTheRunOfItsClass) {
    Screen s(20, 3);
    s.feed("ab.cd  ef!gh");
    struct Case {
        int64_t col;
        int64_t direction;
        int64_t expected;
    };
    const Case cases[] = {
        {0, 1, 5},   {3, 1, 5},    {4, -1, 0}, {1, -1, 0}, // a word runs over its full stop
        {5, 1, 7},   {6, -1, 5},                           // spaces
        {7, 1, 9},   {8, -1, 7},                           // "!" ends the word
        {9, 1, 9},   {9, -1, 9},   {2, 1, 2},              // punctuation stays where it is
        {14, 1, 20}, {14, -1, 12},                         // never-written cells up to the width
        {11, 0, 12},                                       // direction 0 counts as forward
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.selection->extendToWordBoundary({c.col, 0}, s.b(), c.direction),
                  (Position{c.expected, 0}))
            << "from " << c.col << " direction " << c.direction;
    }
}

TEST(WordAt, AnswersThePlainWordWithoutTouchingTheSelection) {
    Screen s(20, 3);
    s.feed("see https://x.y/ z_9");
    const int before = s.host->changes;
    struct Case {
        Position at;
        std::optional<SelectionService::Word> expected;
    };
    const Case cases[] = {
        {{0, 0}, SelectionService::Word{"see", {0, 0}}},
        {{2, 0}, SelectionService::Word{"see", {0, 0}}},
        // Only the word class counts: no URL, and ":" ends the word.
        {{6, 0}, SelectionService::Word{"https", {4, 0}}},
        {{13, 0}, SelectionService::Word{"x.y", {12, 0}}},
        {{18, 0}, SelectionService::Word{"z_9", {17, 0}}},
        {{3, 0}, std::nullopt},
        {{9, 0}, std::nullopt},
        {{19, 0}, SelectionService::Word{"z_9", {17, 0}}},
        {{20, 0}, std::nullopt},
        {{-1, 0}, std::nullopt},
        {{0, -1}, std::nullopt},
        {{0, 1000}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.selection->word(c.at, s.b()), c.expected) << c.at.debugDescription();
    EXPECT_FALSE(s.selection->active());
    EXPECT_EQ(s.host->changes, before);
}

TEST(WordAt, LettersAndNumbersOfEveryScriptMakeWords) {
    struct Case {
        std::string text;
        std::string word; // the word found at column 0, or empty for none
    };
    const Case cases[] = {
        {"caf\xC3\xA9 ok", "caf\xC3\xA9"},
        {"\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1!", "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1"}, // Greek
        {"\xD9\xA3\xD9\xA4\xD9\xA5 x", "\xD9\xA3\xD9\xA4\xD9\xA5"}, // Arabic-Indic digits
        {"\xC2\xBD-\xE2\x85\xAB", "\xC2\xBD-\xE2\x85\xAB"},         // a vulgar fraction and a Roman numeral
        {"e\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9"},               // a letter with a combining accent
        {"\xE2\x82\xAC"
         "5",
         ""},                  // the euro sign is neither
        {"\xE2\x86\x92x", ""}, // nor is an arrow
    };
    for (const auto& c : cases) {
        Screen s(20, 3);
        s.feed(c.text);
        const auto word = s.selection->word({0, 0}, s.b());
        if (c.word.empty()) {
            EXPECT_FALSE(word) << c.text;
        } else {
            ASSERT_TRUE(word) << c.text;
            EXPECT_EQ(word->text, c.word);
        }
    }
}

} // namespace
} // namespace pallux
