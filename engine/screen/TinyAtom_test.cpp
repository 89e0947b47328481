/*
 * Checks how payload codes are handed out, released and reused. The State tests run the rules on
 * one thread, where exact codes, kept buffers and the release queue can be predicted. The queue is
 * also tested alone for the moment it compacts, and the Table test lets several threads store and
 * release at once, then looks for codes held twice or values that went to the wrong thread.
 */
#include "engine/screen/TinyAtom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>

namespace pallux {
namespace {

TEST(TinyAtomStateTest, CodesAreReusedOldestFirst) {
    TinyAtom::State s;
    EXPECT_EQ(s.lookup(std::string("a")), 1);
    EXPECT_EQ(s.lookup(std::string("b")), 2);
    EXPECT_EQ(s.lookup(std::string("c")), 3);
    s.release({2});
    s.release({2, 0, 99}); // a second release, code 0 and an unknown code are ignored
    // Code 2 is queued once although it was released twice. A second entry would later give the
    // same code to two live values.
    EXPECT_EQ(s.free.codes, (std::vector<uint16_t>{2}));
    EXPECT_FALSE(s.target(2));
    // The queue goes first, so "d" takes code 2; it is then empty, and "e" gets the new code 4.
    EXPECT_EQ(s.lookup(std::string("d")), 2);
    EXPECT_EQ(s.lookup(std::string("e")), 4);
    EXPECT_EQ(s.target(2), "d");
    EXPECT_FALSE(s.target(0));
    EXPECT_FALSE(s.target(5));
    // The same value twice gets two codes.
    EXPECT_EQ(s.lookup(std::string("d")), 5);
}

TEST(TinyAtomStateTest, TableRunsOutAtCode65534) {
    TinyAtom::State s;
    for (int i = 1; i <= 65534; ++i)
        ASSERT_EQ(s.lookup(std::to_string(i)), i);
    EXPECT_EQ(s.lookup("0"), std::nullopt);
    // Codes return in the order of release and not by number, so 40000 is handed out before 7.
    // After these two the table is full again.
    s.release({40000, 7});
    EXPECT_EQ(s.lookup("1"), 40000);
    EXPECT_EQ(s.lookup("2"), 7);
    EXPECT_EQ(s.lookup("3"), std::nullopt);
    EXPECT_EQ(s.target(40000), "1");
    EXPECT_EQ(s.target(7), "2");
}

TEST(TinyAtomStateTest, ReleasedCodesKeepShortBuffersForTheirNextValues) {
    TinyAtom::State s;
    const std::string shortValue(100, 's');
    // One byte above the limit for a spare buffer, while the 100 bytes of the short value are
    // within it but too many for the string's inline storage.
    const std::string longValue(TinyAtom::State::maximumSpareCapacity + 1, 'l');
    ASSERT_EQ(s.lookup(shortValue), 1);
    ASSERT_EQ(s.lookup(longValue), 2);
    ASSERT_EQ(s.lookup("tiny"), 3);
    s.release({1, 2, 3});
    // Only the short value's heap buffer stays; the long one's goes, a small one has none.
    EXPECT_EQ(s.keptBuffers, 1u);
    EXPECT_EQ(s.values[2].capacity(), std::string().capacity());
    const char* kept = s.values[1].data();
    ASSERT_EQ(s.lookup("next"), 1);
    // The same address shows that "next" was written into the buffer left by the short value. That
    // buffer is in use again and no longer counts as kept.
    EXPECT_EQ(s.values[1].data(), kept);
    EXPECT_EQ(s.keptBuffers, 0u);
    EXPECT_EQ(s.target(1), "next");
    EXPECT_FALSE(s.target(2));

    // No more buffers are kept than the limit, whatever is released.
    TinyAtom::State many;
    // All 16394 values own a heap buffer; the first 16384 released keep theirs and the last ten
    // give theirs up.
    const size_t count = TinyAtom::State::maximumSpareValues + 10;
    std::vector<uint16_t> codes;
    for (size_t i = 0; i < count; ++i)
        codes.push_back(*many.lookup(shortValue));
    many.release(codes);
    EXPECT_EQ(many.keptBuffers, TinyAtom::State::maximumSpareValues);
}

TEST(FreeAtomCodesTest, CompactsOnlyAfterSixtyFourTakes) {
    FreeAtomCodes q;
    for (uint16_t c = 1; c <= 200; ++c)
        q.codes.push_back(c);
    for (uint16_t c = 1; c <= 100; ++c)
        ASSERT_EQ(q.take(), c);
    // Compacting needs head above half the size: after 100 takes 100 > 200 / 2 is false. The next
    // take makes it 101, so 101 entries are erased, 99 stay and head returns to 0.
    EXPECT_EQ(q.head, 100u); // not yet past half
    EXPECT_EQ(q.take(), 101);
    EXPECT_EQ(q.head, 0u);
    EXPECT_EQ(q.codes.size(), 99u);
    EXPECT_EQ(q.take(), 102);

    FreeAtomCodes small;
    small.codes = {5, 6, 7};
    EXPECT_EQ(small.take(), 5);
    EXPECT_EQ(small.take(), 6);
    EXPECT_EQ(small.head, 2u); // fewer than 64 taken: never compacted
    EXPECT_EQ(small.take(), 7);
    EXPECT_EQ(small.take(), std::nullopt);
}

TEST(TinyAtomTest, ConcurrentInterningHandsOutUniqueCodes) {
    TinyAtom::Table table;
    constexpr int threads = 4;
    constexpr int perThread = 3000;
    // Sized before the threads start, and thread t touches codes[t] alone, so the lists need no
    // lock.
    std::vector<std::vector<uint16_t>> codes(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &codes, &table] {
            for (int i = 0; i < perThread; ++i) {
                // Thread t stores the numbers from t * 3000 to t * 3000 + 2999, so dividing a
                // stored number by 3000 names the thread that stored it.
                auto atom = table.lookup(std::to_string(t * perThread + i));
                ASSERT_TRUE(atom);
                codes[t].push_back(atom->code);
                // Release some as we go, so reuse races with growth.
                if (i % 3 == 0) {
                    // Gives back the code just received, one in three, and drops it from the list,
                    // which thus holds live codes alone: 2000 for each thread.
                    table.release(atom->code);
                    codes[t].pop_back();
                }
            }
        });
    }
    for (auto& w : workers)
        w.join();

    std::set<uint16_t> all;
    for (int t = 0; t < threads; ++t) {
        for (size_t i = 0; i < codes[t].size(); ++i) {
            EXPECT_TRUE(all.insert(codes[t][i]).second) << "code " << codes[t][i] << " handed out twice";
        }
    }
    // Every live code still resolves to a value that thread stored.
    for (int t = 0; t < threads; ++t) {
        for (uint16_t code : codes[t]) {
            auto v = TinyAtom{code}.target(table);
            ASSERT_TRUE(v);
            EXPECT_EQ(std::stoi(*v) / perThread, t);
        }
        table.release(codes[t]);
    }
    // The first code was released in the loop above and must no longer resolve. An empty list
    // falls back to code 0, which never resolves.
    EXPECT_FALSE(TinyAtom{codes[0].empty() ? uint16_t(0) : codes[0][0]}.target(table));
}

} // namespace
} // namespace pallux
