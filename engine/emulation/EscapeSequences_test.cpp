/*
 * Table tests for the byte sequences the terminal sends for keys and paste brackets. The expected
 * side of each check is a readable spelling that spelled() turns into bytes, the actual side is a
 * constant copied by bytesOf(), and the two vectors are compared. Two further tests walk the
 * function key table by index and check the default introducer width. Nothing is shared between
 * the tests, so they can run in any order.
 */
#include "engine/emulation/EscapeSequences.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/emulation/CC.h"

namespace pallux {
namespace {

namespace es = EscapeSequences;

// Spells bytes the way key tables write them: "ESC [ 1 5 ~", "0x0D".
std::vector<uint8_t> spelled(const std::string& text) {
    // Tokens are split at whitespace. "ESC" gives 0x1B, a four-character "0x.." gives that hex
    // byte, and a single character stands for its own code, so "1" is 0x31 and not the value 1.
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        if (token == "ESC") {
            out.push_back(0x1B);
        } else if (token.size() == 4 && token.starts_with("0x")) {
            out.push_back(static_cast<uint8_t>(std::stoi(token.substr(2), nullptr, 16)));
        } else {
            // EXPECT does not stop the function: a misspelt row is reported here, and its first
            // character is still pushed.
            EXPECT_EQ(token.size(), 1u) << "bad token " << token;
            out.push_back(static_cast<uint8_t>(token[0]));
        }
    }
    return out;
}

std::vector<uint8_t> bytesOf(std::span<const uint8_t> s) {
    return {s.begin(), s.end()};
}

// `actual` only views the constant's bytes, so the constant must outlive the row.
struct EscapeRow {
    const char* name;
    std::span<const uint8_t> actual;
    const char* expected;
};

TEST(EscapeSequences, EveryKeySendsItsBytes) {
    const EscapeRow rows[] = {
        {"cmdNewLine", es::cmdNewLine, "0x0A"},
        {"cmdRet", es::cmdRet, "0x0D"},
        {"cmdEsc", es::cmdEsc, "ESC"},
        {"cmdDel", es::cmdDel, "0x7F"},
        {"cmdDelKey", es::cmdDelKey, "ESC [ 3 ~"},
        {"cmdTab", es::cmdTab, "0x09"},
        {"cmdBackTab", es::cmdBackTab, "ESC [ Z"},
        {"cmdInsert", es::cmdInsert, "ESC [ 2 ~"},
        {"cmdPageUp", es::cmdPageUp, "ESC [ 5 ~"},
        {"cmdPageDown", es::cmdPageDown, "ESC [ 6 ~"},
        {"moveUpNormal", es::moveUpNormal, "ESC [ A"},
        {"moveUpApp", es::moveUpApp, "ESC O A"},
        {"moveDownNormal", es::moveDownNormal, "ESC [ B"},
        {"moveDownApp", es::moveDownApp, "ESC O B"},
        {"moveRightNormal", es::moveRightNormal, "ESC [ C"},
        {"moveRightApp", es::moveRightApp, "ESC O C"},
        {"moveLeftNormal", es::moveLeftNormal, "ESC [ D"},
        {"moveLeftApp", es::moveLeftApp, "ESC O D"},
        // Home and End use the letter forms, not ESC [ 1 ~ and ESC [ 4 ~.
        {"moveHomeNormal", es::moveHomeNormal, "ESC [ H"},
        {"moveHomeApp", es::moveHomeApp, "ESC O H"},
        {"moveEndNormal", es::moveEndNormal, "ESC [ F"},
        {"moveEndApp", es::moveEndApp, "ESC O F"},
        {"emacsBack", es::emacsBack, "ESC b"},
        {"emacsForward", es::emacsForward, "ESC f"},
        {"controlLeft", es::controlLeft, "ESC [ 1 ; 5 D"},
        {"controlRight", es::controlRight, "ESC [ 1 ; 5 C"},
        {"bracketedPasteStart", es::bracketedPasteStart, "ESC [ 2 0 0 ~"},
        {"bracketedPasteEnd", es::bracketedPasteEnd, "ESC [ 2 0 1 ~"},
    };
    for (const EscapeRow& row : rows) {
        EXPECT_EQ(bytesOf(row.actual), spelled(row.expected)) << row.name;
    }
}

TEST(EscapeSequences, FunctionKeysInOrderSkippingSixteenAndTwentyTwo) {
    const char* expected[] = {
        "ESC O P",     "ESC O Q",     "ESC O R",     "ESC O S",     "ESC [ 1 5 ~", "ESC [ 1 7 ~",
        "ESC [ 1 8 ~", "ESC [ 1 9 ~", "ESC [ 2 0 ~", "ESC [ 2 1 ~", "ESC [ 2 3 ~", "ESC [ 2 4 ~",
    };
    // ASSERT rather than EXPECT: a longer table would make the loop below read past the twelve
    // expected strings.
    ASSERT_EQ(es::cmdF.size(), 12u);
    for (size_t i = 0; i < es::cmdF.size(); ++i) {
        EXPECT_EQ(bytesOf(es::cmdF[i]), spelled(expected[i])) << "F" << i + 1;
    }
}

TEST(CC, StartsWithSevenBitIntroducers) {
    EXPECT_FALSE(CC{}.send8bit);
}

} // namespace
} // namespace pallux
