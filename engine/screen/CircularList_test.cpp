/*
 * Pins down how the generic ring maps logical indexes to slots and when it calls its maker. The
 * fixture's maker logs each slot it is asked to fill, so tests can tell a created element from one
 * that was set or already present. Start index and count are plain values the caller sets, and the
 * last test covers the misuse that ends the process.
 */
#include "engine/screen/CircularList.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace pallux {
namespace {

// A ring whose lazily made elements name the physical slot they were made for.
class CircularListTest : public ::testing::Test {
protected:
    std::vector<int64_t> made;
    CircularList<std::string> ring{4, [this](int64_t physical) {
                                       made.push_back(physical);
                                       return "slot " + std::to_string(physical);
                                   }};
};

TEST_F(CircularListTest, StartsWithEmptySlots) {
    EXPECT_EQ(ring.maxLength(), 4);
    EXPECT_EQ(ring.count(), 0);
    EXPECT_EQ(ring.startIndex(), 0);
    ASSERT_EQ(ring.array().size(), 4u);
    for (const auto& slot : ring.array())
        EXPECT_FALSE(slot.has_value());
}

TEST_F(CircularListTest, ReadCreatesTheElementOnceForItsPhysicalSlot) {
    ring.setStartIndex(3);
    std::string& first = ring[1]; // (3 + 1) mod 4
    EXPECT_EQ(first, "slot 0");
    // Equal addresses show that the second read returned the stored element; the log below
    // confirms a single call.
    EXPECT_EQ(&ring[1], &first);
    EXPECT_EQ(made, (std::vector<int64_t>{0}));
    EXPECT_EQ(ring.array()[0], "slot 0");
    EXPECT_FALSE(ring.array()[3].has_value());
    // Reading does not touch the count; callers keep it.
    EXPECT_EQ(ring.count(), 0);
}

TEST_F(CircularListTest, LogicalIndexWrapsAroundTheSlots) {
    struct Case {
        int64_t startIndex;
        int64_t index;
        int64_t physical;
    };
    // Indexes past the last slot wrap as well: start 3 with index 9 gives 12 mod 4 = 0.
    const Case cases[] = {{0, 0, 0}, {0, 3, 3}, {1, 3, 0}, {2, 5, 3}, {3, 9, 0}, {0, 4, 0}, {2, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.startIndex) + " index " + std::to_string(c.index));
        CircularList<int64_t> ints(4, [](int64_t physical) { return physical; });
        ints.setStartIndex(c.startIndex);
        EXPECT_EQ(ints[c.index], c.physical);
        EXPECT_EQ(ints.array()[static_cast<size_t>(c.physical)], c.physical);
    }
}

TEST_F(CircularListTest, SetAndWriteThroughReplaceWithoutMaking) {
    ring.setStartIndex(2);
    // Setting fills an empty slot directly, so the reads that follow find a value and the maker is
    // not called.
    ring.set(0, "a");
    ring.set(3, "b"); // physical 1
    EXPECT_EQ(ring[0], "a");
    EXPECT_EQ(ring[3], "b");
    // Logical 0 is physical 2 here; the returned reference writes straight into the slot.
    ring[0] = "c";
    EXPECT_EQ(ring.array()[2], "c");
    EXPECT_EQ(ring.array()[1], "b");
    EXPECT_TRUE(made.empty());
    // A made element can be replaced too.
    EXPECT_EQ(ring[1], "slot 3");
    ring.set(1, "d");
    EXPECT_EQ(ring[1], "d");
    EXPECT_EQ(made.size(), 1u);
}

TEST(CircularListDeathTest, MisuseStops) {
    // Without a maker the ring works as long as only slots that were set are read.
    CircularList<int64_t> noMaker(3);
    noMaker.set(0, 7);
    EXPECT_EQ(noMaker[0], 7);
    EXPECT_DEATH(noMaker[1], "without makeEmpty");

    // A length of zero is accepted at construction; the first access is what stops.
    CircularList<int64_t> noSlots(0, [](int64_t p) { return p; });
    EXPECT_DEATH(noSlots[0], "without slots");
    EXPECT_DEATH(noSlots.set(0, 1), "without slots");

    CircularList<int64_t> ints(3, [](int64_t p) { return p; });
    // The setter takes any value. The overflow is caught when start and index are added, before
    // the modulo.
    ints.setStartIndex(std::numeric_limits<int64_t>::max());
    EXPECT_DEATH(ints[1], "overflows");
    ints.setStartIndex(0);
    // With start 0, -1 % 3 stays -1 in C++, so it is refused and does not wrap to the last slot.
    EXPECT_DEATH(ints[-1], "negative physical index");

    EXPECT_DEATH(CircularList<int64_t>(-1), "negative maxLength");
}

} // namespace
} // namespace pallux
