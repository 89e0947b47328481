/*
 * Checks the style names in both directions against a table written out by hand, so a reordered
 * enumeration or a changed stored name fails here. The first test walks the cases in order; the
 * second feeds near misses of one tag to both lookups and expects no style.
 */
#include "engine/emulation/CursorStyle.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace pallux {
namespace {

TEST(CursorStyle, CasesInOrderWithTheirNames) {
    const struct {
        CursorStyle style;
        std::string_view tag;
        std::string_view display;
    } expected[] = {
        {CursorStyle::blinkBlock, "blinkBlock", "Blinking Block"},
        {CursorStyle::steadyBlock, "steadyBlock", "Steady Block"},
        {CursorStyle::blinkUnderline, "blinkUnderline", "Blinking Underline"},
        {CursorStyle::steadyUnderline, "steadyUnderline", "Steady Underline"},
        {CursorStyle::blinkBar, "blinkBar", "Blinking Bar"},
        {CursorStyle::steadyBar, "steadyBar", "Steady Bar"},
    };
    const auto& all = CursorStyles::allCases();
    // Ends the test on a size mismatch, since the loop could then index `expected` past its end.
    ASSERT_EQ(all.size(), std::size(expected));
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i], expected[i].style) << i;
        EXPECT_EQ(CursorStyles::tagName(all[i]), expected[i].tag) << i;
        EXPECT_EQ(CursorStyles::displayName(all[i]), expected[i].display) << i;
        EXPECT_EQ(CursorStyles::fromTagName(expected[i].tag), expected[i].style) << expected[i].tag;
        EXPECT_EQ(CursorStyles::fromString(expected[i].tag), expected[i].style) << expected[i].tag;
    }
}

TEST(CursorStyle, LookupNeedsTheExactTagName) {
    // The last entry has an explicit length of 10, the nine letters plus the NUL; without it the
    // view would stop at the NUL and match.
    const std::string_view refused[] = {
        "SteadyBar",  "steadybar",  "STEADYBAR",
        "Steady Bar", " steadyBar", "steadyBar ",
        "steadyBa",   "",           std::string_view("steadyBar\0", 10),
    };
    for (std::string_view text : refused) {
        EXPECT_EQ(CursorStyles::fromTagName(text), std::nullopt) << text;
        EXPECT_EQ(CursorStyles::fromString(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace pallux
