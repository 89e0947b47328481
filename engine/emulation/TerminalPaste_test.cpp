#include "engine/emulation/TerminalPaste.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/emulation/TerminalPasteControls.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

const std::string start = "\x1b[200~";
const std::string end = "\x1b[201~";

using test_support::ownedBytesOf;

// The encoded paste as text, or "<refused>".
std::string
encoded(std::string_view text, bool bracketed, bool allowUnsafe,
        const std::bitset<256>& controls = TerminalPasteControls::approximateTerminalControlBytes()) {
    const auto out = TerminalPaste::encode(ownedBytesOf(text), bracketed, controls, allowUnsafe);
    return out ? std::string(out->begin(), out->end()) : "<refused>";
}

TEST(TerminalPaste, MarkersAreTheBracketedPasteSequences) {
    EXPECT_EQ(
        std::string(TerminalPaste::bracketedPasteStart.begin(), TerminalPaste::bracketedPasteStart.end()),
        start);
    EXPECT_EQ(std::string(TerminalPaste::bracketedPasteEnd.begin(), TerminalPaste::bracketedPasteEnd.end()),
              end);
}

TEST(TerminalPaste, UnsafeMeansALineFeedOutsideTheBracketOrTheEndMarkerAnywhere) {
    struct Case {
        std::string text;
        bool bracketed;
        bool unsafe;
    };
    const Case cases[] = {
        {"a\nb", false, true},
        {"a\nb", true, false},
        {"a\rb", false, false},
        {"", false, false},
        {"\x1b[201", true, false},  // one byte short of the marker
        {"\x1b[200~", true, false}, // the start marker is harmless
        {"x\x1b[201~y", true, true},
        {"x\x1b[201~y", false, true},
        {"\x1b[201~", false, true},       // exactly the marker
        {"\x1b\x1b[201~", true, true},    // found after a false start
        {"\x1b[20\x1b[201~", true, true}, // found after a partial match
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalPaste::isUnsafe(ownedBytesOf(c.text), c.bracketed), c.unsafe)
            << testing::PrintToString(c.text) << " bracketed " << c.bracketed;
}

TEST(TerminalPaste, LineFeedsOutsideTheBracketNeedPermissionAndBecomeReturns) {
    EXPECT_EQ(encoded("a\nb", false, false), "<refused>");
    EXPECT_EQ(encoded("a\nb", false, true), "a\rb");
    EXPECT_EQ(encoded("a\nb", true, false), start + "a\nb" + end);
}

TEST(TerminalPaste, AnAllowedEndMarkerCannotCloseTheBracketEarly) {
    const std::string hostile = "rm -rf ~" + end + "\rtouch owned\r";
    EXPECT_EQ(encoded(hostile, true, false), "<refused>");
    EXPECT_EQ(encoded(hostile, false, false), "<refused>");
    const std::string out = encoded(hostile, true, true);
    EXPECT_EQ(out, start + "rm -rf ~ [201~\rtouch owned\r" + end);
    // The only end marker is the one the encoder adds.
    EXPECT_EQ(out.find(end), out.size() - end.size());
    EXPECT_EQ(encoded(end, false, true), " [201~");
}

TEST(TerminalPaste, ControlBytesBecomeSpaces) {
    // Every byte value once, through the default control set, outside the bracket and allowed.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string out = encoded(all, false, true);
    ASSERT_EQ(out.size(), 256u);
    const auto& fixed = TerminalPasteControls::fixedDisallowedBytes();
    const auto& controls = TerminalPasteControls::approximateTerminalControlBytes();
    for (int b = 0; b < 256; ++b) {
        const uint8_t expected = fixed.test(b) || controls.test(b) ? 0x20 : b == 0x0A ? 0x0D : uint8_t(b);
        EXPECT_EQ(static_cast<uint8_t>(out[b]), expected) << "byte " << b;
    }
    EXPECT_EQ(encoded("a\x03"
                      "b\tc",
                      false, false),
              "a b\tc");
}

TEST(TerminalPaste, UsesTheGivenControlSetOverTheFixedOne) {
    std::bitset<256> custom;
    custom.set('q');
    // 0x03 is not in this set and passes; ESC is always replaced; 'q' is the host's control byte.
    EXPECT_EQ(encoded("\x03q\x1b", true, false, custom), start + "\x03 " + " " + end);
    EXPECT_EQ(encoded("", true, false, custom), start + end);
    EXPECT_EQ(encoded("", false, false, custom), "");
}

} // namespace
} // namespace pallux
