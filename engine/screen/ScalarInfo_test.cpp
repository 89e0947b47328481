/*
 * Checks the prefilled table in two ways: over the whole code point range against compute, which
 * fills it, and on chosen scalars against expected classes and flags. The first finds pages that
 * wrongly share storage; the second can find a mistake in compute itself, which would look the
 * same on both sides of the first.
 */
#include "engine/screen/ScalarInfo.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace pallux {
namespace {

TEST(ScalarInfo, TheTableAnswersAsTheLookupsItIsBuiltFrom) {
    int wrong = 0;
    // Stops after five mismatches, so that one wrong page does not flood the output.
    for (uint32_t c = 0; c <= 0x10FFFF && wrong < 5; ++c) {
        if (ScalarInfo::of(c) == ScalarInfo::compute(c)) continue;
        ++wrong;
        ADD_FAILURE() << std::hex << "U+" << c << ": " << ScalarInfo::of(c) << " for "
                      << ScalarInfo::compute(c);
    }
}

TEST(ScalarInfo, FlagsAndClassesOfScalarsThePrintPathTellsApart) {
    namespace W = UnicodeWidthData;
    struct Case {
        uint32_t c;
        uint8_t widthClass;
        uint16_t flags;
    };
    const Case cases[] = {
        {'a', W::narrowClass, 0},
        {0x4E00, W::wideClass, 0},
        {0x0301, W::zeroWidthClass, ScalarInfo::unbatchable},
        {0x200D, W::zeroWidthClass, ScalarInfo::unbatchable},
        {0xFE0F, W::zeroWidthClass, ScalarInfo::unbatchable},
        {0x180B, W::zeroWidthClass, ScalarInfo::unbatchable},
        {0x1F1EF, W::wideClass, ScalarInfo::regionalIndicator | ScalarInfo::unbatchable},
        {0x1F3FD, W::wideClass, ScalarInfo::emojiModifier | ScalarInfo::unbatchable},
        {0x1F44D, W::wideClass, ScalarInfo::emojiModifierBase},
        {0x1F4BB, W::wideClass, 0},
    };
    // Masking with all four flags makes an unexpected flag fail as well as a missing one.
    constexpr uint16_t flags = ScalarInfo::regionalIndicator | ScalarInfo::emojiModifier | ScalarInfo::unbatchable |
                               ScalarInfo::emojiModifierBase;
    for (const Case& c : cases) {
        const uint16_t info = ScalarInfo::of(c.c);
        EXPECT_EQ(ScalarInfo::widthClass(info), c.widthClass) << std::hex << c.c;
        EXPECT_EQ(info & flags, c.flags) << std::hex << c.c;
        EXPECT_EQ(ScalarInfo::property(info), W::graphemeProperty(c.c)) << std::hex << c.c;
    }
}

} // namespace
} // namespace pallux
