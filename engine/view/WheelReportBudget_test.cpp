#include "engine/view/WheelReportBudget.h"

#include <gtest/gtest.h>

#include "engine/view/TerminalViewPointer.h"

namespace pallux {
namespace {

TEST(WheelDistanceAccumulator, CarriesTheRestOfALineOnOneRouteAndDropsItOnAnother) {
    WheelDistanceAccumulator<WheelRoute> accumulator;
    EXPECT_EQ(accumulator.takeWholeLines(10, 16, WheelRoute::mouse), 0);
    EXPECT_EQ(accumulator.remainder, 10);
    EXPECT_EQ(accumulator.takeWholeLines(10, 16, WheelRoute::mouse), 1);
    EXPECT_EQ(accumulator.remainder, 4);
    // A reversal first eats up what was carried: 4 - 10 is -6, no line yet.
    EXPECT_EQ(accumulator.takeWholeLines(-10, 16, WheelRoute::mouse), 0);
    EXPECT_EQ(accumulator.remainder, -6);
    EXPECT_EQ(accumulator.takeWholeLines(10, 16, WheelRoute::localScrollback), 0);
    EXPECT_EQ(accumulator.remainder, 10);
    EXPECT_EQ(accumulator.takeWholeLines(-40, 16, WheelRoute::localScrollback), -1);
    EXPECT_EQ(accumulator.remainder, -14);
    EXPECT_EQ(accumulator.takeWholeLines(100, 0, WheelRoute::localScrollback), 0);
}

TEST(WheelReportBudget, GrantsSixAtOnceThenAHundredASecond) {
    constexpr uint64_t ms = 1000000;
    WheelReportBudget budget;
    budget.stampNanoseconds = 1000 * ms;
    EXPECT_EQ(budget.grant(0, 1000 * ms), 0);
    EXPECT_EQ(budget.grant(20, 1000 * ms), 6);
    EXPECT_EQ(budget.grant(20, 1000 * ms), 0);
    // 10 ms give one token; 5 ms later half a token is not one yet.
    EXPECT_EQ(budget.grant(20, 1010 * ms), 1);
    EXPECT_EQ(budget.grant(20, 1015 * ms), 0);
    // A clock that went back refills nothing and keeps the stamp.
    EXPECT_EQ(budget.grant(20, 900 * ms), 0);
    EXPECT_EQ(budget.stampNanoseconds, 1015 * ms);
    // Never more than six, however long it rested.
    EXPECT_EQ(budget.grant(20, 60000 * ms), 6);
}

} // namespace
} // namespace pallux
