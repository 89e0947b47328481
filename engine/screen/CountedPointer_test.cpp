/*
 * Checks the owner count of CountedPointer through an object that tallies its own destructions.
 * One test walks a single thread through copy, move, self-assignment, release and adopt; the other
 * lets several threads add and drop owners at once. Both use the same static tally, so each zeroes
 * it first.
 */
#include "engine/screen/CountedPointer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace pallux {
namespace {

struct Counted {
    static inline int destroyed = 0;
    ReferenceCount references;
    const ReferenceCount& referenceCount() const { return references; }
    static void destroy(Counted* object) {
        ++destroyed;
        delete object;
    }
};

TEST(CountedPointerTest, TheLastOwnerEndsTheObjectOnce) {
    Counted::destroyed = 0;
    CountedPointer<Counted> first(new Counted);
    EXPECT_EQ(first.useCount(), 1u);
    {
        CountedPointer<Counted> copy = first;
        CountedPointer<Counted> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(first.useCount(), 2u);
        EXPECT_TRUE(moved == first);
        const CountedPointer<Counted>& alias = moved;
        // The temporary copy takes the count from 2 to 3 before the old place is dropped.
        moved = alias; // copying onto itself keeps the owner
        EXPECT_EQ(first.useCount(), 2u);
    }
    EXPECT_EQ(first.useCount(), 1u);
    EXPECT_EQ(Counted::destroyed, 0);

    // An owner's place given up by release comes back through adopt without a count of its own.
    Counted* raw = first.release();
    EXPECT_FALSE(first);
    CountedPointer<Counted> adopted = CountedPointer<Counted>::adopt(raw);
    EXPECT_EQ(adopted.useCount(), 1u);

    CountedPointer<Counted> other(new Counted);
    // Drops the first object's only owner, while the second now has two and outlives the reset
    // below.
    adopted = other;
    EXPECT_EQ(Counted::destroyed, 1);
    adopted.reset();
    other = nullptr;
    EXPECT_EQ(Counted::destroyed, 2);
    EXPECT_EQ(other.useCount(), 0u);
}

TEST(CountedPointerTest, OwnersOnManyThreadsEndTheObjectOnce) {
    Counted::destroyed = 0;
    for (int round = 0; round < 20; ++round) {
        CountedPointer<Counted> shared(new Counted);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The capture counts an owner before the thread starts, so the object outlives the
            // reset of shared.
            threads.emplace_back([copy = shared]() mutable {
                for (int i = 0; i < 1000; ++i) {
                    CountedPointer<Counted> more = copy;
                    more.reset();
                }
            });
        }
        shared.reset();
        for (auto& thread : threads)
            thread.join();
    }
    // The joins order each round's plain int increment before this read.
    EXPECT_EQ(Counted::destroyed, 20);
}

} // namespace
} // namespace pallux
