#include "engine/frame/OpenTypeSubstitutionCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pallux {
namespace {

// Builds a GSUB table of one script whose default language uses every feature, each feature one
// lookup of one subtable.
struct Feature {
    std::string tag;
    // The lookup's type and its subtable's bytes (offsets inside relative to the subtable).
    uint16_t lookupType;
    std::vector<uint8_t> subtable;
};

void put16(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    bytes[at] = uint8_t(value >> 8);
    bytes[at + 1] = uint8_t(value);
}
void push16(std::vector<uint8_t>& bytes, uint32_t value) {
    bytes.push_back(uint8_t(value >> 8));
    bytes.push_back(uint8_t(value));
}

std::vector<uint8_t> gsub(const std::vector<Feature>& features, uint16_t minor = 0, uint32_t variations = 0) {
    std::vector<uint8_t> t;
    push16(t, 1);
    push16(t, minor);
    push16(t, 0);
    push16(t, 0);
    push16(t, 0);
    if (minor != 0) {
        push16(t, variations >> 16);
        push16(t, variations & 0xFFFF);
    }
    // Script list: one script, default language system with every feature.
    const size_t scriptList = t.size();
    put16(t, 4, uint32_t(scriptList));
    push16(t, 1);
    t.insert(t.end(), {'D', 'F', 'L', 'T'});
    push16(t, 8);  // script at scriptList + 8
    push16(t, 4);  // default LangSys at script + 4
    push16(t, 0);  // no other language systems
    push16(t, 0);  // lookup order
    push16(t, 0xFFFF);
    push16(t, uint32_t(features.size()));
    for (size_t i = 0; i < features.size(); ++i)
        push16(t, uint32_t(i));
    // Feature list.
    const size_t featureList = t.size();
    put16(t, 6, uint32_t(featureList));
    push16(t, uint32_t(features.size()));
    for (size_t i = 0; i < features.size(); ++i) {
        t.insert(t.end(), features[i].tag.begin(), features[i].tag.end());
        push16(t, uint32_t(2 + 6 * features.size() + 6 * i));
    }
    for (size_t i = 0; i < features.size(); ++i) {
        push16(t, 0);
        push16(t, 1);
        push16(t, uint32_t(i));
    }
    // Lookup list: lookup i of one subtable right after its header.
    const size_t lookupList = t.size();
    put16(t, 8, uint32_t(lookupList));
    push16(t, uint32_t(features.size()));
    const size_t offsets = t.size();
    for (size_t i = 0; i < features.size(); ++i)
        push16(t, 0);
    for (size_t i = 0; i < features.size(); ++i) {
        put16(t, offsets + 2 * i, uint32_t(t.size() - lookupList));
        push16(t, features[i].lookupType);
        push16(t, 0);
        push16(t, 1);
        push16(t, 8);
        t.insert(t.end(), features[i].subtable.begin(), features[i].subtable.end());
    }
    return t;
}

// A subtable of lookup types 1 to 4: format 1, its coverage right after the offset.
std::vector<uint8_t> coveredSubtable(std::vector<uint16_t> glyphs) {
    std::vector<uint8_t> s;
    push16(s, 1);
    push16(s, 4);
    push16(s, 1);
    push16(s, uint32_t(glyphs.size()));
    for (uint16_t g : glyphs)
        push16(s, g);
    return s;
}

// Coverage format 2 of one range.
std::vector<uint8_t> rangeSubtable(uint16_t start, uint16_t end) {
    std::vector<uint8_t> s;
    push16(s, 1);
    push16(s, 4);
    push16(s, 2);
    push16(s, 1);
    push16(s, start);
    push16(s, end);
    push16(s, 0);
    return s;
}

// Chained context format 3: one backtrack, one input and one lookahead coverage.
std::vector<uint8_t> chainedSubtable(uint16_t backtrack, uint16_t input, uint16_t lookahead) {
    std::vector<uint8_t> s;
    push16(s, 3);
    push16(s, 1);
    push16(s, 18);
    push16(s, 1);
    push16(s, 24);
    push16(s, 1);
    push16(s, 30);
    push16(s, 0);  // no substitution records
    while (s.size() < 18)
        push16(s, 0);
    for (uint16_t g : {backtrack, input, lookahead}) {
        push16(s, 1);
        push16(s, 1);
        push16(s, g);
    }
    return s;
}

const std::unordered_set<uint32_t> ascii = {36, 37, 38, 68, 69};

TEST(OpenTypeSubstitutionCheck, DefaultFeaturesOverTheGlyphsCanChangeThem) {
    struct Case {
        const char* name;
        std::vector<Feature> features;
        std::optional<bool> expected;
    };
    const std::vector<Case> cases = {
        {"liga over ASCII", {{"liga", 4, coveredSubtable({68, 300})}}, true},
        {"liga elsewhere", {{"liga", 4, coveredSubtable({300, 301})}}, false},
        {"only ss01", {{"ss01", 4, coveredSubtable({68})}}, false},
        {"only cv12 and dlig", {{"cv12", 1, coveredSubtable({68})}, {"dlig", 4, coveredSubtable({69})}}, false},
        {"ssty is not a stylistic set", {{"ssty", 1, coveredSubtable({68})}}, true},
        {"range covering ASCII", {{"calt", 1, rangeSubtable(60, 70)}}, true},
        {"range elsewhere", {{"calt", 1, rangeSubtable(100, 200)}}, false},
        {"range end below start", {{"calt", 1, rangeSubtable(70, 60)}}, std::nullopt},
        {"chained, every coverage ASCII", {{"calt", 6, chainedSubtable(36, 37, 38)}}, true},
        {"chained, lookahead not ASCII", {{"calt", 6, chainedSubtable(36, 37, 500)}}, false},
        {"unknown lookup type", {{"rlig", 9, coveredSubtable({300})}}, true},
        {"none", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenTypeSubstitutionCheck::canChange(ascii, gsub(c.features)), c.expected) << c.name;
}

TEST(OpenTypeSubstitutionCheck, HeadersAndIndicesAreChecked) {
    // Version 1.1 with feature variations: anything may change.
    EXPECT_EQ(OpenTypeSubstitutionCheck::canChange(ascii, gsub({}, 1, 0x40)), true);
    EXPECT_EQ(OpenTypeSubstitutionCheck::canChange(ascii, gsub({}, 1, 0)), false);
    const std::vector<uint8_t> short10 = {0, 1, 0, 0, 0, 10, 0, 10, 0};
    EXPECT_EQ(OpenTypeSubstitutionCheck::canChange(ascii, short10), std::nullopt);
    EXPECT_EQ(OpenTypeSubstitutionCheck::canChange(ascii, {}), std::nullopt);

    // A language system naming a feature past the feature list.
    std::vector<uint8_t> table = gsub({{"liga", 4, coveredSubtable({300})}});
    const size_t scriptList = size_t(table[4]) << 8 | table[5];
    const size_t langSys = scriptList + 8 + 4;
    put16(table, langSys + 6, 5);
    EXPECT_EQ(OpenTypeSubstitutionCheck::canChange(ascii, table), std::nullopt);

    // Every truncation of a valid table reads nothing outside it.
    const std::vector<uint8_t> whole = gsub({{"liga", 4, coveredSubtable({300})}, {"calt", 6, chainedSubtable(1, 2, 3)}});
    for (size_t n = 0; n < whole.size(); ++n)
        OpenTypeSubstitutionCheck::canChange(ascii, std::span(whole.data(), n));
}

TEST(OpenTypeSubstitutionCheck, OptionalFeatureTags) {
    for (const char* tag : {"dlig", "ss01", "ss20", "cv12", "smcp", "zero"})
        EXPECT_TRUE(OpenTypeSubstitutionCheck::isOptionalFeature(tag)) << tag;
    for (const char* tag : {"liga", "calt", "ssty", "cvxx", "ss", "kern"})
        EXPECT_FALSE(OpenTypeSubstitutionCheck::isOptionalFeature(tag)) << tag;
}

} // namespace
} // namespace pallux
