/*
 * Checks the ordering of positions with a table of pairs, then the debug text, negative values
 * included.
 */
#include "engine/screen/Position.h"

#include <gtest/gtest.h>

namespace pallux {
namespace {

TEST(PositionTest, ComparesInReadingOrder) {
    using R = Position::compareResult;
    struct Case {
        Position a, b;
        R result;
    };
    // Column 5 of row 1 comes before column 0 of row 2, because columns only matter within one
    // row.
    const Case cases[] = {
        {{5, 1}, {0, 2}, R::before}, {{4, 2}, {4, 2}, R::equal},     {{5, 2}, {4, 2}, R::after},
        {{0, 3}, {9, 2}, R::after},  {{-1, -2}, {0, -2}, R::before}, {{-3, -1}, {-3, -1}, R::equal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Position::compare(c.a, c.b), c.result) << c.a.debugDescription();
    EXPECT_EQ((Position{3, 10}).debugDescription(), "col=3 row=10");
    EXPECT_EQ((Position{-1, 0}).debugDescription(), "col=-1 row=0");
}

} // namespace
} // namespace pallux
