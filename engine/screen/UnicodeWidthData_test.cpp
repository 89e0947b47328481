/*
 * Tests the generated width and grapheme tables and the small functions that read them. Samples
 * pin single characters to their class and property, while full sweeps over all code points
 * compare whole classes with ranges or counts written out here. The range tables are first checked
 * for order and gaps, which bisearch() relies on, and the search is then compared with a plain
 * membership list. Death tests cover arguments outside the tables.
 */
#include "engine/screen/UnicodeWidthData.h"

#include "engine/screen/UnicodeUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace pallux {
namespace {

using UnicodeUtil::LH;
using namespace UnicodeWidthData;

constexpr uint32_t lastCodePoint = 0x10FFFF;

// Pads to at least four digits, as in U+0041, and lets longer values grow, as in U+10FFFF. Even
// eight digits fit the buffer with the prefix and the final zero.
std::string hex(uint32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", c);
    return buffer;
}

// A plain scan that needs no order among the ranges and does not go through bisearch(). Both ends
// belong to a range.
bool inRanges(uint32_t c, std::span<const LH> ranges) {
    return std::any_of(ranges.begin(), ranges.end(), [c](const LH& r) { return r.lo <= c && c <= r.hi; });
}

struct Row {
    uint32_t code;
    uint8_t widthClass;
    uint8_t property;
};

TEST(UnicodeWidthDataTest, CharactersThatShowEachRuleHaveTheirClassAndProperty) {
    // Properties are sums of the header's bits: 208 is extendFlag 16 plus incbExtend 192, 144 is
    // 16 plus incbLinker 128, and 64 is incbConsonant alone.
    const Row rows[] = {
        {0x0041, narrowClass, 0},      // plain letter
        {0x0301, zeroWidthClass, 208}, // combining mark: Extend with InCB Extend
        {0x094D, zeroWidthClass, 144}, // virama: Extend with InCB Linker
        {0x0915, narrowClass, 64},     // InCB Consonant
        {0x0903, zeroWidthClass, 32},  // Mc is zero width and a SpacingMark
        {0x0600, narrowClass, 8},      // Prepend, and a concatenation mark that stays visible
        {0xAC00, wideClass, 4},        // LV syllable
        {0x1100, wideClass, 1},        // leading jamo
        {0xFE0F, zeroWidthClass, 208}, // VS16
        {0x1F3FB, wideClass, 208},     // emoji modifier: wide alone, Extend after a base
        {0x1F1E6, wideClass, 0},       // regional indicator
        {0x0E33, narrowClass, 32},     // a letter that is a SpacingMark
        {0x200C, zeroWidthClass, 16},  // the only plain Extend
        {0x200D, zeroWidthClass, 208}, // ZWJ
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(hex(row.code));
        EXPECT_EQ(widthClass(row.code), row.widthClass);
        EXPECT_EQ(graphemeProperty(row.code), row.property);
    }
}

// Many cases sit on both sides of a border, such as U+001F and U+0020, or U+3FFFD and U+3FFFE,
// where a table shifted by one code point would show.
TEST(UnicodeWidthDataTest, EdgesOfTheWidthClasses) {
    const std::pair<uint32_t, uint8_t> cases[] = {
        {0x0000, zeroWidthClass}, // NUL is stored in cells, so it is not a control here
        {0x0001, controlClass},   {0x001F, controlClass},   {0x0020, narrowClass},
        {0x007E, narrowClass},    {0x007F, controlClass},   {0x009F, controlClass},
        {0x00A0, narrowClass},    {0x00AD, narrowClass},    // soft hyphen stays visible
        {0x200B, zeroWidthClass}, {0x2028, zeroWidthClass}, {0x2029, zeroWidthClass},
        {0x00A1, narrowClass},    {0x2010, narrowClass},    // ambiguous is narrow
        {0x06DD, narrowClass},    {0x110BD, narrowClass},   // concatenation marks
        {0x1160, zeroWidthClass}, {0x11FF, zeroWidthClass}, {0xD7B0, zeroWidthClass},
        {0xD7FF, zeroWidthClass}, {0x302A, zeroWidthClass}, {0x3099, zeroWidthClass},
        {0x16FF0, zeroWidthClass}, // marks inside wide blocks
        {0x3400, wideClass},      {0x20000, wideClass},     {0x2A6DF, wideClass},
        {0x3FFFD, wideClass},     {0x2FFFE, narrowClass},   {0x3FFFE, narrowClass},
        {0x231A, wideClass},      {0x1F600, wideClass},     {0x1F1FF, wideClass},
        {0x1F3FF, wideClass},     {0xE000, narrowClass},    {0xD800, narrowClass},
        {0xFFFF, narrowClass},    {0x10FFFF, narrowClass},
    };
    for (const auto& [code, expected] : cases) {
        SCOPED_TRACE(hex(code));
        EXPECT_EQ(widthClass(code), expected);
    }
}

TEST(UnicodeWidthDataTest, ControlsAreExactlyTheC0AndC1Controls) {
    std::vector<uint32_t> controls;
    for (uint32_t c = 0; c <= lastCodePoint; ++c)
        if (widthClass(c) == controlClass)
            controls.push_back(c);
    // 31 code points from U+0001 and 33 from U+007F, in rising order like the sweep, so the
    // vectors can be compared directly. An extra control fails as well as a lost one.
    std::vector<uint32_t> expected;
    for (uint32_t c = 0x01; c <= 0x1F; ++c)
        expected.push_back(c);
    for (uint32_t c = 0x7F; c <= 0x9F; ++c)
        expected.push_back(c);
    EXPECT_EQ(controls, expected);
}

// The Hangul and control classes of the property byte, by the ranges that define them.
TEST(UnicodeWidthDataTest, HangulAndControlClassesCoverTheirRanges) {
    // One class value with all the code points that must have it. The two syllable classes are not
    // listed this way; they are counted in the sweep and sampled after it.
    struct ClassRanges {
        uint8_t value;
        std::vector<LH> ranges;
    };
    const ClassRanges classes[] = {
        {hangulL, {{0x1100, 0x115F}, {0xA960, 0xA97C}}},
        {hangulV, {{0x1160, 0x11A7}, {0xD7B0, 0xD7C6}, {0x16D63, 0x16D63}, {0x16D67, 0x16D6A}}},
        {hangulT, {{0x11A8, 0x11FF}, {0xD7CB, 0xD7FB}}},
        {controlBreak,
         {{0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x180E, 0x180E},
          {0x200B, 0x200B}, {0x200E, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F}, {0xFEFF, 0xFEFF},
          {0xFFF0, 0xFFFB}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
          {0xE0000, 0xE001F}, {0xE0080, 0xE00FF}, {0xE01F0, 0xE0FFF}}},
    };
    size_t lv = 0;
    size_t lvt = 0;
    for (uint32_t c = 0; c <= lastCodePoint; ++c) {
        // Drops the flags and the Indic bits, which share the byte: 208 becomes 0, while a leading
        // jamo stays 1.
        const uint8_t value = graphemeProperty(c) & hangulControlMask;
        lv += value == hangulLV;
        lvt += value == hangulLVT;
        for (const ClassRanges& cls : classes) {
            // Fails in both directions: for a code point in the ranges without the class and for
            // one outside them that has it. The test stops at the first mismatch, since a shifted
            // table would otherwise report a flood of them.
            if ((value == cls.value) != inRanges(c, cls.ranges)) {
                ADD_FAILURE() << hex(c) << " has class " << int(value) << ", expected " << int(cls.value)
                              << (inRanges(c, cls.ranges) ? "" : " not");
                return;
            }
        }
    }
    // Each LV syllable is followed by 27 LVT ones: 399 * 27 = 10773, and together they make the
    // 11172 Hangul syllables.
    EXPECT_EQ(lv, 399u);
    EXPECT_EQ(lvt, 10773u);
    // Syllables: LV at every 28th code point from U+AC00.
    EXPECT_EQ(graphemeProperty(0xAC00 + 28) & hangulControlMask, hangulLV);
    // The first syllable after an LV one, and below it the last of the block: U+D7A3 is 11171
    // after U+AC00, and 11171 % 28 is 27, so it is not an LV.
    EXPECT_EQ(graphemeProperty(0xAC01) & hangulControlMask, hangulLVT);
    EXPECT_EQ(graphemeProperty(0xD7A3) & hangulControlMask, hangulLVT);
}

TEST(UnicodeWidthDataTest, OnlyTheKnownPropertyValuesOccur) {
    std::set<int> values;
    std::vector<uint32_t> plainExtend;
    for (uint32_t c = 0; c <= lastCodePoint; ++c) {
        const uint8_t p = graphemeProperty(c);
        values.insert(p);
        if (p == extendFlag)
            plainExtend.push_back(c);
    }
    // The set also shows which bits go together: incbLinker and incbExtend occur only with
    // extendFlag (144 and 208, never 128 or 192), and the Hangul and control values 1 to 6 carry
    // no flag.
    EXPECT_EQ(values, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 8, 16, 32, 64, 144, 208}));
    EXPECT_EQ(plainExtend, std::vector<uint32_t>{0x200C});
}

// Every page number that the lookups can meet stays inside the page tables.
TEST(UnicodeWidthDataTest, PageIndicesStayInsideThePages) {
    // Must be strictly less: pages count from 0, so a number equal to the count would already
    // point past the last page.
    EXPECT_LT(*std::max_element(widthPageIndices.begin(), widthPageIndices.end()), widthPageCount);
    EXPECT_LT(*std::max_element(graphemePageIndices.begin(), graphemePageIndices.end()), graphemePageCount);
    // graphemeProperty() reads page 0 like any other page, so a stray byte in it would give a
    // property to code points in all the blocks that share the page.
    EXPECT_TRUE(std::all_of(graphemePropertyPages.begin(), graphemePropertyPages.begin() + 256,
                            [](uint8_t b) { return b == 0; }));
    // Page 0 stands for every all-zero page, so no other page is all zero.
    for (size_t page = 1; page < graphemePageCount; ++page) {
        const auto first = graphemePropertyPages.begin() + static_cast<std::ptrdiff_t>(page * 256);
        EXPECT_FALSE(std::all_of(first, first + 256, [](uint8_t b) { return b == 0; })) << "page " << page;
    }
}

// A range table with its expected size. The counts are literals and not the header's constants, so
// a table that gains, loses or widens a range is noticed even if its constant changed along with
// it.
struct RangeTable {
    const char* name;
    std::span<const LH> ranges;
    size_t rangeCount;
    size_t codePointCount;
};

// The spans stay valid after the return because they view global arrays.
std::vector<RangeTable> rangeTables() {
    return {
        {"spacingMarkWidth", spacingMarkWidth, 193, 471},
        {"virama", virama, 58, 69},
        {"emojiVs16Base", emojiVs16Base, 183, 371},
        {"emojiModifierBase", emojiModifierBase, 40, 134},
    };
}

TEST(UnicodeWidthDataTest, RangeTablesAreSortedAndDisjoint) {
    for (const RangeTable& table : rangeTables()) {
        SCOPED_TRACE(table.name);
        size_t points = 0;
        for (size_t i = 0; i < table.ranges.size(); ++i) {
            const LH& r = table.ranges[i];
            EXPECT_LE(r.lo, r.hi) << i;
            EXPECT_LE(r.hi, lastCodePoint) << i;
            // Adjacent ranges would have been merged, so a gap is required.
            if (i > 0) {
                // The + 1 demands a free code point between neighbours: after a range ending at
                // 0x20, one starting at 0x21 fails and one starting at 0x22 passes.
                EXPECT_LT(table.ranges[i - 1].hi + 1, r.lo) << i;
            }
            // Both ends count, so a range with lo equal to hi adds 1.
            points += r.hi - r.lo + 1;
        }
        EXPECT_EQ(table.ranges.size(), table.rangeCount);
        EXPECT_EQ(points, table.codePointCount);
    }
}

// Ties two separately stored tables together: a code point listed as a spacing mark or virama but
// given a column of its own would be measured differently from how it is classified.
TEST(UnicodeWidthDataTest, RangeTablesAgreeWithTheWidthClasses) {
    // Spacing marks and viramas join the cell before them.
    for (const LH& r : spacingMarkWidth)
        for (uint32_t c = r.lo; c <= r.hi; ++c)
            EXPECT_EQ(widthClass(c), zeroWidthClass) << hex(c);
    for (const LH& r : virama)
        for (uint32_t c = r.lo; c <= r.hi; ++c)
            EXPECT_EQ(widthClass(c), zeroWidthClass) << hex(c);
    // bisearch() rejects anything below the first lo or above the last hi before it searches, so a
    // missing outer range would cut off its members at once.
    EXPECT_EQ(emojiVs16Base.front(), (LH{0x23, 0x23}));
    EXPECT_EQ(emojiVs16Base.back().hi, 0x1F6F3u);
    EXPECT_EQ(emojiModifierBase.front(), (LH{0x261D, 0x261D}));
    EXPECT_EQ(emojiModifierBase.back(), (LH{0x1FAF0, 0x1FAF8}));
}

TEST(UnicodeUtilTest, BisearchFindsMembersOfTheRanges) {
    // The last argument is the index of the last entry and not the number of entries, hence the -
    // 1.
    const auto search = [](uint32_t c, std::span<const LH> table) {
        return UnicodeUtil::bisearch(c, table, static_cast<int>(table.size()) - 1);
    };
    EXPECT_EQ(search(0x1F44D, emojiModifierBase), 1);
    EXPECT_EQ(search(0x1FAF8, emojiModifierBase), 1);
    // Lies between the table's first and last range, so the early bounds test cannot settle it and
    // the search itself has to find the gap.
    EXPECT_EQ(search(0x1F600, emojiModifierBase), 0);
    EXPECT_EQ(search(0x094D, virama), 1);
    EXPECT_EQ(search(0x093F, virama), 0);
}

// Every code point, against a scan of the table: catches a search that drops the first or last range
// or a range edge.
TEST(UnicodeUtilTest, BisearchAgreesWithAScanOnEveryCodePoint) {
    for (const RangeTable& table : rangeTables()) {
        SCOPED_TRACE(table.name);
        const int max = static_cast<int>(table.ranges.size()) - 1;
        // Two more than the last code point, because the loop below also asks for 0x110000.
        // bisearch() takes that value, unlike widthClass(), and must answer 0.
        std::vector<bool> member(lastCodePoint + 2, false);
        for (const LH& r : table.ranges)
            for (uint32_t c = r.lo; c <= r.hi; ++c)
                member[c] = true;
        for (uint32_t c = 0; c <= lastCodePoint + 1; ++c) {
            if (UnicodeUtil::bisearch(c, table.ranges, max) != int(member[c])) {
                ADD_FAILURE() << hex(c) << " expected " << member[c];
                // Leaves this table at its first mismatch; the remaining tables are still checked.
                break;
            }
        }
    }
}

TEST(UnicodeUtilTest, BisearchHonoursMaxAndSingleEntryTables) {
    const LH ranges[] = {{0x10, 0x20}, {0x30, 0x40}, {0x50, 0x60}};
    // Entries past max are not part of the table.
    EXPECT_EQ(UnicodeUtil::bisearch(0x55, ranges, 1), 0);
    EXPECT_EQ(UnicodeUtil::bisearch(0x40, ranges, 1), 1);
    // A max of 0 leaves one range, and these four lines test both its edges and the value just
    // outside each.
    EXPECT_EQ(UnicodeUtil::bisearch(0x10, ranges, 0), 1);
    EXPECT_EQ(UnicodeUtil::bisearch(0x20, ranges, 0), 1);
    EXPECT_EQ(UnicodeUtil::bisearch(0x21, ranges, 0), 0);
    EXPECT_EQ(UnicodeUtil::bisearch(0x0F, ranges, 0), 0);
    // Falls in a gap: the middle range starts above 0x25, so high becomes 0; the first ends below
    // it, so low becomes 1, and the loop ends without a hit.
    EXPECT_EQ(UnicodeUtil::bisearch(0x25, ranges, 2), 0);
}

TEST(UnicodeUtilTest, ColumnWidthIsClassLessOneAndNarrowsRegionalIndicatorsOnRequest) {
    // The expected columns of one code point under the two regional indicator settings, which
    // differ just for the indicators themselves.
    struct Case {
        uint32_t code;
        int wide;
        int narrow;
    };
    // U+1F1E6 has class 3 and so takes 2 columns, or 1 when indicators are narrow. The neighbours
    // U+1F1E5 and U+1F200 must not change with the setting, and a control gives 0 - 1 = -1.
    const Case cases[] = {
        {0x0041, 1, 1},  {0x0301, 0, 0},  {0x0000, 0, 0},  {0x4E00, 2, 2},
        {0x1F1E6, 2, 1}, {0x1F1FF, 2, 1}, {0x1F1E5, 1, 1}, {0x1F200, 2, 2}, // around the indicators
        {0x1F600, 2, 2}, {0x0007, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.code));
        EXPECT_EQ(UnicodeUtil::columnWidth(c.code, RegionalIndicatorWidth::wide), c.wide);
        EXPECT_EQ(UnicodeUtil::columnWidth(c.code, RegionalIndicatorWidth::narrow), c.narrow);
    }
}

TEST(UnicodeWidthDataDeathTest, LookupsAboveTheLastCodePointStop) {
    // The first value past the limit: 0x110000 >> 8 is 4352, one beyond the last page index. The
    // plus is escaped because the expected message is a regular expression.
    EXPECT_DEATH(widthClass(0x110000), "above U\\+10FFFF");
    EXPECT_DEATH(graphemeProperty(0x110000), "above U\\+10FFFF");
}

TEST(UnicodeWidthDataDeathTest, BisearchOutsideTheTableStops) {
    const LH ranges[] = {{0x10, 0x20}};
    // The table has one entry, so index 1 is already outside although it equals the size.
    EXPECT_DEATH(UnicodeUtil::bisearch(0x10, ranges, 1), "range table");
    EXPECT_DEATH(UnicodeUtil::bisearch(0x10, ranges, -1), "range table");
    // An empty table has no valid max at all, not even 0, so callers must not search one.
    EXPECT_DEATH(UnicodeUtil::bisearch(0x10, std::span<const LH>(), 0), "range table");
}

TEST(UnicodeUtil, TextPresentationIsForLoneEmojiWithoutEmojiPresentation) {
    // Is at most U+00FF and therefore refused before its emoji properties are looked up.
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation(U"\u00A9"));
    EXPECT_TRUE(UnicodeUtil::prefersTextPresentation(U"\u2764"));
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation(U"\U0001F600"));
    // The variation selector makes this two scalars, and the function answers for a lone one. The
    // next case is one scalar above U+00FF but no emoji.
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation(U"\u2764\uFE0F"));
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation(U"\u4E2D"));
}

} // namespace
} // namespace pallux
