/*
 * Tests grapheme clustering from three sides: the published Unicode break cases, a comparison of
 * the property tables with the data files for each code point, and a short list of sequences with
 * known boundaries. The three Graphemes functions are checked against the same expected
 * boundaries, so they cannot drift apart. The table comparison is skipped when the data folder is
 * absent, while the conformance cases are required.
 */
#include "platform/unicode/Graphemes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/unicode/EmojiProperties.h"
#include "platform/unicode/GraphemeBreakData.h"
#include "platform/unicode/Utf8.h"
#include "tests/support/UcdText.h"

namespace platform {
namespace {

using GraphemeBreakData::Gcb;
using GraphemeBreakData::InCB;

// Serves both as the size of the expected-value arrays and as the exclusive end of the loop over
// code points, so the two cannot disagree.
constexpr char32_t kCodeSpace = test_support::kUcdCodeSpace;

// For failure messages. The cast makes the stream write a number instead of a character, and there
// is no zero padding: U'A' gives "U+41".
std::string hex(char32_t c) {
    std::ostringstream out;
    out << "U+" << std::hex << std::uppercase << static_cast<uint32_t>(c);
    return out.str();
}

// --- Conformance cases ---

// Walks the clusters with firstClusterLength alone, restarting after each one.
std::vector<size_t> boundariesByFirstCluster(std::u32string_view s) {
    // Starts with 0 even for empty text, where clusterBoundaries returns an empty vector, so the
    // two compare equal only for text that is not empty.
    std::vector<size_t> out{0};
    for (size_t at = 0; at < s.size();) {
        size_t n = Graphemes::firstClusterLength(s.substr(at));
        // A length of 0 before the end would keep this loop running forever. Stopping leaves the
        // list short, and the comparison in the caller then fails.
        if (n == 0) break;
        at += n;
        out.push_back(at);
    }
    return out;
}

TEST(GraphemesConformance, EveryCaseOfTheUnicodeTestFile) {
    test_support::BreakCases file = test_support::breakCases(test_support::unicodeFixtureDir() / "GraphemeBreakTest.txt");
    ASSERT_EQ(file.error, "");
    // The 17.0 file's count; a shorter read would pass vacuously.
    ASSERT_EQ(file.cases.size(), 766u);
    size_t failed = 0;
    for (const test_support::BreakCase& c : file.cases) {
        std::vector<size_t> got = Graphemes::clusterBoundaries(c.scalars);
        EXPECT_EQ(got, c.boundaries) << c.text;
        // Index 1 is the end of the first cluster. It exists because a case with at least one
        // scalar has at least the boundaries 0 and its size; exactly those two mean a single
        // cluster, which the next check uses.
        EXPECT_EQ(Graphemes::firstClusterLength(c.scalars), c.boundaries[1]) << c.text;
        EXPECT_EQ(Graphemes::isSingleCluster(c.scalars), c.boundaries.size() == 2) << c.text;
        EXPECT_EQ(boundariesByFirstCluster(c.scalars), c.boundaries) << "restarting: " << c.text;
        // Adds 1 for a mismatch from clusterBoundaries only. The other expectations still fail the
        // test but are not counted in the printed total.
        failed += got != c.boundaries;
    }
    std::cout << "[   INFO   ] " << file.cases.size() << " conformance cases run, " << failed
              << " with wrong boundaries\n";
}

// --- The generated tables against the data files they were made from ---

TEST(GraphemeBreakDataTest, EveryCodePointMatchesTheDataFiles) {
    // The source data sits beside the repository, not in it.
    if (!std::filesystem::exists(test_support::ucdDir() / "auxiliary" / "GraphemeBreakProperty.txt"))
        GTEST_SKIP() << "no Unicode data folder at " << test_support::ucdDir();
    // The defaults stand for code points that the data files do not list. They have to match what
    // the tables give for such code points: Other, None and no flags.
    std::vector<Gcb> gcb(kCodeSpace, Gcb::Other);
    std::vector<InCB> incb(kCodeSpace, InCB::None);
    std::vector<bool> pict(kCodeSpace), emoji(kCodeSpace), presentation(kCodeSpace);

    // Other is left out because it is the default above and needs no entry in the file.
    const std::pair<const char*, Gcb> gcbNames[] = {
        {"CR", Gcb::CR},
        {"LF", Gcb::LF},
        {"Control", Gcb::Control},
        {"Extend", Gcb::Extend},
        {"ZWJ", Gcb::ZWJ},
        {"Regional_Indicator", Gcb::RegionalIndicator},
        {"Prepend", Gcb::Prepend},
        {"SpacingMark", Gcb::SpacingMark},
        {"L", Gcb::L},
        {"V", Gcb::V},
        {"T", Gcb::T},
        {"LV", Gcb::LV},
        {"LVT", Gcb::LVT},
    };
    // Uses EXPECT, not ASSERT, because a fatal assertion returns without a value and this lambda
    // has to return the entries. They are returned by value, so the range-for loops below keep
    // them alive for the whole loop.
    const auto read = [](const char* relative) {
        test_support::UcdEntries file = test_support::ucdEntries(test_support::ucdDir() / relative);
        EXPECT_EQ(file.error, "");
        EXPECT_FALSE(file.entries.empty()) << relative;
        return file.entries;
    };
    for (const test_support::UcdEntry& e : read("auxiliary/GraphemeBreakProperty.txt")) {
        // Stays null for a name that is not in the list, so a value added to the data file stops
        // the test instead of passing as Other.
        const Gcb* value = nullptr;
        for (const auto& [name, g] : gcbNames)
            if (e.fields[0] == name) value = &g;
        ASSERT_NE(value, nullptr) << e.fields[0];
        // Both ends of an entry's range are included, hence <= here and in the loops below.
        for (char32_t c = e.first; c <= e.last; ++c)
            gcb[c] = *value;
    }
    for (const test_support::UcdEntry& e : read("emoji/emoji-data.txt")) {
        std::vector<bool>* flag = e.fields[0] == "Extended_Pictographic" ? &pict
                                  : e.fields[0] == "Emoji"               ? &emoji
                                  : e.fields[0] == "Emoji_Presentation"  ? &presentation
                                                                         : nullptr;
        // The file also lists emoji properties that the tables do not carry; those are passed
        // over.
        if (!flag) continue;
        for (char32_t c = e.first; c <= e.last; ++c)
            (*flag)[c] = true;
    }
    for (const test_support::UcdEntry& e : read("DerivedCoreProperties.txt")) {
        // This data file mixes many derived properties. For InCB the first field is the property
        // name and the second its value, which is why two fields are required next.
        if (e.fields[0] != "InCB") continue;
        ASSERT_EQ(e.fields.size(), 2u);
        InCB value = e.fields[1] == "Consonant" ? InCB::Consonant
                     : e.fields[1] == "Linker"  ? InCB::Linker
                     : e.fields[1] == "Extend"  ? InCB::Extend
                                                : InCB::None;
        // None doubles as the mark of an unknown value name here, so a listed InCB value must be
        // one of the three others.
        ASSERT_NE(value, InCB::None) << e.fields[1];
        for (char32_t c = e.first; c <= e.last; ++c)
            incb[c] = value;
    }

    int mismatches = 0;
    // Stops after 20 mismatches, so that one wrong table block does not bury the log under
    // thousands of failures.
    for (char32_t c = 0; c < kCodeSpace && mismatches < 20; ++c) {
        auto p = GraphemeBreakData::properties(c);
        // The last two comparisons go through the Emoji functions, which checks those wrappers
        // over the same range as the tables.
        bool same = p.gcb() == gcb[c] && p.incb() == incb[c] && p.extendedPictographic() == pict[c] &&
                    p.emoji() == emoji[c] && p.emojiPresentation() == presentation[c] &&
                    Emoji::hasEmoji(c) == emoji[c] && Emoji::hasEmojiPresentation(c) == presentation[c];
        if (!same) {
            ++mismatches;
            // The enums have no stream output of their own, so they are printed as their numbers,
            // in declaration order: gcb 4 is Extend.
            ADD_FAILURE() << hex(c) << ": tables give gcb " << int(p.gcb()) << " incb " << int(p.incb())
                          << " pict " << p.extendedPictographic() << " emoji " << p.emoji()
                          << " presentation " << p.emojiPresentation() << "; data gives " << int(gcb[c])
                          << " " << int(incb[c]) << " " << pict[c] << " " << emoji[c] << " "
                          << presentation[c];
        }
    }
}

TEST(GraphemeBreakDataTest, ValuesPastTheCodeSpaceHaveNoProperties) {
    // The first value past the code space, then two with high bits set. None lies in the low range
    // or the tag range, so properties() returns its empty value before it reads a table.
    for (char32_t c : {char32_t{0x110000}, char32_t{0x7FFFFFFF}, char32_t{0xFFFFFFFF}}) {
        auto p = GraphemeBreakData::properties(c);
        EXPECT_EQ(p.gcb(), Gcb::Other) << hex(c);
        EXPECT_FALSE(p.extendedPictographic() || p.emoji() || p.emojiPresentation()) << hex(c);
        EXPECT_EQ(p.incb(), InCB::None) << hex(c);
    }
}

// --- Cases that the terminal's cells depend on ---

struct ClusterCase {
    const char* name;
    std::u32string scalars;
    // Includes 0 and the number of scalars, so each case needs at least one scalar for the index 1
    // read in the test body.
    std::vector<size_t> boundaries;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of a dump of the
// object's bytes.
void PrintTo(const ClusterCase& c, std::ostream* os) {
    *os << c.name;
}

class GraphemesCases : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(GraphemesCases, Boundaries) {
    const ClusterCase& c = GetParam();
    EXPECT_EQ(Graphemes::clusterBoundaries(c.scalars), c.boundaries);
    EXPECT_EQ(Graphemes::firstClusterLength(c.scalars), c.boundaries[1]);
    EXPECT_EQ(Graphemes::isSingleCluster(c.scalars), c.boundaries.size() == 2);
}

// The expected boundaries follow from the state kept while scanning. With three regional
// indicators the second joins the first, which completes a pair, so the third starts anew: {0, 2,
// 3}. In the Devanagari conjunct, the virama links to a consonant before it and the next consonant
// joins: {0, 3}. After the letter "a" there is no consonant to link, so the same virama stays with
// "a" and U+0937 begins a cluster: {0, 2, 3}. The names become test names, so they must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Terminal, GraphemesCases,
    ::testing::Values(
        ClusterCase{"LetterWithCombiningAcute", U"e\u0301", {0, 2}},
        ClusterCase{"FamilyZwjSequence", U"\U0001F468\u200D\U0001F469\u200D\U0001F467", {0, 5}},
        ClusterCase{"ThreeRegionalIndicatorsPairThenSingle", U"\U0001F1E6\U0001F1E8\U0001F1EA", {0, 2, 3}},
        ClusterCase{"TwoFlags", U"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", {0, 2, 4}},
        ClusterCase{"DevanagariConjunctKaSsa", U"\u0915\u094D\u0937", {0, 3}},
        ClusterCase{"ViramaAfterNonConsonantDoesNotJoin", U"a\u094D\u0937", {0, 2, 3}},
        ClusterCase{"CrLf", U"\r\n", {0, 2}}, ClusterCase{"LfCrAreTwo", U"\n\r", {0, 1, 2}},
        ClusterCase{"CombiningMarkAfterLfStandsAlone", U"\n\u0301", {0, 1, 2}},
        ClusterCase{"HeartWithEmojiSelector", U"\u2764\uFE0F", {0, 2}},
        ClusterCase{"ThumbWithSkinTone", U"\U0001F44D\U0001F3FD", {0, 2}},
        ClusterCase{"Keycap", U"1\uFE0F\u20E3", {0, 3}},
        ClusterCase{"ZwjAfterLetterDoesNotJoinEmoji", U"a\u200D\U0001F469", {0, 2, 3}},
        ClusterCase{"ZwjAfterMarkedLetterDoesNotJoinEmoji", U"a\u0301\u200D\U0001F469", {0, 3, 4}},
        ClusterCase{"HangulJamoSyllable", U"\u1100\u1161\u11A8", {0, 3}},
        ClusterCase{"PlainLetters", U"ab", {0, 1, 2}},
        ClusterCase{
            "SurrogateClustersLikeReplacement", std::u32string{char32_t{0xD800}, U'\u0301', U'a'}, {0, 2, 3}},
        ClusterCase{
            "PastCodeSpaceClustersLikeReplacement", std::u32string{char32_t{0x110000}, U'\u0301'}, {0, 2}}),
    [](const ::testing::TestParamInfo<ClusterCase>& info) { return std::string(info.param.name); });

TEST(GraphemesTest, EmptyInputHasNoCluster) {
    EXPECT_EQ(Graphemes::firstClusterLength(U""), 0u);
    EXPECT_FALSE(Graphemes::isSingleCluster(U""));
    EXPECT_TRUE(Graphemes::clusterBoundaries(U"").empty());
}

TEST(EmojiPropertiesTest, EmojiAndPresentation) {
    struct Case {
        char32_t c;
        // The two flags differ for characters that are emoji but show as text unless U+FE0F
        // follows, such as U+2764 and U+00A9.
        bool emoji, presentation;
    };
    const Case cases[] = {
        {0x2764, true, false},                           // heavy black heart: text by default
        {0x1F600, true, true},                           // grinning face
        {0x00A9, true, false},                           // copyright sign
        {U'A', false, false},     {0x1F1E6, true, true}, // regional indicator
        {0x110000, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Emoji::hasEmoji(c.c), c.emoji) << hex(c.c);
        EXPECT_EQ(Emoji::hasEmojiPresentation(c.c), c.presentation) << hex(c.c);
    }
}

} // namespace
} // namespace platform
