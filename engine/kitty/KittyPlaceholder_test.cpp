/*
 * Checks the path from marks to picture pieces in three stages: the table of marks, the decoding
 * of single cells and of runs, and the pieces computed for a live terminal. The decoder tests pass
 * attributes and predecessors by hand, while the last test feeds escape sequences through a
 * fixture and compares exact rectangles.
 */
#include "engine/kitty/KittyPlaceholder.h"

#include <gtest/gtest.h>

#include "tests/support/KittyGraphicsFixture.h"

namespace pallux {
namespace {

using CellColor = Attribute::Color;

Attribute withColours(CellColor fg, std::optional<CellColor> underline = std::nullopt) {
    Attribute a;
    a.fg = fg;
    a.underlineColor = underline;
    return a;
}

TEST(KittyPlaceholderTable, MarksAreNumberedByTheirPlaceInTheList) {
    EXPECT_EQ(KittyPlaceholder::diacritics.front(), U'\u0305');
    EXPECT_EQ(KittyPlaceholder::diacritics.back(), U'\U0001D244');
    EXPECT_EQ(KittyPlaceholder::diacriticIndex(U'\u0305'), 0);
    EXPECT_EQ(KittyPlaceholder::diacriticIndex(U'\u030E'), 2);
    EXPECT_EQ(KittyPlaceholder::diacriticIndex(U'\U0001D244'), 296);
    // This accent sorts before the first mark, so the search stops at entry 0 and must still
    // reject it.
    EXPECT_EQ(KittyPlaceholder::diacriticIndex(U'\u0301'), std::nullopt);
}

TEST(KittyPlaceholderDecoder, DecodesRowColumnAndImageId) {
    struct Case {
        const char* name;
        std::u32string scalars;
        Attribute attribute;
        std::optional<KittyPlaceholderCell> expected; // row 0, column 4 unless said
    };
    // Any index above 255 would do here: it shows that the id's byte is capped while msb keeps
    // 290.
    const char32_t big = KittyPlaceholder::diacritics[290];
    // Expected values list row, column, image id, placement id, grid row, grid column and high
    // byte. In the second case marks 0, 1 and 2 with colour 7 give 2 * 16777216 + 7 = 33554439.
    const Case cases[] = {
        {"alone, palette 5", U"\U0010EEEE", withColours(CellColor::ansi256(5)), KittyPlaceholderCell{0, 4, 5, 0, 0, 0, 0}},
        {"three marks and a true colour", U"\U0010EEEE\u0305\u030D\u030E", withColours(CellColor::trueColor(0, 0, 7)),
         KittyPlaceholderCell{0, 4, 33'554'439u, 0, 0, 1, 2}},
        {"a high byte past 255 is 255", std::u32string(U"\U0010EEEE\u0305\u0305") + big,
         withColours(CellColor::ansi256(1)), KittyPlaceholderCell{0, 4, 0xFF000001u, 0, 0, 0, 290}},
        {"an accent not in the list is skipped", U"\U0010EEEE\u0301\u030D", withColours(CellColor::ansi256(9)),
         KittyPlaceholderCell{0, 4, 9, 0, 1, 0, 0}},
        {"placement id from the underline colour", U"\U0010EEEE", withColours(CellColor::ansi256(2), CellColor::trueColor(0, 1, 2)),
         KittyPlaceholderCell{0, 4, 2, 258, 0, 0, 0}},
        {"not a placeholder", U"x\u0305", withColours(CellColor::ansi256(2)), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a predecessor nothing is inherited, so the numbers no mark gives stay 0.
        EXPECT_EQ(KittyPlaceholderDecoder::decode(c.scalars, c.attribute, 0, 4, std::nullopt, std::nullopt), c.expected);
    }
}

TEST(KittyPlaceholderDecoder, ACellContinuesTheOneToItsLeftWithTheSameColours) {
    const std::u32string bare = U"\U0010EEEE";
    const Attribute five = withColours(CellColor::ansi256(5));
    std::optional<KittyPlaceholderCell> previous;
    std::optional<Attribute> previousAttribute;
    std::vector<int64_t> columns;
    for (int64_t col = 0; col < 4; ++col) {
        // Each result becomes the next call's predecessor, just as the scan of a line does it; the
        // first call has none and starts at column 0.
        previous = KittyPlaceholderDecoder::decode(bare, five, 2, col, previous, previousAttribute);
        previousAttribute = five;
        columns.push_back(previous->placeholderCol);
    }
    EXPECT_EQ(columns, (std::vector<int64_t>{0, 1, 2, 3}));
    // The predecessor is still the cell at column 3, so column 4 adjoins it and the colour alone
    // breaks the run.
    const auto other = KittyPlaceholderDecoder::decode(bare, withColours(CellColor::ansi256(6)), 2, 4, previous, five);
    EXPECT_EQ(other->placeholderCol, 0) << "a new colour starts another image";
    const auto gap = KittyPlaceholderDecoder::decode(bare, five, 2, 6, previous, five);
    EXPECT_EQ(gap->placeholderCol, 0) << "only the cell just to the left continues";
    // The mark U+030D stands for 1, while the predecessor is in grid row 0, so the column is not
    // continued.
    const std::u32string rowOne = U"\U0010EEEE\u030D";
    const auto row = KittyPlaceholderDecoder::decode(rowOne, five, 2, 4, previous, five);
    EXPECT_EQ(std::make_pair(row->placeholderRow, row->placeholderCol), std::make_pair(int64_t(1), int64_t(0)));
}

TEST(KittyPlaceholderPlacements, PiecesAreFittedAndCentredInTheGrid) {
    test_support::KittyFixture f;
    f.image("q=2,i=1", 100, 50);
    f.command("a=p,q=2,i=1,U=1,c=2,r=1");
    // The bytes f4 8e bb ae are U+10EEEE in UTF-8, and palette colour 1 names image 1. Neither
    // cell has marks, so the second gets its column from the first.
    f.feed("\x1b[38;5;1m\xf4\x8e\xbb\xae\xf4\x8e\xbb\xae\x1b[m");
    const auto snapshot = f.snapshot();
    using Rect = TerminalKittyPlaceholderRect;
    // Cells of 10 x 20 make the two-column grid 20 x 20. The image is scaled by 0.2 to 20 x 10 and
    // centred, which puts its top at 5; each cell shows half of its 100 columns.
    const auto pieces = f.t().terminalLock().withLock(
        [&] { return visibleKittyPlaceholderPlacements(f.t(), snapshot, 10, 20); });
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].source, (Rect{0, 0, 50, 50}));
    EXPECT_EQ(pieces[0].destination, (Rect{0, 5, 10, 10}));
    EXPECT_EQ(pieces[1].source, (Rect{50, 0, 50, 50}));
    EXPECT_EQ(pieces[1].destination, (Rect{10, 5, 10, 10}));
    EXPECT_EQ(pieces[0].token, snapshot.placements.at(0).token);

    const bool emptyForZeroCells = f.t().terminalLock().withLock(
        [&] { return visibleKittyPlaceholderPlacements(f.t(), snapshot, 0, 20).empty(); });
    EXPECT_TRUE(emptyForZeroCells);
    // A third cell lies outside the placement's two columns and draws nothing.
    f.feed("\x1b[1;3H\x1b[38;5;1m\xf4\x8e\xbb\xae\x1b[m");
    const auto more = f.t().terminalLock().withLock(
        [&] { return visibleKittyPlaceholderPlacements(f.t(), f.t().kittyGraphicsRenderSnapshot(), 10, 20); });
    EXPECT_EQ(more.size(), 2u);
}

} // namespace
} // namespace pallux
