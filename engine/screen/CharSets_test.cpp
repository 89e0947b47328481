/*
 * Checks the shared character set tables from three sides: which designators exist, what form an
 * entry may take, and which characters the tables yield. Expected characters are written as code
 * points and encoded here, so they do not repeat the literals of the tables. Table sizes are
 * compared along with the entries, because looking up expected entries alone would miss surplus
 * ones. The translate helper then shows the effect on whole strings, including bytes that must
 * pass through.
 */
#include "engine/screen/CharSets.h"

#include "platform/unicode/Utf8.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <vector>

namespace pallux {
namespace {

std::string utf8(char32_t scalar) {
    return platform::Utf8::encode(std::u32string_view(&scalar, 1));
}

// What the print path does with an active table.
std::string translate(const CharSets::Table& table, std::string_view bytes) {
    // Each input byte is looked up once and its replacement goes straight to the output, so a
    // replacement is not translated again.
    std::string out;
    for (char c : bytes) {
        auto it = table.find(static_cast<uint8_t>(c));
        if (it == table.end())
            out.push_back(c);
        else
            out += it->second;
    }
    return out;
}

// at() throws for an unknown designator, so a missing set fails the test instead of passing for an
// empty one.
const CharSets::Table& set(char designator) {
    return CharSets::all().at(static_cast<uint8_t>(designator));
}

struct Entry {
    char byte;
    char32_t scalar;
};

TEST(CharSetsTest, DesignatorsAreExactlyTheKnownSets) {
    std::set<uint8_t> keys;
    for (const auto& [designator, table] : CharSets::all())
        keys.insert(designator);
    // Seventeen designators, with the aliases 2, C, E and H among them. Comparing whole sets
    // catches a missing designator as well as an extra one.
    const std::string_view expected = "024567=ABCEHKQRYZ";
    EXPECT_EQ(keys, std::set<uint8_t>(expected.begin(), expected.end()));
    // Built once: every caller sees the same object.
    EXPECT_EQ(&CharSets::all(), &CharSets::all());
}

TEST(CharSetsTest, EveryEntryIsOnePrintableByteToOneScalar) {
    for (const auto& [designator, table] : CharSets::all()) {
        for (const auto& [byte, replacement] : table) {
            SCOPED_TRACE(std::string("set ") + static_cast<char>(designator) + " byte " +
                         static_cast<char>(byte));
            // 0x20 to 0x7E is the printable ASCII range, so control bytes and DEL may not be
            // replaced.
            EXPECT_GE(byte, 0x20);
            EXPECT_LE(byte, 0x7E);
            // Counts scalars, not bytes: the pound sign is two bytes in UTF-8 but one scalar. A
            // letter stored as a base plus a combining accent would count as two and fail.
            EXPECT_EQ(platform::Utf8::decode(replacement).size(), 1u);
        }
    }
}

TEST(CharSetsTest, DecSpecialGraphicsTable) {
    const std::vector<Entry> expected = {
        {'`', 0x25C6}, {'a', 0x2592}, {'b', 0x2409}, {'c', 0x240C}, {'d', 0x240D}, {'e', 0x240A},
        {'f', 0x00B0}, {'g', 0x00B1}, {'h', 0x2424}, {'i', 0x240B}, {'j', 0x2518}, {'k', 0x2510},
        {'l', 0x250C}, {'m', 0x2514}, {'n', 0x253C}, {'o', 0x23BA}, {'p', 0x23BB}, {'q', 0x2500},
        {'r', 0x23BC}, {'s', 0x23BD}, {'t', 0x251C}, {'u', 0x2524}, {'v', 0x2534}, {'w', 0x252C},
        {'x', 0x2502}, {'y', 0x2264}, {'z', 0x2265}, {'{', 0x03C0}, {'|', 0x2260}, {'}', 0x00A3},
        {'~', 0x00B7},
    };
    const auto& table = set('0');
    // The loop below proves that the expected entries are there; the equal size proves that there
    // are no others.
    EXPECT_EQ(table.size(), expected.size());
    for (const auto& e : expected) {
        SCOPED_TRACE(std::string("byte ") + e.byte);
        auto it = table.find(static_cast<uint8_t>(e.byte));
        // Stops the test here if the byte is missing, since the next line dereferences the
        // iterator.
        ASSERT_NE(it, table.end());
        EXPECT_EQ(it->second, utf8(e.scalar));
    }
}

TEST(CharSetsTest, DecSpecialGraphicsLeavesTheLowerHalfAlone) {
    const auto& table = set('0');
    // The top edge of a box: left corner, two horizontal lines, right corner.
    EXPECT_EQ(translate(table, "lqqk"), utf8(0x250C) + utf8(0x2500) + utf8(0x2500) + utf8(0x2510));
    EXPECT_EQ(translate(table, "x"), utf8(0x2502));
    std::string lower;
    // 0x5F is the last byte before the backquote, where the table begins. The range takes in the
    // space, digits and capitals, which must still print as themselves while line drawing is
    // active.
    for (int b = 0x20; b <= 0x5F; ++b)
        lower.push_back(static_cast<char>(b));
    EXPECT_EQ(translate(table, lower), lower);
}

TEST(CharSetsTest, DutchReplacesBarWithPlainLetters) {
    // The bar that comes out of ']' must stay a bar, although a bar in the input becomes 'f'.
    EXPECT_EQ(translate(set('4'), "|]"), "f|");
}

TEST(CharSetsTest, UnitedStatesReplacesNothing) {
    EXPECT_TRUE(set('B').empty());
}

TEST(CharSetsTest, AliasesEqualTheirOriginals) {
    const std::vector<std::pair<char, char>> aliases = {{'2', '0'}, {'C', '5'}, {'E', '6'}, {'H', '7'}};
    for (const auto& [alias, original] : aliases) {
        SCOPED_TRACE(std::string(1, alias) + " = " + original);
        // Two empty tables would compare equal, so the original must have entries for the
        // comparison below to mean anything.
        EXPECT_FALSE(set(original).empty());
        EXPECT_EQ(set(alias), set(original));
    }
}

TEST(CharSetsTest, NationalSets) {
    struct Case {
        char designator;
        size_t count;
        std::vector<Entry> present;
        std::string_view absent; // bytes that must print unchanged
    };
    // The sampled entries tell the sets apart, the count guards the entries not sampled, and the
    // last column holds bytes the set leaves alone. That column is empty for the Swiss set, which
    // replaces all twelve bytes that the national sets change between them.
    const std::vector<Case> cases = {
        {'A', 1, {{'#', 0x00A3}}, "@[\\]{|}~"},
        {'4', 9, {{'@', 0x00BE}, {'[', 0x0133}, {'{', 0x00A8}, {'~', 0x00B4}, {'}', 0x00BC}}, "^_`"},
        {'5', 9, {{'[', 0x00C4}, {'^', 0x00DC}, {'`', 0x00E9}, {'~', 0x00FC}}, "#@_"},
        {'R', 9, {{'#', 0x00A3}, {'[', 0x00B0}, {']', 0x00A7}, {'~', 0x00A8}}, "^_`"},
        {'Q', 10, {{'[', 0x00E2}, {'^', 0x00EE}, {'`', 0x00F4}, {'~', 0x00FB}}, "#_"},
        {'K', 8, {{'@', 0x00A7}, {']', 0x00DC}, {'}', 0x00FC}, {'~', 0x00DF}}, "#^_`"},
        {'Y', 10, {{']', 0x00E9}, {'`', 0x00F9}, {'|', 0x00F2}, {'~', 0x00EC}}, "^_"},
        {'6', 10, {{'@', 0x00C4}, {'[', 0x00C6}, {'\\', 0x00D8}, {'|', 0x00F8}}, "#_"},
        {'Z', 8, {{'[', 0x00A1}, {'\\', 0x00D1}, {']', 0x00BF}, {'{', 0x00B0}}, "^_`~"},
        {'7', 10, {{'@', 0x00C9}, {'`', 0x00E9}, {'{', 0x00E4}, {'}', 0x00E5}}, "#_"},
        {'=', 12, {{'#', 0x00F9}, {'_', 0x00E8}, {'[', 0x00E9}, {'~', 0x00FB}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("set ") + c.designator);
        const auto& table = set(c.designator);
        EXPECT_EQ(table.size(), c.count);
        for (const auto& e : c.present) {
            SCOPED_TRACE(std::string("byte ") + e.byte);
            auto it = table.find(static_cast<uint8_t>(e.byte));
            ASSERT_NE(it, table.end());
            EXPECT_EQ(it->second, utf8(e.scalar));
        }
        // None of these bytes may have an entry, so the string must come back unchanged.
        EXPECT_EQ(translate(table, c.absent), c.absent);
    }
}

} // namespace
} // namespace pallux
