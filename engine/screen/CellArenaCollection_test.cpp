#include <gtest/gtest.h>

#include <vector>

#include "engine/screen/CellArena.h"

namespace pallux {
namespace {

using C = Attribute::Color;
using Table = CellArena::Table;

Attribute fg(uint32_t n) {
    Attribute a;
    a.fg = C::trueColor(uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n));
    return a;
}

std::vector<uint32_t> clusterOf(uint32_t n) {
    return {'a', 0x300 + (n % 112), 0x10000 + n};
}

PackedCell styled(uint16_t style) {
    return PackedCell::make(PackedCell::scalar, 'x', style, 0, false, 0, 0);
}
PackedCell clustered(uint32_t id) {
    return PackedCell::make(PackedCell::grapheme, id, 0, 0, false, 0, 0);
}

// Stands in for the terminal: the cells and attributes it holds, and what it was told.
struct Roots final : CellArena::Collector {
    std::vector<PackedCell> cells;
    std::vector<Attribute> attributes;
    int64_t marked = 0;
    std::vector<Table> collected;

    int64_t arenaRootCellCount() const override { return static_cast<int64_t>(cells.size()); }
    void markArenaRoots(CellArena::Marks& marks) override {
        ++marked;
        marks.cells(cells);
        for (const auto& a : attributes)
            marks.attribute(a);
    }
    void arenaCollected(Table table) override { collected.push_back(table); }
};

TEST(CellArenaCollection, AFullStyleTableFreesWhatNothingHoldsAndReusesTheIds) {
    CellArena arena(8, 8);
    Roots roots;
    arena.setCollector(&roots);
    for (uint32_t i = 1; i <= 8; ++i)
        ASSERT_EQ(arena.intern(fg(i)), i);
    EXPECT_EQ(roots.marked, 0); // never before the table is full
    EXPECT_EQ(arena.collectionEpoch(), 0u);

    roots.cells = {styled(3)};
    roots.attributes = {fg(5)};
    const auto fresh = arena.intern(fg(100));
    EXPECT_EQ(roots.marked, 1);
    EXPECT_EQ(roots.collected, std::vector<Table>{Table::styles});
    EXPECT_EQ(arena.collectionEpoch(), 1u);
    ASSERT_EQ(fresh, 1); // the lowest freed id first
    EXPECT_EQ(arena.attribute(1), fg(100));
    EXPECT_EQ(arena.freeAttributeCount(), 5);
    // Held ids keep their meaning and are found again without a new entry.
    EXPECT_EQ(arena.attribute(3), fg(3));
    EXPECT_EQ(arena.intern(fg(3)), 3);
    EXPECT_EQ(arena.intern(fg(5)), 5);
    // A freed attribute is a new entry now; the old id is not answered from the cache.
    const auto again = arena.intern(fg(1));
    ASSERT_TRUE(again);
    EXPECT_NE(*again, 1);
    EXPECT_EQ(arena.attribute(*again), fg(1));
    EXPECT_EQ(arena.find(fg(2)), std::nullopt);
    EXPECT_EQ(arena.attributeCount(), 9); // the table did not grow
    EXPECT_EQ(roots.marked, 1);
}

TEST(CellArenaCollection, TheBackgroundMemoForgetsStylesACollectionFreed) {
    CellArena arena(8, 8);
    Roots roots;
    arena.setCollector(&roots);
    Attribute red;
    red.bg = C::trueColor(200, 0, 0);
    const auto first = arena.internBackground(red.bg);
    ASSERT_TRUE(first);
    for (uint32_t i = 2; i <= 8; ++i)
        ASSERT_TRUE(arena.intern(fg(i)));
    // Nothing holds the background style: the next new style takes its id.
    roots.attributes = {fg(2), fg(3), fg(4), fg(5), fg(6), fg(7), fg(8)};
    ASSERT_EQ(arena.intern(fg(100)), *first);
    // Now fg(100) is held and fg(8) is not, so the next new style takes fg(8)'s id.
    roots.attributes = {fg(2), fg(3), fg(4), fg(5), fg(6), fg(7), fg(100)};
    const auto again = arena.internBackground(red.bg);
    ASSERT_TRUE(again);
    EXPECT_EQ(arena.attribute(*again).bg, red.bg);
    EXPECT_EQ(arena.attribute(*first), fg(100));
}

TEST(CellArenaCollection, EveryHeldStyleOfAFullTableIsStillFoundAfterwards) {
    // Tens of thousands of keys collide in the lookup table; removing two thirds of them must
    // leave every other one findable.
    CellArena arena(65535, 65535);
    Roots roots;
    arena.setCollector(&roots);
    for (uint32_t i = 1; i <= 65535; ++i) {
        ASSERT_EQ(arena.intern(fg(i)), i);
        if (i % 3 == 0) roots.cells.push_back(styled(static_cast<uint16_t>(i)));
    }
    ASSERT_TRUE(arena.intern(fg(70000)));
    ASSERT_EQ(arena.freeAttributeCount(), 65535 - 21845 - 1);
    for (uint32_t i = 1; i <= 65535; ++i)
        ASSERT_EQ(arena.find(fg(i)), i % 3 == 0 ? std::optional<uint16_t>(i) : std::nullopt) << i;
    for (uint32_t i = 70001; arena.freeAttributeCount() > 0; ++i)
        ASSERT_TRUE(arena.intern(fg(i)));
    for (uint32_t i = 3; i <= 65535; i += 3)
        ASSERT_EQ(arena.intern(fg(i)), i);
    EXPECT_EQ(arena.attributeCount(), 65536);
    EXPECT_EQ(roots.marked, 1);
}

TEST(CellArenaCollection, AFullClusterTableFreesOnlyClusters) {
    CellArena arena(8, 4);
    Roots roots;
    arena.setCollector(&roots);
    ASSERT_EQ(arena.intern(fg(1)), 1); // held by nothing, and not in the table that fills
    for (uint32_t i = 1; i <= 4; ++i)
        ASSERT_EQ(arena.intern(clusterOf(i)), i);
    roots.cells = {clustered(2)};

    const std::vector<uint32_t> longer = {'q', 0x301, 0x302, 0x303, 0x304, 0x305};
    const auto fresh = arena.intern(longer);
    EXPECT_EQ(roots.collected, std::vector<Table>{Table::graphemes});
    ASSERT_EQ(fresh, 1);
    ASSERT_NE(arena.grapheme(1), nullptr);
    EXPECT_EQ(*arena.grapheme(1), longer); // stored whole
    EXPECT_EQ(*arena.grapheme(2), clusterOf(2));
    EXPECT_EQ(arena.grapheme(3), nullptr);
    EXPECT_EQ(arena.text(clustered(4)), " "); // a freed id holds nothing
    EXPECT_EQ(arena.intern(clusterOf(2)), 2);
    const auto again = arena.intern(clusterOf(1));
    ASSERT_TRUE(again);
    EXPECT_EQ(*arena.grapheme(*again), clusterOf(1));
    EXPECT_EQ(arena.find(fg(1)), 1);
}

TEST(CellArenaCollection, ATableFullOfHeldEntriesIsNotScannedForEveryRequest) {
    CellArena arena(4, 4);
    Roots roots;
    arena.setCollector(&roots);
    for (uint32_t i = 1; i <= 4; ++i)
        ASSERT_TRUE(arena.intern(fg(i)));
    for (int k = 0; k < 10000; ++k)
        roots.cells.push_back(styled(static_cast<uint16_t>(k % 4 + 1)));

    int64_t requests = 4;
    for (uint32_t i = 0; i < 20000; ++i, ++requests)
        ASSERT_EQ(arena.intern(fg(1000 + i)), std::nullopt);
    // Every scan is paid for by the requests before it.
    const int64_t scanned = roots.marked * (int64_t(roots.cells.size()) + 1);
    EXPECT_GE(roots.marked, 1);
    EXPECT_LE(scanned, CellArena::scanCellsPerRequest * requests);
    EXPECT_EQ(arena.collectionEpoch(), 0u);
    EXPECT_TRUE(roots.collected.empty());

    // Right after a scan little credit is left. Then most cells go (a cleared history leaves the
    // screen's blanks): a scan far smaller than the last runs at once, and the request is stored.
    for (const int64_t scans = roots.marked; roots.marked == scans; ++requests)
        ASSERT_EQ(arena.intern(fg(50000 + uint32_t(requests))), std::nullopt);
    roots.cells.assign(2000, styled(0));
    const int64_t before = roots.marked;
    const auto id = arena.intern(fg(99999));
    EXPECT_EQ(roots.marked, before + 1);
    ASSERT_TRUE(id);
    EXPECT_EQ(arena.attribute(*id), fg(99999));
}

TEST(CellArenaCollection, NothingIsCollectedWhileHeldOrWithoutACollector) {
    CellArena arena(2, 2);
    for (uint32_t i = 1; i <= 2; ++i)
        ASSERT_TRUE(arena.intern(fg(i)));
    EXPECT_EQ(arena.intern(fg(3)), std::nullopt);

    Roots roots;
    arena.setCollector(&roots);
    {
        const CellArena::CollectionHold hold(arena);
        EXPECT_EQ(arena.intern(fg(3)), std::nullopt);
        EXPECT_EQ(roots.marked, 0);
    }
    EXPECT_EQ(arena.intern(fg(3)), 1);
    EXPECT_EQ(roots.marked, 1);
}

TEST(CellArenaCollection, ASnapshotCopyIsBroughtLevelAcrossCollectionsUntilItFallsTooFarBehind) {
    CellArena arena(8, 8);
    Roots roots;
    arena.setCollector(&roots);
    // New styles and clusters: once the tables are full, nothing holds their entries, so the first
    // request collects and every id is handed out again, the lowest first.
    const auto fill = [&](uint32_t from, uint32_t count) {
        for (uint32_t i = from; i < from + count; ++i) {
            ASSERT_TRUE(arena.intern(fg(i)));
            ASSERT_TRUE(arena.intern(clusterOf(i)));
        }
    };
    // Every id reads in `copy` as in the arena.
    const auto readsAsTheArena = [&](const CellArena& copy) {
        for (uint16_t id = 1; id <= 8; ++id) {
            EXPECT_EQ(copy.attribute(id), arena.attribute(id)) << id;
            EXPECT_EQ(copy.scalarValues(clustered(id)), arena.scalarValues(clustered(id))) << id;
        }
    };
    fill(1, 8);
    const PackedCell cell = PackedCell::make(PackedCell::grapheme, 7, 7, 0, false, 0, 0);
    auto copy = CellArena::snapshotOf(arena);
    auto behind = CellArena::snapshotOf(arena);
    auto atTheEdge = CellArena::snapshotOf(arena);
    auto oneShort = CellArena::snapshotOf(arena);

    fill(100, 7);
    ASSERT_TRUE(oneShort->synchronizeSnapshotPrefix(arena));
    fill(107, 1);
    ASSERT_EQ(arena.attribute(7), fg(106));
    ASSERT_EQ(arena.collectionEpoch(), 2u);
    ASSERT_TRUE(atTheEdge->synchronizeSnapshotPrefix(arena));
    ASSERT_TRUE(copy->synchronizeSnapshotPrefix(arena));
    EXPECT_TRUE(copy->preservesEncoding(arena));
    EXPECT_EQ(copy->collectionEpoch(), 2u);
    EXPECT_EQ(copy->unpack(cell).attribute, fg(106));
    EXPECT_EQ(copy->scalarValues(cell), clusterOf(106));
    readsAsTheArena(*copy);

    // The arena keeps the last table's worth of the ids it handed out again: the copy brought
    // level each round follows, as does one exactly that far behind; one further behind is
    // refused and changes nothing.
    fill(200, 8);
    ASSERT_TRUE(copy->synchronizeSnapshotPrefix(arena));
    fill(300, 8);
    ASSERT_EQ(arena.collectionEpoch(), 6u);
    ASSERT_TRUE(copy->synchronizeSnapshotPrefix(arena));
    EXPECT_EQ(copy->unpack(cell).attribute, fg(306));
    EXPECT_EQ(copy->scalarValues(cell), clusterOf(306));
    readsAsTheArena(*copy);
    ASSERT_TRUE(atTheEdge->synchronizeSnapshotPrefix(arena));
    readsAsTheArena(*atTheEdge);

    for (const auto& refused : {behind, oneShort}) {
        EXPECT_FALSE(refused->synchronizeSnapshotPrefix(arena));
        EXPECT_FALSE(refused->preservesEncoding(arena));
    }
    EXPECT_EQ(behind->unpack(cell).attribute, fg(7));
    EXPECT_EQ(behind->scalarValues(cell), clusterOf(7));
    EXPECT_EQ(oneShort->unpack(cell).attribute, fg(106));
    auto rebuilt = CellArena::snapshotOf(arena);
    EXPECT_TRUE(rebuilt->preservesEncoding(arena));
    readsAsTheArena(*rebuilt);
    EXPECT_TRUE(rebuilt->synchronizeSnapshotPrefix(arena));
}

TEST(CellArenaCollection, ACopyMadeAfterACollectionFollowsIdsHandedOutAgain) {
    CellArena arena(8, 8);
    Roots roots;
    arena.setCollector(&roots);
    for (uint32_t i = 1; i <= 8; ++i) {
        ASSERT_TRUE(arena.intern(fg(i)));
        ASSERT_TRUE(arena.intern(clusterOf(i)));
    }
    // One collection per table frees every id; the first new entry of each takes one of them.
    const auto firstStyle = arena.intern(fg(200));
    const auto firstCluster = arena.intern(clusterOf(200));
    ASSERT_TRUE(firstStyle && firstCluster);
    ASSERT_EQ(arena.collectionEpoch(), 2u);
    ASSERT_GT(arena.freeAttributeCount(), 0);
    ASSERT_GT(arena.freeGraphemeCount(), 0);

    // A copy made now, then more freed ids handed out again, below the tables' counts.
    auto copy = CellArena::snapshotOf(arena);
    const auto style = arena.intern(fg(201));
    const auto cluster = arena.intern(clusterOf(201));
    ASSERT_TRUE(style && cluster);
    ASSERT_LT(*style, arena.attributeCount());
    ASSERT_LE(*cluster, arena.graphemeCount());
    ASSERT_EQ(arena.collectionEpoch(), 2u);

    ASSERT_TRUE(copy->synchronizeSnapshotPrefix(arena));
    EXPECT_EQ(copy->attribute(*style), fg(201));
    EXPECT_EQ(copy->scalarValues(clustered(*cluster)), clusterOf(201));
    EXPECT_EQ(copy->attribute(*firstStyle), fg(200));
    EXPECT_EQ(copy->scalarValues(clustered(*firstCluster)), clusterOf(200));
}

} // namespace
} // namespace pallux
