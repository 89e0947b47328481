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

namespace platform {
namespace {

using GraphemeBreakData::Gcb;
using GraphemeBreakData::InCB;

constexpr char32_t kCodeSpace = 0x110000;

// The conformance cases travel with the repository.
std::filesystem::path fixtureDir() {
    return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "tests" / "fixtures" / "unicode";
}

// The Unicode data folder: VELM_UCD_DIR when set, else shared/data beside the repository.
std::filesystem::path ucdDir() {
    if (const char* dir = std::getenv("VELM_UCD_DIR"); dir && *dir) return dir;
    return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "shared" / "data" /
           "ucd-17.0.0";
}

// Just enough JSON for the data files: objects, arrays and strings; other values are skipped.
struct Json {
    enum class Kind { Object, Array, String, Other } kind = Kind::Other;
    std::string text;
    std::vector<std::string> keys;
    std::vector<Json> items; // array elements, or object values in key order

    const Json* member(std::string_view key) const {
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &items[i];
        return nullptr;
    }
};

class JsonReader {
public:
    explicit JsonReader(std::string_view text) : s_(text) {}

    Json document() {
        Json v = value();
        skipSpace();
        if (pos_ != s_.size()) fail("trailing text");
        return v;
    }

    bool failed() const { return failed_; }

private:
    void fail(const char* what) {
        if (!failed_) ADD_FAILURE() << "JSON: " << what << " at offset " << pos_;
        failed_ = true;
        pos_ = s_.size();
    }
    void skipSpace() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t'))
            ++pos_;
    }
    bool take(char c) {
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    Json value() {
        skipSpace();
        Json v;
        if (pos_ >= s_.size()) {
            fail("unexpected end");
        } else if (take('{')) {
            v.kind = Json::Kind::Object;
            if (take('}')) return v;
            do {
                skipSpace();
                v.keys.push_back(string());
                if (!take(':')) fail("expected ':'");
                v.items.push_back(value());
            } while (take(','));
            if (!take('}')) fail("expected '}'");
        } else if (take('[')) {
            v.kind = Json::Kind::Array;
            if (take(']')) return v;
            do
                v.items.push_back(value());
            while (take(','));
            if (!take(']')) fail("expected ']'");
        } else if (s_[pos_] == '"') {
            v.kind = Json::Kind::String;
            v.text = string();
        } else {
            while (pos_ < s_.size() &&
                   std::string_view(",]} \n\r\t").find(s_[pos_]) == std::string_view::npos)
                ++pos_;
        }
        return v;
    }
    std::string string() {
        std::string out;
        if (pos_ >= s_.size() || s_[pos_] != '"') {
            fail("expected a string");
            return out;
        }
        ++pos_;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            char c = s_[pos_++];
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= s_.size()) break;
            char e = s_[pos_++];
            if (e == 'u' && pos_ + 4 <= s_.size()) {
                Utf8::append(out,
                             static_cast<uint32_t>(std::stoul(std::string(s_.substr(pos_, 4)), nullptr, 16)));
                pos_ += 4;
            } else {
                out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
            }
        }
        if (pos_ >= s_.size()) fail("unterminated string");
        ++pos_;
        return out;
    }

    std::string_view s_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// The entry list of one data file (its single top-level member); empty with a failure when the
// file cannot be read.
std::vector<Json> ucdEntries(const std::string& relative, const std::filesystem::path& dir = ucdDir()) {
    std::filesystem::path path = dir / relative;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path << " (set VELM_UCD_DIR to the ucd-17.0.0 folder)";
        return {};
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    JsonReader reader(text);
    Json doc = reader.document();
    if (reader.failed() || doc.kind != Json::Kind::Object || doc.items.size() != 1 ||
        doc.items[0].kind != Json::Kind::Array) {
        ADD_FAILURE() << path << " is not one object holding a list";
        return {};
    }
    return std::move(doc.items[0].items);
}

struct CodeRange {
    char32_t lo, hi;
};

bool entryRange(const Json& entry, CodeRange& out) {
    const Json* range = entry.member("range");
    if (!range || range->items.empty() || range->items.size() > 2) return false;
    out.lo = static_cast<char32_t>(std::stoul(range->items.front().text, nullptr, 16));
    out.hi = static_cast<char32_t>(std::stoul(range->items.back().text, nullptr, 16));
    return out.lo <= out.hi && out.hi < kCodeSpace;
}

std::string hex(char32_t c) {
    std::ostringstream out;
    out << "U+" << std::hex << std::uppercase << static_cast<uint32_t>(c);
    return out.str();
}

// --- Conformance cases ---

struct ConformanceCase {
    std::u32string scalars;
    std::vector<size_t> boundaries;
};

// "÷ 0020 × 0308 ÷" gives scalars {0x20, 0x308} and boundaries {0, 2}.
bool parseCase(const std::string& line, ConformanceCase& out) {
    std::istringstream words(line);
    std::string word;
    bool expectMark = true;
    while (words >> word) {
        if (expectMark) {
            if (word == "÷")
                out.boundaries.push_back(out.scalars.size());
            else if (word != "×")
                return false;
        } else {
            size_t used = 0;
            unsigned long v = std::stoul(word, &used, 16);
            if (used != word.size() || v >= kCodeSpace) return false;
            out.scalars.push_back(static_cast<char32_t>(v));
        }
        expectMark = !expectMark;
    }
    return !expectMark && !out.scalars.empty();
}

// Walks the clusters with firstClusterLength alone, restarting after each one.
std::vector<size_t> boundariesByFirstCluster(std::u32string_view s) {
    std::vector<size_t> out{0};
    for (size_t at = 0; at < s.size();) {
        size_t n = Graphemes::firstClusterLength(s.substr(at));
        if (n == 0) break;
        at += n;
        out.push_back(at);
    }
    return out;
}

TEST(GraphemesConformance, EveryCaseOfTheUnicodeTestFile) {
    std::vector<Json> lines = ucdEntries("GraphemeBreakTest.json", fixtureDir());
    ASSERT_FALSE(lines.empty());
    size_t run = 0, failed = 0;
    for (const Json& line : lines) {
        ConformanceCase c;
        if (line.kind != Json::Kind::String || !parseCase(line.text, c)) {
            ADD_FAILURE() << "unreadable case: " << line.text;
            continue;
        }
        ++run;
        std::vector<size_t> got = Graphemes::clusterBoundaries(c.scalars);
        bool ok = got == c.boundaries;
        EXPECT_EQ(got, c.boundaries) << line.text;
        EXPECT_EQ(Graphemes::firstClusterLength(c.scalars), c.boundaries[1]) << line.text;
        EXPECT_EQ(Graphemes::isSingleCluster(c.scalars), c.boundaries.size() == 2) << line.text;
        EXPECT_EQ(boundariesByFirstCluster(c.scalars), c.boundaries) << "restarting: " << line.text;
        if (!ok) ++failed;
    }
    EXPECT_EQ(run, lines.size());
    std::cout << "[   INFO   ] " << run << " conformance cases run, " << failed << " with wrong boundaries\n";
    RecordProperty("conformance_cases", static_cast<int>(run));
}

// --- The generated tables against the data files they were made from ---

TEST(GraphemeBreakDataTest, EveryCodePointMatchesTheDataFiles) {
    // The source data sits beside the repository on development machines only.
    if (!std::filesystem::exists(ucdDir() / "auxiliary" / "GraphemeBreakProperty.json"))
        GTEST_SKIP() << "no Unicode data folder at " << ucdDir();
    std::vector<Gcb> gcb(kCodeSpace, Gcb::Other);
    std::vector<InCB> incb(kCodeSpace, InCB::None);
    std::vector<bool> pict(kCodeSpace), emoji(kCodeSpace), presentation(kCodeSpace);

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
    size_t entries = 0;
    for (const Json& e : ucdEntries("auxiliary/GraphemeBreakProperty.json")) {
        CodeRange r;
        const Json* p = e.member("property");
        ASSERT_TRUE(p && entryRange(e, r));
        const Gcb* value = nullptr;
        for (const auto& [name, g] : gcbNames)
            if (p->text == name) value = &g;
        ASSERT_NE(value, nullptr) << p->text;
        for (char32_t c = r.lo; c <= r.hi; ++c)
            gcb[c] = *value;
        ++entries;
    }
    for (const Json& e : ucdEntries("emoji/emoji-data.json")) {
        CodeRange r;
        const Json* p = e.member("property");
        ASSERT_TRUE(p && entryRange(e, r));
        std::vector<bool>* flag = p->text == "Extended_Pictographic" ? &pict
                                  : p->text == "Emoji"               ? &emoji
                                  : p->text == "Emoji_Presentation"  ? &presentation
                                                                     : nullptr;
        if (!flag) continue;
        for (char32_t c = r.lo; c <= r.hi; ++c)
            (*flag)[c] = true;
        ++entries;
    }
    for (const Json& e : ucdEntries("DerivedCoreProperties.json")) {
        const Json* p = e.member("property");
        const Json* category = e.member("syllabicCategory");
        if (!p || p->text != "InCB" || !category) continue;
        CodeRange r;
        ASSERT_TRUE(entryRange(e, r));
        InCB value = category->text == "Consonant" ? InCB::Consonant
                     : category->text == "Linker"  ? InCB::Linker
                     : category->text == "Extend"  ? InCB::Extend
                                                   : InCB::None;
        ASSERT_NE(value, InCB::None) << category->text;
        for (char32_t c = r.lo; c <= r.hi; ++c)
            incb[c] = value;
        ++entries;
    }
    ASSERT_GT(entries, 0u);

    int mismatches = 0;
    for (char32_t c = 0; c < kCodeSpace && mismatches < 20; ++c) {
        auto p = GraphemeBreakData::properties(c);
        bool same = p.gcb() == gcb[c] && p.incb() == incb[c] && p.extendedPictographic() == pict[c] &&
                    p.emoji() == emoji[c] && p.emojiPresentation() == presentation[c] &&
                    Emoji::hasEmoji(c) == emoji[c] && Emoji::hasEmojiPresentation(c) == presentation[c];
        if (!same) {
            ++mismatches;
            ADD_FAILURE() << hex(c) << ": tables give gcb " << int(p.gcb()) << " incb " << int(p.incb())
                          << " pict " << p.extendedPictographic() << " emoji " << p.emoji()
                          << " presentation " << p.emojiPresentation() << "; data gives " << int(gcb[c])
                          << " " << int(incb[c]) << " " << pict[c] << " " << emoji[c] << " "
                          << presentation[c];
        }
    }
}

TEST(GraphemeBreakDataTest, ValuesPastTheCodeSpaceHaveNoProperties) {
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
    std::vector<size_t> boundaries;
};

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
