/*
 * Checks right-to-left display of terminal rows: the Unicode tables behind it, Arabic shaping,
 * visual column order, paragraph limits and caching. Most layout tests build a BidiFixture, feed
 * it text and escape sequences, then ask for a row's layout either at once or as an outcome that
 * may hold a deferred job. Table and shaping tests call TerminalBidi's static functions directly,
 * without a terminal. The caches are static and outlive a single test, so the fixture clears them
 * when it is built, and reads of the buffer take the terminal's lock. The last test compares
 * column orders with those of the external fribidi tool and is skipped when no maps can be had
 * from it.
 */
#include "engine/frame/TerminalBidi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/frame/TerminalSnapshot.h"
#include "engine/screen/Buffer.h"
#include "platform/unicode/BidiLevels.h"
#include "platform/unicode/Utf8.h"
#include "tests/support/FakeFontHandle.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::TerminalFixture;
using Cell = TerminalBidi::Cell;

using test_support::CSI;
// Three right-to-left letters in logical order, one column each. Fed after "abc" they take logical
// columns 3 to 5, which is what the expected column lists below count on.
const std::string hebrew = "\u05D0\u05D1\u05D2";

using test_support::utf8;

// A terminal of the given size whose rows are laid out as a frame would, typeset at once.
struct BidiFixture {
    TerminalFixture f;
    // The caches look a paragraph up by the font's address among other things, so one font has to
    // serve all layouts of a fixture for a second request to hit.
    FontReference font = std::make_shared<test_support::FakeFontHandle>(7);
    // Read at each layout call, so a test may change it after the terminal has been built.
    BidiHostPolicy policy = BidiHostPolicy::respectTerminal;

    // The terminal takes its options at construction, so the lambda adjusts the paragraph limit
    // before f is initialised. A paragraph of more than maximumRows rows gets no layout.
    explicit BidiFixture(int64_t cols, int64_t rows = 6, int64_t maximumRows = 500)
        : f([&] {
              TerminalOptions o = optionsOfSize(cols, rows, 0);
              o.maximumBidiParagraphRows = maximumRows;
              return o;
          }()) {
        // The caches are shared by the whole process. Entries left by an earlier test would turn
        // expected misses into hits and upset the absolute counts the cache tests compare.
        TerminalBidi::clearCaches();
    }

    // Collects and typesets in one step under the terminal's lock. An empty result means the row
    // is to be drawn in plain column order.
    std::optional<BidiRowLayout> layout(int64_t row) {
        return f.t().terminalLock().withLock([&] {
            return TerminalBidi::layoutNow(row, f.b(), f.t().cols(), f.t(), font, policy);
        });
    }
    // Stops after collecting: the result is either settled, with or without a layout, or pending
    // with a job that the caller hands to TerminalBidi::finish. Tests use it to tell "no layout"
    // from "not typeset yet".
    TerminalBidi::LayoutOutcome outcome(int64_t row) {
        return f.t().terminalLock().withLock([&] {
            return TerminalBidi::collectLayout(row, f.b(), f.t().cols(), f.t(), font, policy);
        });
    }
    // For work on the buffer that needs several calls under one lock. layout() and outcome() take
    // the same lock themselves, so the tests call them outside the body.
    template <class Body> auto locked(Body&& body) { return f.t().terminalLock().withLock(body); }
};

// Position in the result is visual order, value is the logical column. There is one entry a cell,
// so positions equal visual columns only while the cells are one column wide.
std::vector<int64_t> visualColumns(const BidiRowLayout& layout) {
    std::vector<int64_t> out;
    for (const BidiCell& cell : layout.visualCells)
        out.push_back(cell.logicalCol);
    return out;
}

// The displays of a row's visual cells, "" where the cell keeps its character.
std::vector<std::string> displays(const BidiRowLayout& layout) {
    std::vector<std::string> out;
    for (const BidiCell& cell : layout.visualCells)
        out.push_back(cell.display ? utf8(*cell.display) : "");
    return out;
}

// Each text becomes one cell of width 1, and columns count up from 0: {"1", "(", alef} gives
// columns 0, 1 and 2 of the given row.
std::vector<Cell> cellsOf(std::initializer_list<std::u32string> texts, int64_t row = 0) {
    std::vector<Cell> cells;
    int64_t col = 0;
    for (const auto& text : texts)
        cells.push_back(Cell{row, col++, 1, text});
    return cells;
}

// ---- Tables

TEST(TerminalBidiTables, JoiningRangesAreTheUnicode17Ones) {
    const auto ranges = platform::BidiData::joiningRanges();
    // The counts by type below add up to this size: 78 + 66 + 5 + 5 + 3 = 157. A range that
    // changes type while the total stays the same therefore still fails.
    ASSERT_EQ(ranges.size(), 157u);
    std::map<TerminalBidi::Joining, int> counts;
    for (size_t i = 0; i < ranges.size(); ++i) {
        ++counts[ranges[i].joining];
        if (i > 0) {
            // Strictly ascending and without overlap, so a scalar lies in at most one range and
            // its type does not depend on how the table is searched.
            EXPECT_LT(ranges[i - 1].last, ranges[i].first) << "range " << i;
        }
    }
    using J = TerminalBidi::Joining;
    EXPECT_EQ(counts[J::dual], 78);
    EXPECT_EQ(counts[J::right], 66);
    EXPECT_EQ(counts[J::causing], 5);
    EXPECT_EQ(counts[J::left], 5);
    EXPECT_EQ(counts[J::transparent], 3);
    EXPECT_EQ(ranges.front().first, 0x0620u);
    EXPECT_EQ(ranges.front().joining, J::dual);
    EXPECT_EQ(ranges.back().first, 0x1E94Bu);
    EXPECT_EQ(ranges.back().joining, J::transparent);

    struct Case {
        char32_t scalar;
        J joining;
    };
    // Listed scalars come first, then ones the table leaves to the general rule. U+200B is
    // transparent and lets letters join past it, while U+200C is none and separates them. 0x110000
    // lies one past the last code point and has to answer none as well.
    for (const Case& c : {Case{0x0622, J::right}, Case{0x0625, J::right}, Case{0x0640, J::causing},
                          Case{0x0678, J::dual}, Case{0x0687, J::dual}, Case{0x070F, J::transparent},
                          Case{0x07FA, J::causing}, Case{0x0884, J::causing}, Case{0x1886, J::transparent},
                          Case{0x200D, J::causing}, Case{0xA871, J::dual}, Case{0xA872, J::left},
                          Case{0x10D00, J::left}, Case{0x1E943, J::dual},
                          // Not listed: marks and format characters are transparent, the rest none.
                          Case{0x064E, J::transparent}, Case{0x0897, J::transparent}, Case{0x200B, J::transparent},
                          Case{0x200C, J::none}, Case{0x0621, J::none}, Case{U'a', J::none},
                          Case{0x110000, J::none}}) {
        // The cast makes the failure message print the scalar as a hexadecimal number instead of a
        // character.
        EXPECT_EQ(TerminalBidi::joiningType(c.scalar), c.joining) << std::hex << uint32_t(c.scalar);
    }
}

TEST(TerminalBidiTables, PresentationFormsAreTheSingleLetterDecompositions) {
    const auto forms = platform::BidiData::letterForms();
    ASSERT_EQ(forms.size(), 76u);
    EXPECT_EQ(forms.front().letter, 0x0621u);
    EXPECT_EQ(forms.back().letter, 0x06D3u);
    // A zero stands for a form the letter does not have.
    struct Row {
        char32_t letter, iso, fin, ini, med;
    };
    // U+0621 and U+0677 give their isolated form as the final one too, so a lookup of the final
    // form finds a glyph even for a letter that looks the same in both places. U+0649 takes its
    // initial and medial forms from another block than its isolated one.
    for (const Row& r : {Row{0x0621, 0xFE80, 0xFE80, 0, 0}, Row{0x0627, 0xFE8D, 0xFE8E, 0, 0},
                         Row{0x0628, 0xFE8F, 0xFE90, 0xFE91, 0xFE92}, Row{0x0644, 0xFEDD, 0xFEDE, 0xFEDF, 0xFEE0},
                         Row{0x0649, 0xFEEF, 0xFEF0, 0xFBE8, 0xFBE9}, Row{0x0677, 0xFBDD, 0xFBDD, 0, 0},
                         Row{0x06CC, 0xFBFC, 0xFBFD, 0xFBFE, 0xFBFF}, Row{0x06D3, 0xFBB0, 0xFBB1, 0, 0}}) {
        // Found by letter and not by index, so the rows above don't depend on positions in the
        // table. The ASSERT has to come before the iterator is read.
        const auto it = std::find_if(forms.begin(), forms.end(), [&](const auto& f) { return f.letter == r.letter; });
        ASSERT_NE(it, forms.end()) << std::hex << uint32_t(r.letter);
        EXPECT_EQ(it->isolated, r.iso);
        EXPECT_EQ(it->final, r.fin);
        EXPECT_EQ(it->initial, r.ini);
        EXPECT_EQ(it->medial, r.med);
    }
    // Right-joining letters never have an initial or medial form.
    for (const auto& f : forms) {
        // Such a letter connects only to the one before it, while initial and medial forms both
        // connect onward. A nonzero entry here would draw a stroke towards a letter that does not
        // join.
        if (TerminalBidi::joiningType(f.letter) == TerminalBidi::Joining::right) {
            EXPECT_EQ(f.initial, 0u) << std::hex << uint32_t(f.letter);
            EXPECT_EQ(f.medial, 0u) << std::hex << uint32_t(f.letter);
        }
    }
}

TEST(TerminalBidiTables, MirrorsArePairedAndCountedByBlock) {
    const auto pairs = platform::BidiData::mirrorPairs();
    ASSERT_EQ(pairs.size(), 428u);
    std::map<char32_t, int> perBlock;
    for (const auto& p : pairs) {
        // Looks the pair up from its far end. Both directions have entries of their own, so this
        // fails if one half of a pair is missing or points elsewhere.
        EXPECT_EQ(TerminalBidi::mirrored(p.to), p.from) << std::hex << uint32_t(p.from);
        // Clears the low eight bits, so 0x2208 is counted under 0x2200.
        ++perBlock[p.from & ~char32_t(0xFF)];
    }
    // The counts add up to the 428 above. Block 0x0000 has ten because both directions count: five
    // pairs of parentheses, angle, square and curly brackets, and guillemets. Comparing whole maps
    // also catches a block that should not be there.
    const std::map<char32_t, int> expected = {{0x0000, 10}, {0x0F00, 4},  {0x1600, 2},  {0x2000, 8},
                                              {0x2200, 122}, {0x2300, 6},  {0x2700, 41}, {0x2900, 57},
                                              {0x2A00, 111}, {0x2B00, 1},  {0x2E00, 28}, {0x3000, 18},
                                              {0xFE00, 8},   {0xFF00, 12}};
    EXPECT_EQ(perBlock, expected);
    for (const auto& [a, b] : std::vector<std::pair<char32_t, char32_t>>{
             {0x28, 0x29}, {0x3C, 0x3E}, {0x5B, 0x5D}, {0x7B, 0x7D}, {0xAB, 0xBB}, {0x2039, 0x203A},
             {0x2208, 0x220B}, {0xFF62, 0xFF63}}) {
        EXPECT_EQ(TerminalBidi::mirrored(a), b);
        EXPECT_EQ(TerminalBidi::mirrored(b), a);
    }
    EXPECT_EQ(pairs.back().from, 0xFF63u);
    // Zero means the character has no mirror, here and in boxMirrored.
    EXPECT_EQ(TerminalBidi::mirrored(U'a'), 0u);
    // Box-drawing pieces mirror among themselves, both ways.
    EXPECT_EQ(TerminalBidi::boxMirrored(0x250C), 0x2510u);
    EXPECT_EQ(TerminalBidi::boxMirrored(0x2510), 0x250Cu);
    EXPECT_EQ(TerminalBidi::boxMirrored(0x257A), 0x2578u);
    // A plain horizontal line looks the same mirrored, and the answer is zero, not the line
    // itself.
    EXPECT_EQ(TerminalBidi::boxMirrored(0x2500), 0u);
}

// ---- Arabic shaping

TEST(TerminalBidiShaping, LettersTakeTheirFormsFromTheirNeighbours) {
    struct Case {
        const char* what;
        std::vector<std::u32string> cells;
        std::vector<std::u32string> shaped; // U"-" where the cell keeps its character
    };
    // Lam and alef merge into one ligature, put in lam's cell, while alef's cell turns into a
    // space so that the row keeps its columns. After a beh the ligature takes its final form,
    // U+FEFC instead of U+FEFB. Marks from both cells move to the ligature, lam's first. A
    // transparent cell in between lets the letters join but stops the ligature, because the two
    // are no longer in adjacent cells.
    const std::vector<Case> cases = {
        {"two behs", {U"\u0628", U"\u0628"}, {U"\uFE91", U"\uFE90"}},
        {"three behs", {U"\u0628", U"\u0628", U"\u0628"}, {U"\uFE91", U"\uFE92", U"\uFE90"}},
        {"beh alef", {U"\u0628", U"\u0627"}, {U"\uFE91", U"\uFE8E"}},
        {"alef after hamza", {U"\u0621", U"\u0627"}, {U"\uFE80", U"\uFE8D"}},
        {"lam alef", {U"\u0644", U"\u0627"}, {U"\uFEFB", U" "}},
        {"beh lam alef", {U"\u0628", U"\u0644", U"\u0627"}, {U"\uFE91", U"\uFEFC", U" "}},
        {"lam madda alef", {U"\u0644", U"\u0622"}, {U"\uFEF5", U" "}},
        {"non-joiner", {U"\u0628", U"\u200C", U"\u0628"}, {U"\uFE8F", U"-", U"\uFE8F"}},
        {"tatweel", {U"\u0628", U"\u0640"}, {U"\uFE91", U"-"}},
        {"harakat stay", {U"\u0628\u064E"}, {U"\uFE8F\u064E"}},
        {"lam alef keep both cells' marks", {U"\u0644\u064E", U"\u0627\u064B"}, {U"\uFEFB\u064E\u064B", U" "}},
        {"hamza alone", {U"\u0621"}, {U"\uFE80"}},
        {"right-joining letter after beh", {U"\u0628", U"\u062F", U"\u0628"}, {U"\uFE91", U"\uFEAA", U"\uFE8F"}},
        {"a transparent cell between letters", {U"\u0628", U"\u064E", U"\u0628"}, {U"\uFE91", U"-", U"\uFE90"}},
        {"a transparent cell breaks lam alef", {U"\u0644", U"\u064E", U"\u0627"}, {U"\uFEDF", U"-", U"\uFE8E"}},
        {"latin between", {U"\u0628", U"a", U"\u0628"}, {U"\uFE8F", U"-", U"\uFE8F"}},
        {"u+0649 initial", {U"\u0649", U"\u0628"}, {U"\uFBE8", U"\uFE90"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Cell> cells;
        for (size_t i = 0; i < c.cells.size(); ++i)
            cells.push_back(Cell{0, int64_t(i), 1, c.cells[i]});
        const auto shaped = TerminalBidi::shapeArabic(cells);
        ASSERT_EQ(shaped.size(), c.shaped.size());
        for (size_t i = 0; i < shaped.size(); ++i) {
            // "-" demands that there is no replacement at all, not one equal to the original. In
            // the other branch a missing replacement is compared as "(none)", so it fails with a
            // readable message.
            if (c.shaped[i] == U"-")
                EXPECT_FALSE(shaped[i]) << "cell " << i << " became " << utf8(shaped[i].value_or(U""));
            else
                EXPECT_EQ(utf8(shaped[i].value_or(U"(none)")), utf8(c.shaped[i])) << "cell " << i;
        }
    }
}

// Shaping has to look past the row's edge within a paragraph, and must not do so across a hard
// line break. The same five letters are fed both ways, and only the forms on either side of the
// break may differ.
TEST(TerminalBidiShaping, AWordJoinsAcrossAWrapOnlyInsideOneParagraph) {
    for (const bool wrapped : {true, false}) {
        SCOPED_TRACE(wrapped ? "one paragraph" : "two paragraphs");
        BidiFixture b(4);
        // Four behs fill row 0; the fifth wraps to row 1 (or starts a line of its own).
        const std::string beh = "\u0628";
        b.f.feed(beh + beh + beh + beh + (wrapped ? "" : "\r\n") + beh);
        const auto first = b.layout(0);
        const auto second = b.layout(1);
        ASSERT_TRUE(first);
        ASSERT_TRUE(second);
        // Right to left: logical column 3 is drawn at visual column 0.
        ASSERT_EQ(first->visualCells[0].logicalCol, 3);
        // This is the fourth beh. With the fifth behind it in the same paragraph it joins on both
        // sides and is medial; before a line break it is the last of its word and is final.
        EXPECT_EQ(utf8(first->visualCells[0].display.value_or(U"")), wrapped ? "\uFE92" : "\uFE90");
        // The fifth beh sits at logical column 0, which a right-to-left row draws at its right
        // end, so its cell is looked up through the map. It is final after the wrap, and isolated
        // when it starts its own paragraph.
        const BidiCell& last = second->visualCells[size_t(second->logicalToVisualCol[0])];
        EXPECT_EQ(utf8(last.display.value_or(U"")), wrapped ? "\uFE90" : "\uFE8F");
    }
}

// ---- Visual order

TEST(TerminalBidiLayout, MixedRowFollowsItsBaseDirection) {
    {
        BidiFixture b(10);
        b.f.feed("abc" + hebrew);
        const auto layout = b.layout(0);
        ASSERT_TRUE(layout);
        // Only the Hebrew run turns around: columns 3, 4, 5 are drawn as 5, 4, 3. The empty
        // columns 6 to 9 stay at the right, following the left-to-right base direction.
        EXPECT_EQ(visualColumns(*layout), (std::vector<int64_t>{0, 1, 2, 5, 4, 3, 6, 7, 8, 9}));
        EXPECT_EQ(layout->visualToLogicalCol[3], 5);
        EXPECT_EQ(layout->logicalToVisualCol[5], 3);
        EXPECT_EQ(layout->baseDirection, BidiDirection::leftToRight);
    }
    {
        // Autodetection off, right-to-left fallback: the text ends at the right edge.
        BidiFixture b(10);
        b.f.feed(CSI + "?2501l" + CSI + "3 S" + "abc" + hebrew);
        const auto layout = b.layout(0);
        ASSERT_TRUE(layout);
        // Read from the right edge: "abc" comes first and keeps its inner order 0, 1, 2, then the
        // Hebrew 3, 4, 5 runs leftwards, and the unused columns 6 to 9 fill the left side.
        EXPECT_EQ(visualColumns(*layout), (std::vector<int64_t>{9, 8, 7, 6, 5, 4, 3, 0, 1, 2}));
        EXPECT_EQ(layout->baseDirection, BidiDirection::rightToLeft);
    }
    {
        // Autodetection on finds the Hebrew first: right to left although the fallback is not.
        BidiFixture b(8);
        b.f.feed(hebrew + " abc");
        const auto layout = b.layout(0);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->baseDirection, BidiDirection::rightToLeft);
        // The Hebrew takes visual columns 7 to 5, the space column 4, "abc" columns 1 to 3 in
        // reading order, and the unused logical column 7 ends up at the far left.
        EXPECT_EQ(visualColumns(*layout), (std::vector<int64_t>{7, 4, 5, 6, 3, 2, 1, 0}));
    }
}

TEST(TerminalBidiLayout, WideCellKeepsItsColumnsInOrderInsideARightToLeftRun) {
    BidiFixture b(8);
    // Hebrew, a wide CJK character at columns 2-3, Hebrew; right-to-left fallback without detection.
    b.f.feed(CSI + "?2501l" + CSI + "3 S" + "\u05D0\u05D1\u4E2D\u05D2");
    const auto layout = b.layout(0);
    ASSERT_TRUE(layout);
    // Logical columns are 0 and 1 for the first letters, 2 and 3 for the wide character, 4 for the
    // last letter and 5 to 7 unused. Laid from the right edge of eight columns, the wide character
    // covers visual columns 4 and 5. Reversing single columns would swap its halves.
    const int64_t v2 = layout->logicalToVisualCol[2];
    EXPECT_EQ(layout->logicalToVisualCol[3], v2 + 1);
    EXPECT_EQ(layout->visualToLogicalCol[size_t(v2)], 2);
    // Both halves lead back to the character's first column, so a position on the right half still
    // finds the cell that holds it.
    EXPECT_EQ(layout->visualToLogicalCol[size_t(v2 + 1)], 2);
    int64_t total = 0;
    // The wide cell is one entry of width 2, so it is the widths, not the number of entries, that
    // have to fill the row exactly.
    for (const BidiCell& c : layout->visualCells)
        total += c.width;
    EXPECT_EQ(total, 8);
}

TEST(TerminalBidiLayout, MirroringInRightToLeftRuns) {
    struct Case {
        const char* what;
        std::string setup;
        std::string text;
        int64_t col;         // logical column looked at
        std::string display; // "" when drawn as is
    };
    const std::string rtl = CSI + "?2501l" + CSI + "3 S";
    // Mirroring depends on the direction of the run, not on the character alone, and box pieces
    // need a mode of their own besides. A parenthesis that shares its cell with a combining mark
    // is drawn as it is.
    for (const Case& c : {Case{"parenthesis", rtl, "\u05D0(\u05D1", 1, ")"},
                          Case{"parenthesis in a left-to-right run", "", "a(b", 1, ""},
                          Case{"box corner without box mirroring", rtl, "\u05D0\u250C\u05D1", 1, ""},
                          Case{"box corner with box mirroring", rtl + CSI + "?2500h", "\u05D0\u250C\u05D1", 1,
                               "\u2510"},
                          Case{"parenthesis with a mark", rtl, "\u05D0(\u0301\u05D1", 1, ""}}) {
        SCOPED_TRACE(c.what);
        BidiFixture b(6);
        // Without a setup the text is Latin only, and such a row gets no layout to look at. The
        // Hebrew letter added at the end forces one, while the leading "a" still makes the base
        // direction left to right.
        b.f.feed(c.setup + c.text + (c.setup.empty() ? "\u05D0" : ""));
        const auto layout = b.layout(0);
        ASSERT_TRUE(layout);
        // Cells are stored in visual order, so the logical column has to go through the map first.
        // The check of logicalCol below confirms that the right cell was found.
        const BidiCell& cell = layout->visualCells[size_t(layout->logicalToVisualCol[size_t(c.col)])];
        EXPECT_EQ(cell.logicalCol, c.col);
        EXPECT_EQ(cell.display ? utf8(*cell.display) : "", c.display);
    }
}

TEST(TerminalBidiLayout, ExplicitRowsAreReversedWholeOrLeftAlone) {
    {
        BidiFixture b(4);
        b.f.feed(CSI + "8l" + CSI + "2 k" + "ab");
        const auto layout = b.layout(0);
        ASSERT_TRUE(layout);
        // In explicit mode even Latin text is turned around: "ab" is drawn as "b" in column 2 and
        // "a" in column 3, where implicit mode would keep its reading order.
        EXPECT_EQ(visualColumns(*layout), (std::vector<int64_t>{3, 2, 1, 0}));
        EXPECT_EQ(layout->visualToLogicalCol[2], 1);
        EXPECT_EQ(layout->visualToLogicalCol[3], 0);
        const int64_t generation = b.locked([&] { return int64_t(b.f.b().lines()[0]->generation()); });
        // An explicit row depends on no neighbour, so its layout carries the line's own generation
        // as revision. layoutRevision tracks implicit paragraphs and answers 0 for it.
        EXPECT_EQ(layout->paragraphRevision, generation);
        EXPECT_EQ(b.locked([&] { return TerminalBidi::layoutRevision(0, b.f.b(), 500); }), 0);
    }
    {
        // Explicit right to left mirrors but never shapes.
        BidiFixture b(4);
        b.f.feed(CSI + "8l" + CSI + "2 k" + "(\u0628\u0628");
        const auto layout = b.layout(0);
        ASSERT_TRUE(layout);
        // The parenthesis in logical column 0 lands at the right edge and is mirrored. The two
        // behs keep their own characters, although shaping would have given them an initial and a
        // final form.
        EXPECT_EQ(displays(*layout), (std::vector<std::string>{"", "", "", ")"}));
    }
    {
        BidiFixture b(4);
        b.f.feed(CSI + "8l" + hebrew);
        EXPECT_FALSE(b.layout(0)); // explicit left to right
    }
    {
        BidiFixture b(4);
        // The host's policy wins over the content: the same letters would get a layout under
        // respectTerminal.
        b.policy = BidiHostPolicy::legacyLeftToRight;
        b.f.feed(hebrew);
        EXPECT_FALSE(b.layout(0));
    }
}

TEST(TerminalBidiLayout, RowsOutsideTheBufferAndPlainRowsGetNoLayout) {
    BidiFixture b(6, 3);
    b.f.feed("plain");
    // As a row number the count is one past the last line, so the loop below tests both ends of
    // the buffer as well as a plain row inside it.
    const int64_t count = b.locked([&] { return b.f.b().lines().count(); });
    for (const int64_t row : {int64_t(-1), count, int64_t(0)}) {
        // Asks for the outcome and not the layout, to show that no job is created for these rows
        // either.
        const auto outcome = b.outcome(row);
        ASSERT_FALSE(outcome.isPending()) << row;
        EXPECT_FALSE(outcome.layout()) << row;
    }
}

TEST(TerminalBidiLayout, ARowThatCrossesAParagraphSeparatorGetsNoLayout) {
    BidiFixture b(6, 3);
    b.f.feed("\u05D0 \u05D1\r\n\u05D2\u05D3");
    // Replaces the space between the two letters directly in the cell. U+2029 ends a paragraph for
    // the bidi algorithm, so the row would no longer be a single paragraph to reorder.
    b.locked([&] { b.f.b().lines()[0]->set(1, CharData(Attribute(), 0x2029, 1)); });
    EXPECT_FALSE(b.layout(0));
    const auto second = b.layout(1);
    ASSERT_TRUE(second);
    // The second row is a paragraph of its own and stays unaffected: its last column, 5, is drawn
    // first, as right-to-left text requires.
    EXPECT_EQ(second->visualCells[0].logicalCol, 5);
}

TEST(TerminalBidiLayout, ProbesStandForEachCellWithOneUnit) {
    struct Case {
        std::u32string character;
        char16_t probe;
    };
    // One UTF-16 unit for each cell keeps positions in the probe string equal to cell indexes. A
    // character beyond U+FFFF would take two units, so a right-to-left letter there is replaced by
    // the mark U+200F and an emoji by a neutral dot. An empty cell becomes a space.
    for (const Case& c : {Case{U"", u' '}, Case{U"a", u'a'}, Case{U"\u0301", u'\u00B7'},
                          Case{U"\u0897", u'\u00B7'}, // a mark new in Unicode 16
                          Case{U"\u0628\u064E", u'\u0621'}, Case{U"\u200D", u'\u0621'},
                          Case{U"\u05D0", u'\u05D0'}, Case{U"\U00010900", u'\u200F'},
                          Case{U"\U0001F600", u'\u00B7'}}) {
        EXPECT_EQ(TerminalBidi::probeScalar(c.character), c.probe) << utf8(c.character);
    }
    // The first strong character decides. Digits and brackets are skipped, so the alef wins here;
    // in the next call U+200E comes first and decides for left to right. With nothing strong, as
    // in the last call, the fallback is returned.
    EXPECT_EQ(TerminalBidi::detectedBaseDirection(cellsOf({U"1", U"(", U"\u05D0"}), BidiDirection::leftToRight),
              BidiDirection::rightToLeft);
    EXPECT_EQ(TerminalBidi::detectedBaseDirection(cellsOf({U"\u200E", U"\u05D0"}), BidiDirection::rightToLeft),
              BidiDirection::leftToRight);
    EXPECT_EQ(TerminalBidi::detectedBaseDirection(cellsOf({U"1", U" "}), BidiDirection::rightToLeft),
              BidiDirection::rightToLeft);
}

TEST(TerminalBidiLayout, ADeferredRowMovesTheCursorOnlyWhenItIsFinished) {
    BidiFixture b(10);
    TerminalSnapshot snapshot;
    FrameViewState view;
    view.fonts = FrameFontSet(b.font, nullptr, nullptr, nullptr);
    view.cellDimension = {8, 17};
    const SnapshotSelectionState selection;
    // With defer set, a row that needs typesetting keeps its old layout until completePendingBidi
    // runs. Without it the snapshot is complete on return.
    const auto refresh = [&](bool defer) {
        b.locked([&] { snapshot.refresh(b.f.t(), view, selection, defer); });
    };
    // Gives the row a state without a layout first, so that the deferred refresh below has
    // something old to keep.
    refresh(false);
    ASSERT_TRUE(snapshot.cursor());
    EXPECT_EQ(snapshot.cursor()->visualCol, 0);
    // Right to left: "ab" ends at the right edge and the cursor after it stands left of "b".
    b.f.feed(CSI + "?2501l" + CSI + "3 S" + "ab");
    refresh(true);
    ASSERT_TRUE(snapshot.cursor());
    EXPECT_EQ(snapshot.cursor()->logicalCol, 2);
    EXPECT_EQ(snapshot.cursor()->visualCol, 2); // the row's old layout: none
    snapshot.completePendingBidi();
    ASSERT_TRUE(snapshot.rows()[0]->bidiLayout());
    // "ab" fills visual columns 8 and 9 in reading order. The unused logical columns 9 down to 2
    // fill visual columns 0 to 7, so the cursor's column 2 is drawn at 7.
    EXPECT_EQ(snapshot.cursor()->visualCol, 7);
}

// ---- Paragraphs

TEST(TerminalBidiParagraphs, LongParagraphsGetNoLayout) {
    {
        BidiFixture b(4, 6, 3);
        // Twelve Hebrew letters fill rows 0 to 2 exactly: a paragraph of three rows.
        std::string text;
        for (int i = 0; i < 12; ++i)
            text += "\u05D0";
        b.f.feed(text);
        for (int64_t row = 0; row < 3; ++row)
            EXPECT_TRUE(b.layout(row)) << row;
        // The thirteenth letter wraps, and four rows exceed the limit of three. The rows that had
        // a layout a moment ago lose it too, since the limit applies to the paragraph as a whole.
        b.f.feed("\u05D1"); // a fourth row
        for (int64_t row = 0; row < 4; ++row)
            EXPECT_FALSE(b.layout(row)) << row;
    }
    {
        // 0 acts as 1: a row alone is laid out, a row with a wrapped row after it is not.
        BidiFixture b(4, 6, 0);
        b.f.feed("\u05D0\u05D1\r\n\u05D0\u05D1\u05D2\u05D3\u05D4");
        EXPECT_TRUE(b.layout(0));
        EXPECT_FALSE(b.layout(1));
        EXPECT_FALSE(b.layout(2));
    }
}

TEST(TerminalBidiParagraphs, BoundsAndDependencyRanges) {
    BidiFixture b(4, 10);
    // Rows 0-2 single, rows 3-7 one wrapped paragraph, row 8 single.
    b.f.feed("a\r\nb\r\nc\r\n" + std::string(20, 'p') + "\r\nd");
    b.locked([&] {
        Buffer& buffer = b.f.b();
        // Both ends of a span are inclusive. Twenty letters at four columns make five rows, 3 to
        // 7, and asking from the middle finds both ends.
        EXPECT_EQ(TerminalBidi::paragraphBounds(5, buffer, 500), (TerminalBidi::RowSpan{3, 7}));
        EXPECT_EQ(TerminalBidi::paragraphBounds(0, buffer, 500), (TerminalBidi::RowSpan{0, 0}));
        // Five rows are over a limit of four, so there are no bounds at all, not a shortened span.
        EXPECT_FALSE(TerminalBidi::paragraphBounds(5, buffer, 4));
        EXPECT_FALSE(TerminalBidi::paragraphBounds(-1, buffer, 500));
        using S = TerminalBidi::RowSpan;
        // A changed row can alter the drawing of its whole paragraph, so each end of the range
        // moves out to the edge of its paragraph. In {1, 4} the start is a single row and stays,
        // while the end moves to 7.
        EXPECT_EQ(TerminalBidi::renderingDependencyRange(S{5, 5}, buffer, 500), (S{3, 7}));
        EXPECT_EQ(TerminalBidi::renderingDependencyRange(S{1, 4}, buffer, 500), (S{1, 7}));
        EXPECT_EQ(TerminalBidi::renderingDependencyRange(S{6, 8}, buffer, 500), (S{3, 8}));
        // A paragraph over the limit is drawn without layout, so its rows don't depend on each
        // other and the range stays as asked.
        EXPECT_EQ(TerminalBidi::renderingDependencyRange(S{5, 5}, buffer, 3), (S{5, 5}));
        // Row 0 that continues a row gone from the buffer starts its paragraph.
        buffer.lines()[0]->setIsWrapped(true);
        EXPECT_EQ(TerminalBidi::paragraphBounds(0, buffer, 500), (TerminalBidi::RowSpan{0, 0}));
        // A row in explicit mode widens nothing.
        BidiPresentationState state = buffer.lines()[5]->bidiState();
        // Only the mode of row 5 changes; the rest of its state is written back as it was read.
        state.supportMode = BidiSupportMode::explicit_;
        buffer.lines()[5]->setBidiState(state);
        EXPECT_EQ(TerminalBidi::renderingDependencyRange(S{5, 5}, buffer, 500), (S{5, 5}));
        EXPECT_EQ(TerminalBidi::layoutRevision(5, buffer, 500), 0);
    });
}

TEST(TerminalBidiParagraphs, RevisionFollowsEveryRowOfTheParagraph) {
    BidiFixture b(4, 6);
    // Ten letters at four columns wrap over rows 0 to 2, so row 2 shares its paragraph with row 0.
    b.f.feed(std::string(10, 'p'));
    const auto revision = [&](int64_t row) {
        return b.locked([&] { return TerminalBidi::layoutRevision(row, b.f.b(), 500); });
    };
    const int64_t before = revision(0);
    // Zero is the answer for a row without a paragraph to follow, so a real revision must differ
    // from it.
    EXPECT_NE(before, 0);
    EXPECT_EQ(revision(2), before);
    // Screen rows and columns count from 1 here, so this overwrites the first letter of row 2. Row
    // 0 is untouched, yet its revision has to change because its layout depends on the whole
    // paragraph.
    b.f.feed(CSI + "3;1Hq"); // a change in the last row
    EXPECT_NE(revision(0), before);
    EXPECT_EQ(revision(0), revision(2));
}

TEST(TerminalBidiParagraphs, PreScanAndCellGathering) {
    BidiFixture b(6, 5);
    b.f.feed("abc\r\n\r\n\r\n   ");
    b.locked([&] {
        Buffer& buffer = b.f.b();
        // Controls the terminal does not print as cells of their own, stored in cells alone.
        buffer.lines()[1]->set(0, CharData(Attribute(), 0x202E, 1));
        // Placed behind two empty cells, so a scan that stopped at the first empty cell would miss
        // it.
        buffer.lines()[2]->set(2, CharData(Attribute(), 0x200F, 1));
        EXPECT_FALSE(TerminalBidi::mayNeedBidi(*buffer.lines()[0], 6));
        EXPECT_TRUE(TerminalBidi::mayNeedBidi(*buffer.lines()[1], 6));
        EXPECT_TRUE(TerminalBidi::mayNeedBidi(*buffer.lines()[2], 6));
        std::vector<Cell> cells;
        // Returns the number of columns in use. Nothing was written to this row, so it adds no
        // cells although the row is six columns wide.
        EXPECT_EQ(TerminalBidi::appendCells(*buffer.lines()[4], 4, 6, cells), 0); // never written
        EXPECT_TRUE(cells.empty());
        // Typed spaces count as content, unlike the three untouched columns after them. The row
        // number given here is the one stored in the cells.
        EXPECT_EQ(TerminalBidi::appendCells(*buffer.lines()[3], 3, 6, cells), 3); // written spaces
        EXPECT_EQ(cells, (std::vector<Cell>{{3, 0, 1, U" "}, {3, 1, 1, U" "}, {3, 2, 1, U" "}}));
    });
}

// ---- Caches

TEST(TerminalBidiCaches, IdentityCacheEmptiesWholeWhenFull) {
    BidiFixture b(4);
    // A Latin paragraph over two rows is remembered with its empty result.
    b.f.feed("abcdef");
    b.locked([&] {
        // Leaves the first of the 256 entries in the cache. It is ready at once with no rows,
        // which records that this paragraph needs no layout.
        const auto paragraph = TerminalBidi::collectParagraph(0, b.f.b(), 4, b.f.t(), b.font);
        ASSERT_FALSE(paragraph.isDeferred());
        ASSERT_TRUE(paragraph.ready());
        EXPECT_TRUE(paragraph.ready()->rows.empty());
        // Starts at 1 because the paragraph above already holds one place: 255 more entries make
        // 256.
        for (int i = 1; i < 256; ++i) {
            FontReference font = std::make_shared<test_support::FakeFontHandle>(100 + i);
            TerminalBidi::ParagraphKey key;
            key.font = font.get();
            // Keeps the keys distinct even if a font is created at the address of one released in
            // an earlier round.
            key.firstRow = i;
            TerminalBidi::storeIdentity(key, {});
        }
    });
    EXPECT_EQ(TerminalBidi::cacheStatistics().paragraphEntries, 256u);
    TerminalBidi::ParagraphKey another;
    another.firstRow = 9999;
    // The 257th entry does not push out a single old one: the cache is emptied and then holds just
    // this entry.
    TerminalBidi::storeIdentity(another, {});
    EXPECT_EQ(TerminalBidi::cacheStatistics().paragraphEntries, 1u);
}

TEST(TerminalBidiCaches, IdenticalParagraphsAtOtherRowsAreTypesetOnce) {
    BidiFixture b(6);
    b.f.feed("ab" + hebrew + "\r\n" + "ab" + hebrew);
    const auto first = b.outcome(0);
    const auto second = b.outcome(1);
    ASSERT_TRUE(first.isPending());
    ASSERT_TRUE(second.isPending());
    // The counter runs for the whole process, so only its difference says anything about this
    // test.
    const uint64_t resolvedBefore = platform::BidiLevels::resolvedParagraphCount();
    // Both jobs are pending and go in together. The first typesets the content, and the second is
    // served from the content cache: one miss, one hit and one resolved paragraph.
    TerminalBidi::finish({first.deferred(), second.deferred()});
    EXPECT_EQ(platform::BidiLevels::resolvedParagraphCount(), resolvedBefore + 1);
    const auto stats = TerminalBidi::cacheStatistics();
    EXPECT_EQ(stats.contentCacheMisses, 1);
    EXPECT_EQ(stats.contentCacheHits, 1);
    // Results are keyed by buffer row, so the shared content has to be placed at row 0 for one
    // paragraph and at row 1 for the other.
    const auto& a = first.deferred()->result()->rows.at(0);
    const auto& c = second.deferred()->result()->rows.at(1);
    EXPECT_EQ(visualColumns(a), visualColumns(c));
    // The typeset content is shared but the revision is not. If the second took over the first
    // one's revision, later changes would be compared with the wrong paragraph.
    EXPECT_EQ(c.paragraphRevision, second.deferred()->revision());
    EXPECT_NE(a.paragraphRevision, c.paragraphRevision);
    // Both are now found by identity: no further job.
    EXPECT_FALSE(b.outcome(1).isPending());
}

TEST(TerminalBidiCaches, LeftToRightTextWithALeftToRightFallbackIsNeverTypeset) {
    BidiFixture b(8);
    b.f.feed("plain (text)\r\n1234");
    const uint64_t before = platform::BidiLevels::resolvedParagraphCount();
    // At eight columns the twelve characters of the first line wrap over rows 0 and 1, and the
    // digits take row 2.
    for (int64_t row = 0; row < 3; ++row) {
        const auto outcome = b.outcome(row);
        EXPECT_FALSE(outcome.isPending()) << row;
        EXPECT_FALSE(outcome.layout()) << row;
    }
    EXPECT_EQ(platform::BidiLevels::resolvedParagraphCount(), before);
    // The same text with a right-to-left fallback is a job (right-aligned, reordered).
    b.f.feed(CSI + "H" + CSI + "?2501l" + CSI + "3 S");
    b.locked([&] {
        const auto paragraph = TerminalBidi::collectParagraph(0, b.f.b(), 8, b.f.t(), b.font);
        ASSERT_TRUE(paragraph.isDeferred());
        // The job exists because of the fallback direction alone; the text itself holds nothing
        // right-to-left.
        EXPECT_FALSE(paragraph.job().hasPotentialRTL);
    });
}

// ---- Oracle

// Runs fribidi over paragraphs, one a line, and answers its visual-to-logical maps.
std::optional<std::vector<std::vector<int64_t>>> fribidiMaps(const std::vector<std::u16string>& paragraphs,
                                                             bool rightToLeft) {
    // No value means that there is nothing to compare with, which the caller turns into a skipped
    // test.
    if (std::system("command -v fribidi >/dev/null 2>&1") != 0) return std::nullopt;
    // The pipe below is opened for reading only, so the input goes through a file. The inner block
    // closes the stream, and so flushes it, before the command starts.
    const std::string input = ::testing::TempDir() + "bidi-oracle-input.txt";
    {
        std::ofstream out(input, std::ios::binary);
        // Widening unit by unit is right only because a probe holds no surrogate pairs.
        for (const auto& p : paragraphs)
            out << utf8(std::u32string(p.begin(), p.end())) << '\n';
    }
    // The base direction is forced so that it does not depend on the text. The other options keep
    // a paragraph on one line and print just the map, so that output lines match input lines.
    const std::string command = "fribidi --nobreak --novisual --vtol " + std::string(rightToLeft ? "--rtl" : "--ltr") +
                                " < '" + input + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, n);
    if (pclose(pipe) != 0) return std::nullopt;
    std::vector<std::vector<int64_t>> maps;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Reads numbers until the line ends. A line without any still adds an empty map, which
        // keeps the maps in step with the paragraphs.
        std::istringstream numbers(line);
        std::vector<int64_t> map;
        for (int64_t v; numbers >> v;)
            map.push_back(v);
        maps.push_back(std::move(map));
    }
    return maps;
}

TEST(TerminalBidiOracle, VisualOrderAgreesWithFribidi) {
    // Characters whose bidi classes have not changed for years: letters of three scripts, two kinds
    // of digits, space, brackets and separators.
    const std::u32string alphabet = U"abcxyz\u05D0\u05D1\u05D2\u05E9\u0628\u0644\u0627\u0645"
                                    U"0123\u0660\u0661\u0662 ()[]{}<>.,:-+/%";
    // A fixed seed repeats the same paragraphs on each run. The draws use the remainder instead of
    // a standard distribution, whose results may differ between libraries.
    std::mt19937 random(4711);
    std::vector<std::vector<Cell>> paragraphs;
    // Kept cases first: runs of digits and separators between scripts.
    for (const std::u32string& kept : {std::u32string(U"\u05D0 12.5% (b)"), std::u32string(U"a \u0628-1/2 \u05D0"),
                                       std::u32string(U"(\u05D0[b)]"), std::u32string(U"\u0660.1 <x>")}) {
        std::vector<Cell> cells;
        for (size_t i = 0; i < kept.size(); ++i)
            cells.push_back(Cell{0, int64_t(i), 1, std::u32string(1, kept[i])});
        paragraphs.push_back(std::move(cells));
    }
    for (int n = 0; n < 300; ++n) {
        // Lengths run from 1 to 24.
        const size_t length = 1 + random() % 24;
        std::vector<Cell> cells;
        for (size_t i = 0; i < length; ++i) {
            char32_t c = alphabet[random() % alphabet.size()];
            // The row's last cell is not a space: trailing spaces are trimmed off a row.
            if (i + 1 == length && c == U' ') c = U'a';
            cells.push_back(Cell{0, int64_t(i), 1, std::u32string(1, c)});
        }
        paragraphs.push_back(std::move(cells));
    }
    std::vector<std::u16string> probes;
    for (const auto& cells : paragraphs) {
        std::u16string probe;
        for (const Cell& cell : cells)
            probe.push_back(TerminalBidi::probeScalar(cell.text));
        probes.push_back(std::move(probe));
    }
    for (const bool rtl : {false, true}) {
        SCOPED_TRACE(rtl ? "right to left" : "left to right");
        const auto maps = fribidiMaps(probes, rtl);
        if (!maps) GTEST_SKIP() << "fribidi is not installed (Debian package libfribidi-bin)";
        // Has to hold before the maps are indexed by paragraph; a lost or extra line would set
        // each later comparison against the wrong text.
        ASSERT_EQ(maps->size(), paragraphs.size());
        int disagreements = 0;
        for (size_t p = 0; p < paragraphs.size(); ++p) {
            // The job is filled in by hand, without a terminal: one paragraph of one row that
            // takes all its cells.
            TerminalBidi::ParagraphJob job;
            job.cells = paragraphs[p];
            // The row is exactly as wide as its text. Unused columns would add entries to the
            // engine's map that fribidi's lacks.
            job.cols = int64_t(job.cells.size());
            job.bounds = {0, 0};
            job.ranges = {{0, job.cells.size()}};
            job.usedColumns = {job.cols};
            // Turned off so that the fallback alone sets the base direction, as the forced option
            // does for fribidi.
            job.state.autodetectDirection = false;
            job.state.fallbackDirection = rtl ? BidiDirection::rightToLeft : BidiDirection::leftToRight;
            job.hasPotentialRTL = true;
            const auto result = TerminalBidi::buildParagraph(job);
            ASSERT_EQ(result.rows.count(0), 1u);
            const auto& engine = result.rows.at(0).visualToLogicalCol;
            if (engine != (*maps)[p]) {
                ++disagreements;
                // Does not end the test, so a single run lists all paragraphs that differ, with
                // the probe text that fribidi was given.
                ADD_FAILURE() << "paragraph " << p << " \"" << utf8(std::u32string(probes[p].begin(), probes[p].end()))
                              << "\"";
            }
        }
        EXPECT_EQ(disagreements, 0);
    }
}

} // namespace
} // namespace pallux
