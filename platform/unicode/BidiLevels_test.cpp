/*
 * Checks the line layout that BidiLevels works out for a paragraph: each case builds the levels
 * once from the text and a base direction, then asks for a line by a start and an exclusive end.
 * The expected values pin down the coordinates: both result arrays count from the start of the
 * line, not of the paragraph.
 */
#include "platform/unicode/BidiLevels.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(BidiLevelsTest, LinesAreOrderedWithTheWholeParagraphAndTheGivenBaseLevel) {
    struct Case {
        const char* what;
        std::u16string text;
        bool rightToLeft;
        int32_t start;
        int32_t end;
        std::vector<int32_t> visual;
        // Indexed by logical offset, unlike visual, so the two Latin and Hebrew cases share one
        // expectation although their visual orders differ.
        std::vector<bool> rtl;
    };
    const Case cases[] = {
        {"latin then hebrew", u"abc\u05D0\u05D1\u05D2", false, 0, 6, {0, 1, 2, 5, 4, 3},
         {false, false, false, true, true, true}},
        {"the same, right to left", u"abc\u05D0\u05D1\u05D2", true, 0, 6, {5, 4, 3, 0, 1, 2},
         {false, false, false, true, true, true}},
        // The second line of a paragraph keeps the paragraph's base level.
        {"a later line", u"\u05D0\u05D1 ab", true, 2, 5, {1, 2, 0}, {true, false, false}},
        // Brackets keep their own code points: mirroring is left to the caller.
        {"brackets", u"\u05D0(\u05D1", false, 0, 3, {2, 1, 0}, {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BidiLevels levels(c.text, c.rightToLeft);
        ASSERT_TRUE(levels.isValid());
        const auto line = levels.line(c.start, c.end);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->visualToLogical, c.visual);
        EXPECT_EQ(line->rightToLeft, c.rtl);
    }
}

TEST(BidiLevelsTest, RangesOutsideTheTextOrAcrossAParagraphSeparatorHaveNoLine) {
    // Three code units with the separator at 1. A line may end with the separator, as 0..2 does,
    // but may not go on past it.
    const BidiLevels levels(u"\u05D0\u2029\u05D1", false);
    ASSERT_TRUE(levels.isValid());
    EXPECT_FALSE(levels.line(0, 3)); // crosses the separator
    EXPECT_TRUE(levels.line(0, 2));
    EXPECT_TRUE(levels.line(2, 3));
    EXPECT_FALSE(levels.line(1, 1));
    EXPECT_FALSE(levels.line(2, 4));
    EXPECT_FALSE(levels.line(-1, 2));
}

} // namespace
} // namespace platform
