/*
 * Exercises the title store alone, with no terminal or host around it. The stack tests push past
 * the limit and pop until empty, and check that title and icon title never share entries. The mode
 * test switches modes by raw number and reads them back by enumerator, which ties the two
 * numberings together.
 */
#include "engine/emulation/TerminalTitleStore.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace pallux {
namespace {

using TitleMode = TerminalTitleStore::Mode;
using Modes = std::array<bool, TerminalTitleStore::modeCount>;

// Listed in the order of the mode numbers, so index n of the result is what setMode(n) switches.
Modes modesOf(const TerminalTitleStore& store) {
    return {store.mode(TitleMode::setHex), store.mode(TitleMode::queryHex), store.mode(TitleMode::setUtf8),
            store.mode(TitleMode::queryUtf8)};
}

TEST(TerminalTitleStore, AFullStackDropsItsOldestEntryAndPopsGiveTheRestBackNewestFirst) {
    const size_t limit = TerminalTitleStore::stackLimit;
    // With a limit of 10 this is 13 pushes, "t0" to "t12"; the first three fall off and "t3" to
    // "t12" stay.
    const size_t pushes = limit + 3;
    TerminalTitleStore store;
    for (size_t i = 0; i < pushes; ++i) {
        store.setTitle("t" + std::to_string(i));
        store.pushTitle();
    }
    std::vector<std::string> kept;
    for (size_t i = pushes - limit; i < pushes; ++i)
        kept.push_back("t" + std::to_string(i));
    EXPECT_EQ(store.titleStack(), kept);
    EXPECT_TRUE(store.iconStack().empty());

    store.setTitle("current");
    // The comparison comes before the decrement, so i runs from 12 down to 3 in the body.
    for (size_t i = pushes; i-- > pushes - limit;) {
        ASSERT_TRUE(store.popTitle());
        EXPECT_EQ(store.title(), "t" + std::to_string(i));
    }
    // An empty stack leaves the title as the last pop made it.
    EXPECT_FALSE(store.popTitle());
    // The last successful pop gave "t3", the oldest entry kept.
    EXPECT_EQ(store.title(), kept.front());
    EXPECT_TRUE(store.titleStack().empty());
}

TEST(TerminalTitleStore, EachTitleGoesOnItsOwnStack) {
    TerminalTitleStore store;
    store.setTitle("title");
    store.setIconTitle("icon");
    store.pushIconTitle();
    store.setIconTitle("later icon");

    // The icon stack holds an entry here, so a shared stack would make this pop succeed.
    EXPECT_FALSE(store.popTitle());
    EXPECT_EQ(store.title(), "title");
    ASSERT_TRUE(store.popIconTitle());
    EXPECT_EQ(store.iconTitle(), "icon");
    EXPECT_FALSE(store.popIconTitle());
}

TEST(TerminalTitleStore, ModesSwitchByNumberAndOtherNumbersChangeNothing) {
    struct Case {
        std::vector<int64_t> on;
        std::vector<int64_t> off;
        Modes expected;
    };
    // Numbers in `on` are applied first, then those in `off`. The values -1 and 4 lie just outside
    // the range, and the 64-bit extremes would show a number being narrowed before it is checked.
    const Case cases[] = {
        {{0}, {}, {true, false, false, false}},
        {{1, 3}, {}, {false, true, false, true}},
        {{0, 1, 2, 3}, {1, 2}, {true, false, false, true}},
        {{2}, {2, 2}, {false, false, false, false}},
        {{-1, 4, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()},
         {},
         {false, false, false, false}},
        {{0, 1, 2, 3}, {-1, 4}, {true, true, true, true}},
    };
    for (const auto& c : cases) {
        TerminalTitleStore store;
        for (int64_t n : c.on)
            store.setMode(n, true);
        for (int64_t n : c.off)
            store.setMode(n, false);
        EXPECT_EQ(modesOf(store), c.expected) << ::testing::PrintToString(c.on) << " then off "
                                              << ::testing::PrintToString(c.off);
        // Run after every case, so the reset is tried from all-on as well as from partly set
        // modes.
        store.resetModes();
        EXPECT_EQ(modesOf(store), Modes{});
    }
}

} // namespace
} // namespace pallux
