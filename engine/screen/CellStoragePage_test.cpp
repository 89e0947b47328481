/*
 * Checks that copies between cell pages keep what the cells mean. While the arena is the same, or
 * is a snapshot that keeps the encoding, raw values must come through unchanged; between unrelated
 * arenas the ids may differ, so the cells are unpacked through the destination's arena before they
 * are compared. Two tests fill a page with 1, 2, 3 and so on, run a copy and compare raw values,
 * which makes a misplaced cell visible as a wrong number.
 */
#include "engine/screen/CellStoragePage.h"

#include <gtest/gtest.h>

#include <numeric>

namespace pallux {
namespace {

std::vector<uint64_t> raw(const CellStoragePage& page) {
    std::vector<uint64_t> out;
    for (PackedCell c : page.cells())
        out.push_back(c.rawValue);
    return out;
}

// Cell i holds i + 1, so a value in an expected row tells which index it came from.
void fillCounting(CellStoragePage& page) {
    for (size_t i = 0; i < page.count(); ++i)
        page[i] = PackedCell{i + 1};
}

TEST(CellStoragePageTest, CopiesWithinOnePageSurviveOverlap) {
    auto arena = std::make_shared<CellArena>(16, 16);
    struct Case {
        size_t from, to;
        std::ptrdiff_t count;
        std::vector<uint64_t> expected;
    };
    // Each row starts from 1 to 8. In the first, a plain forward loop would read cells it had
    // already overwritten and give 1 2 1 2 1 2 1 8; the second catches a backward loop in the same
    // way. Counts of 0 and -3 must leave the page as it was.
    const Case cases[] = {
        {0, 2, 5, {1, 2, 1, 2, 3, 4, 5, 8}},  {2, 0, 5, {3, 4, 5, 6, 7, 6, 7, 8}},
        {1, 1, 4, {1, 2, 3, 4, 5, 6, 7, 8}},  {0, 4, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
        {0, 4, -3, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        CellStoragePage page(arena, 8);
        fillCounting(page);
        page.copyCells(page, c.from, c.to, c.count);
        EXPECT_EQ(raw(page), c.expected) << c.from << "->" << c.to;
    }
}

TEST(CellStoragePageTest, CopiesAcrossArenasTranslateIds) {
    auto a = std::make_shared<CellArena>(16, 16);
    auto b = std::make_shared<CellArena>(16, 16);
    Attribute red, blue;
    red.fg = Attribute::Color::ansi256(1);
    blue.fg = Attribute::Color::ansi256(4);
    ASSERT_EQ(b->intern(blue), 1); // so red gets a different id in b than in a

    CharData redX(red, 'x', 1);
    CharData accented(blue, 'e', 1);
    accented.graphemeScalarValues = std::vector<uint32_t>{'e', 0x301};
    CellStoragePage source(a, 3);
    source[0] = *a->pack(redX);
    source[1] = *a->pack(accented);
    source[2] = PackedCell{0x12};

    CellStoragePage destination(b, 4);
    destination.copyCells(source, 0, 1, 3);
    // The copy starts at destination index 1, so cell 0 must still hold the default fill.
    EXPECT_EQ(destination[0], PackedCell());
    // Blue already took id 1 in b, so red, the first styled cell to be translated, gets the next
    // one.
    EXPECT_EQ(destination[1].styleId(), 2);
    EXPECT_EQ(b->unpack(destination[1]), redX);
    EXPECT_EQ(b->unpack(destination[2]), accented);
    EXPECT_EQ(destination[3], PackedCell{0x12});

    CellStoragePage sameArena(a, 3);
    sameArena.copyCells(source, 0, 0, 3);
    EXPECT_EQ(raw(sameArena), raw(source));
}

TEST(CellStoragePageTest, CopyingAndResizing) {
    auto arena = std::make_shared<CellArena>(16, 16);
    CellStoragePage page(arena, 4);
    fillCounting(page);

    auto copy = CellStoragePage::copying(page);
    EXPECT_EQ(copy->arena(), arena);
    EXPECT_EQ(raw(*copy), raw(page));
    (*copy)[0] = PackedCell{99};
    // The two pages share the arena but not the cells, so a write to the copy must not show in the
    // source.
    EXPECT_EQ(page[0], PackedCell{1});

    const PackedCell fill{0x12};
    EXPECT_EQ(raw(*page.resized(6, fill)), (std::vector<uint64_t>{1, 2, 3, 4, 0x12, 0x12}));
    EXPECT_EQ(raw(*page.resized(2, fill)), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(page.resized(0, fill)->count(), 0u);

    auto snapshot = CellArena::snapshotOf(*arena);
    auto packedCopy = CellStoragePage::copyingPacked(page, snapshot);
    EXPECT_EQ(packedCopy->arena(), snapshot);
    EXPECT_EQ(raw(*packedCopy), raw(page));
}

TEST(CellStoragePageDeathTest, BitCopyNeedsAnArenaThatKeepsTheEncoding) {
    auto arena = std::make_shared<CellArena>(16, 16);
    auto other = std::make_shared<CellArena>(16, 16);
    CellStoragePage page(arena, 2);
    EXPECT_DEATH(CellStoragePage::copyingPacked(page, other), "encoding");
    // The snapshot is taken before bold is interned. From then on the arena holds a style the
    // snapshot lacks, and the copy is refused even though no cell of the page uses bold.
    auto stale = CellArena::snapshotOf(*arena);
    Attribute bold;
    bold.style = CharacterStyle::bold;
    arena->intern(bold);
    EXPECT_DEATH(CellStoragePage::copyingPacked(page, stale), "encoding");
}

} // namespace
} // namespace pallux
