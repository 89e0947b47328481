/*
 * Pins down the theme table and the hex reader through their public functions. The theme tests
 * check the stored texts and names in both directions, the form of every palette and a few sampled
 * slots; the hex test runs a table of texts against expected colours. The tests share no state and
 * can run in any order.
 */
#include "app/model/TerminalTheme.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

TEST(TerminalTheme, StoredTextsAreExactAndApartFromTheDisplayNames) {
    const struct {
        TerminalTheme theme;
        std::string_view raw;
        const char* name;
    } cases[] = {
        {TerminalTheme::standard, "default", "Default"},
        {TerminalTheme::ionStorm, "velm", "Ion Storm"},
        {TerminalTheme::phosphor, "forest", "Phosphor"},
        {TerminalTheme::solarFlare, "ember", "Solar Flare"},
        {TerminalTheme::ultraviolet, "violet", "Ultraviolet"},
        {TerminalTheme::hologram, "graphite", "Hologram"},
    };
    // The loop below indexes allCases by position, so a difference in size has to stop the test
    // first.
    ASSERT_EQ(std::size(cases), TerminalThemes::allCases.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(TerminalThemes::allCases[i], cases[i].theme);
        EXPECT_EQ(TerminalThemes::rawValue(cases[i].theme), cases[i].raw);
        EXPECT_EQ(TerminalThemes::fromRawValue(cases[i].raw), cases[i].theme);
        // The translated name equals its English source as long as no translator is installed.
        EXPECT_EQ(TerminalThemes::name(cases[i].theme), QString::fromUtf8(cases[i].name));
    }
    // Near misses: a display name, an enumerator's name, the empty text and a stored text with a
    // trailing space.
    for (std::string_view wrong : {"Default", "ionStorm", "Ion Storm", "", "velm "})
        EXPECT_EQ(TerminalThemes::fromRawValue(wrong), std::nullopt) << wrong;
}

TEST(TerminalTheme, EveryPaletteHoldsSixteenLowerCaseHexColours) {
    const auto isHex6 = [](const std::string& s) {
        return s.size() == 6 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    for (TerminalTheme theme : TerminalThemes::allCases) {
        const TerminalPalette light = TerminalThemes::palette(theme, false);
        const TerminalPalette dark = TerminalThemes::palette(theme, true);
        EXPECT_EQ(light, TerminalThemes::palette(theme, false));
        EXPECT_NE(light, dark);
        for (const TerminalPalette& p : {light, dark}) {
            // Catches a lost space between two joined literals in the table, which would give
            // fewer and longer pieces.
            ASSERT_EQ(p.ansi.size(), 16u);
            for (const std::string& c : p.ansi)
                EXPECT_TRUE(isHex6(c)) << c;
            for (const std::string& c : {p.background, p.foreground, p.cursor, p.selection})
                EXPECT_TRUE(isHex6(c)) << c;
        }
    }
}

// Samples both ends of the ANSI list and slot 7, the last normal colour, so a shifted or swapped
// slot shows up.
TEST(TerminalTheme, PalettesKeepTheirSlotsInOrder) {
    const TerminalPalette light = TerminalThemes::palette(TerminalTheme::standard, false);
    EXPECT_EQ(light.background, "ffffff");
    EXPECT_EQ(light.foreground, "1e1e1e");
    EXPECT_EQ(light.cursor, "3d3d3d");
    EXPECT_EQ(light.selection, "d6d6d6");
    EXPECT_EQ(light.ansi.front(), "292929");
    EXPECT_EQ(light.ansi[7], "707070");
    EXPECT_EQ(light.ansi.back(), "454545");

    const TerminalPalette hologramDark = TerminalThemes::palette(TerminalTheme::hologram, true);
    EXPECT_EQ(hologramDark.background, "082c31");
    EXPECT_EQ(hologramDark.selection, "30575a");
    EXPECT_EQ(hologramDark.ansi[1], "ff91ac");
    EXPECT_EQ(hologramDark.ansi.back(), "f2fffb");
}

TEST(Hex, ReadsTheLowTwentyFourBitsOfOneHexInteger) {
    // "##abc" is 0x000abc, hence 0, 10, 188. The two texts around 8000000000000000 are black for
    // different reasons: the negative one is in range with its low 24 bits zero, the positive one
    // is a step beyond INT64_MAX and is refused.
    const struct {
        std::string_view text;
        Rgb rgb;
    } cases[] = {
        {"1e1e1e", {30, 30, 30}},
        {"#1e1e1e", {30, 30, 30}},
        {"#ff8000", {255, 128, 0}},
        {"##abc", {0, 10, 188}},
        {"fff", {0, 15, 255}},
        {"ff8000#", {255, 128, 0}},
        {"80ff8000", {255, 128, 0}},
        {"FF8000", {255, 128, 0}},
        {"+ff8000", {255, 128, 0}},
        {"-1", {255, 255, 255}},
        {"7fffffffffffffff", {255, 255, 255}},
        {"-8000000000000000", {0, 0, 0}},
        {"8000000000000000", {0, 0, 0}},
        {"", {0, 0, 0}},
        {"#", {0, 0, 0}},
        {"zz", {0, 0, 0}},
        {"ff#80", {0, 0, 0}},
        {"0xff", {0, 0, 0}},
        {" ff", {0, 0, 0}},
        {"+-ff", {0, 0, 0}},
        {"-", {0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex::rgb(c.text), c.rgb) << c.text;
}

} // namespace
} // namespace velm
