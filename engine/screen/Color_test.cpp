#include "engine/screen/Color.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace pallux {

// Internal linkage keeps this printer from clashing with one in another test file.
static void PrintTo(const Color& c, std::ostream* os) {
    *os << c.formatAsXcolor();
}

namespace {

Color grey(uint16_t v) {
    return Color(v, v, v);
}

const Color kBlack = grey(0);
const Color kWhite = grey(0xFFFF);

TEST(ColorTest, EightBitChannelsWidenAndClamp) {
    struct Case {
        uint16_t in;
        uint16_t out;
    };
    for (Case c : {Case{0, 0}, Case{1, 0x0101}, Case{128, 0x8080}, Case{255, 0xFFFF}, Case{256, 0xFFFF},
                   Case{300, 0xFFFF}, Case{0xFFFF, 0xFFFF}}) {
        SCOPED_TRACE(c.in);
        Color color = Color::fromRed8(c.in, c.in, c.in);
        EXPECT_EQ(color, grey(c.out));
    }
    Color mixed = Color::fromRed8(300, 0, 7);
    EXPECT_EQ(mixed.red(), 65535);
    EXPECT_EQ(mixed.green(), 0);
    EXPECT_EQ(mixed.blue(), 7 * 257);
}

TEST(ColorTest, EqualityAndHashingUseAllThreeChannels) {
    EXPECT_EQ(Color(1, 2, 3), Color(1, 2, 3));
    EXPECT_NE(Color(1, 2, 3), Color(3, 2, 1));
    EXPECT_NE(Color(1, 2, 3), Color(1, 2, 4));

    std::unordered_set<Color> set{Color(1, 2, 3), Color(1, 2, 3), Color(3, 2, 1), Color(2, 1, 3)};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(set.count(Color(1, 2, 3)), 1u);
    EXPECT_EQ(set.count(Color(1, 3, 2)), 0u);

    std::vector<Color> palette{Color(1, 2, 3), Color(4, 5, 6)};
    EXPECT_EQ(palette, (std::vector<Color>{Color(1, 2, 3), Color(4, 5, 6)}));
    EXPECT_NE(palette, (std::vector<Color>{Color(1, 2, 3), Color(4, 5, 7)}));
}

TEST(ColorTest, FormatsAsLowercaseFourDigitXcolor) {
    struct Case {
        Color color;
        const char* text;
    };
    for (const Case& c : {Case{Color::fromRed8(255, 0, 128), "rgb:ffff/0000/8080"},
                          Case{Color::defaultForeground(), "rgb:8a3d/8a3d/8a3d"},
                          Case{Color::defaultBackground(), "rgb:0000/0000/0000"},
                          Case{Color(0x1, 0x20, 0xABC), "rgb:0001/0020/0abc"}}) {
        EXPECT_EQ(c.color.formatAsXcolor(), c.text);
        EXPECT_EQ(c.color.formatted(), c.text);
        // Whatever we report in a colour query must read back as the same colour.
        EXPECT_EQ(Color::parse(c.text), c.color);
    }
}

struct ParseCase {
    const char* text;
    std::optional<Color> strict;
    std::optional<Color> lenient;
};

TEST(ColorTest, ParsesX11Syntax) {
    const std::optional<Color> none;
    const ParseCase cases[] = {
        // One to four hex digits per channel, each with its own widening.
        {"#fff", grey(0xF0F0), grey(0xF0F0)},
        {"#abc", Color(0xA0A0, 0xB0B0, 0xC0C0), Color(0xA0A0, 0xB0B0, 0xC0C0)},
        {"#ffffff", kWhite, kWhite},
        {"#ABcDeF", Color(0xABAB, 0xCDCD, 0xEFEF), Color(0xABAB, 0xCDCD, 0xEFEF)},
        {"#fffffffff", kWhite, kWhite},
        {"#abcabcabc", grey(0xABEB), grey(0xABEB)},
        {"#00100f", Color(0, 0x1010, 0x0F0F), Color(0, 0x1010, 0x0F0F)},
        {"#123456789abc", Color(0x1234, 0x5678, 0x9ABC), Color(0x1234, 0x5678, 0x9ABC)},
        {"rgb:ffff/0/8000", Color(0xFFFF, 0, 0x8000), Color(0xFFFF, 0, 0x8000)},
        {"rgb:f/f/f", grey(0xF0F0), grey(0xF0F0)},
        {"rgb:1/22/333", Color(0x0010, 0x0222, 0x3333), Color(0x0010, 0x0222, 0x3333)},
        {"rgb:f/ff/fff", Color(0x00F0, 0x0FFF, 0xFFFF), Color(0x00F0, 0x0FFF, 0xFFFF)},
        {"rgb:a/B/c", Color(0xA0A0, 0xB0B0, 0xC0C0), Color(0xA0A0, 0xB0B0, 0xC0C0)},

        // Lengths that match no form.
        {"#ffff", none, none},
        {"#", none, none},
        {"#ff", none, none},
        // Only the strict parser checks the digits; the lenient one stops at the first non-digit.
        {"#12345z", none, Color(0x1212, 0x3434, 0x0505)},
        {"#1z3", none, Color(0x1010, 0, 0x3030)},
        {"#zzzzzz", none, kBlack},

        // Field counts and sizes that only the strict parser refuses.
        {"rgb:1/2", none, Color(0x1010, 0x2020, 0)},
        {"rgb:1/2/3/", none, Color(0x1010, 0x2020, 0x3030)},
        {"rgb:1/2/3/4", none, Color(0x1010, 0x2020, 0x3030)},
        {"rgb:/ff/ff", none, Color(0, 0xFFFF, 0xFFFF)},
        {"rgb:1,2;3", none, Color(0x1010, 0x2020, 0x3030)},
        // After four digits only a "/" separates; here the fifth digit starts the next field.
        {"rgb:12345/1/1", none, Color(0x1234, 0x0005, 0x0001)},
        {"rgb:ffff0000", none, Color(0xFFFF, 0, 0)},
        // A field with no digits still consumes one byte, so "g" and the "/" after it use up two fields.
        {"rgb:1/g/3", none, Color(0x1010, 0, 0)},

        // No digits at all, or not X11 syntax.
        {"rgb:", none, none},
        {"rgb://", none, none},
        {"RGB:1/2/3", none, none},
        {"rgb 1/2/3", none, none},
        {"red", none, none},
        {"", none, none},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Color::parse(c.text), c.strict);
        EXPECT_EQ(Color::parseColor(std::string_view(c.text)), c.lenient);
    }
}

TEST(ColorTest, LenientParserTakesRawPayloadBytes) {
    // Control-sequence payloads may hold bytes that are not text; a separator is any byte.
    const std::vector<uint8_t> payload{'r', 'g', 'b', ':', '1', 0xFF, '2', 0x00, '3', 0x9C};
    EXPECT_EQ(Color::parseColor(payload), Color(0x1010, 0x2020, 0x3030));
    EXPECT_EQ(Color::parseColor(std::span<const uint8_t>()), std::nullopt);
}

TEST(ColorTest, FixedPalettesHoldSixteenEightBitColours) {
    for (const std::vector<Color>* palette :
         {&Color::terminalAppColors(), &Color::xtermColors(), &Color::vgaColors(), &Color::paleColors(),
          &Color::defaultInstalledColors()}) {
        ASSERT_EQ(palette->size(), 16u);
        for (const Color& c : *palette) {
            EXPECT_EQ(c.red() % 257, 0);
            EXPECT_EQ(c.green() % 257, 0);
            EXPECT_EQ(c.blue() % 257, 0);
        }
    }
    EXPECT_EQ(&Color::terminalAppColors(), &Color::terminalAppColors());
    EXPECT_EQ(Color::xtermColors()[15], kWhite);
    EXPECT_EQ(Color::terminalAppColors()[1], *Color::parse("#c23621"));
    EXPECT_EQ(Color::paleColors()[0], *Color::parse("#2e3436"));
}

TEST(ColorTest, XtermPaletteAppendsCubeAndGreyRamp) {
    const std::vector<Color>& base = Color::terminalAppColors();
    std::vector<Color> palette = Color::generateXtermPalette(base);
    ASSERT_EQ(palette.size(), 256u);
    EXPECT_TRUE(std::equal(base.begin(), base.end(), palette.begin()));

    struct Case {
        size_t index;
        const char* rgb;
    };
    for (Case c : {Case{16, "#000000"}, Case{21, "#0000ff"}, Case{67, "#5f87af"}, Case{196, "#ff0000"},
                   Case{231, "#ffffff"}, Case{232, "#080808"}, Case{243, "#767676"}, Case{255, "#eeeeee"}}) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(palette[c.index], Color::parse(c.rgb));
    }

    // The generated part does not depend on how many base colours there are.
    std::vector<Color> bare = Color::generateXtermPalette({});
    ASSERT_EQ(bare.size(), 240u);
    EXPECT_TRUE(std::equal(bare.begin(), bare.end(), palette.begin() + 16));
}

TEST(ColorTest, LabConversionMatchesReferenceValues) {
    // Reference L*a*b* (D65) of sRGB white, black and primary red.
    struct Case {
        Color color;
        double l, a, b;
    };
    for (const Case& c : {Case{kWhite, 100.0, 0.0, 0.0}, Case{kBlack, 0.0, 0.0, 0.0},
                          Case{Color::fromRed8(255, 0, 0), 53.2408, 80.0925, 67.2032}}) {
        SCOPED_TRACE(c.color.formatAsXcolor());
        Color::LabColor lab = Color::LabColor::fromColor(c.color);
        EXPECT_NEAR(lab.l, c.l, 1e-3);
        EXPECT_NEAR(lab.a, c.a, 1e-3);
        EXPECT_NEAR(lab.b, c.b, 1e-3);
    }
}

TEST(ColorTest, LabRoundTripKeepsEightBitColours) {
    EXPECT_EQ(Color::LabColor::fromColor(kBlack).toColor(), kBlack);
    EXPECT_EQ(Color::LabColor::fromColor(kWhite).toColor(), kWhite);

    std::vector<uint16_t> levels;
    for (uint16_t v = 0; v < 256; v += 7)
        levels.push_back(v);
    levels.push_back(255);
    for (uint16_t r : levels) {
        for (uint16_t g : levels) {
            for (uint16_t b : levels) {
                Color c = Color::fromRed8(r, g, b);
                ASSERT_EQ(Color::LabColor::fromColor(c).toColor(), c);
            }
        }
    }

    // Channels between 8-bit steps go to the nearest step.
    struct Case {
        uint16_t in;
        uint16_t out;
    };
    for (Case c : {Case{0x0080, 0}, Case{0x0081, 0x0101}, Case{0x7FFF, 0x7F7F}, Case{0x8000, 0x8080},
                   Case{0xFFFE, 0xFFFF}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Color::LabColor::fromColor(grey(c.in)).toColor(), grey(c.out));
    }

    // Out-of-gamut Lab values saturate instead of wrapping.
    EXPECT_EQ((Color::LabColor{150.0, 0.0, 0.0}.toColor()), kWhite);
    EXPECT_EQ((Color::LabColor{-20.0, 0.0, 0.0}.toColor()), kBlack);
}

class LabPaletteTest : public ::testing::Test {
protected:
    static Color roundTrip(const Color& c) { return Color::LabColor::fromColor(c).toColor(); }
    static size_t cubeIndex(int r, int g, int b) { return 16 + 36 * r + 6 * g + b; }
    const std::vector<Color>& base = Color::xtermColors();
};

TEST_F(LabPaletteTest, BlackToWhiteRampLeavesOutTheEnds) {
    std::vector<Color> palette = Color::generateBase16LabPalette(base, kBlack, kWhite, false);
    ASSERT_EQ(palette.size(), 256u);
    EXPECT_TRUE(std::equal(base.begin(), base.end(), palette.begin()));
    EXPECT_EQ(palette[16], kBlack);
    EXPECT_EQ(palette[231], kWhite);
    EXPECT_EQ(palette[232], grey(0x0E0E));
    EXPECT_EQ(palette[255], grey(0xF3F3));
    for (size_t i = 232; i < 256; ++i) {
        EXPECT_EQ(palette[i].red(), palette[i].green());
        EXPECT_EQ(palette[i].red(), palette[i].blue());
        if (i > 232) {
            EXPECT_GT(palette[i].red(), palette[i - 1].red());
        }
    }
}

TEST_F(LabPaletteTest, CubeCornersAreTheBaseColours) {
    const Color background = Color::fromRed8(0x10, 0x20, 0x30);
    const Color foreground = Color::fromRed8(0xE0, 0xD0, 0xC0);
    std::vector<Color> palette = Color::generateBase16LabPalette(base, background, foreground, false);
    ASSERT_EQ(palette.size(), 256u);
    // Red runs along the first axis, green the second, blue the third.
    EXPECT_EQ(palette[cubeIndex(0, 0, 0)], roundTrip(background));
    EXPECT_EQ(palette[cubeIndex(5, 0, 0)], roundTrip(base[1]));
    EXPECT_EQ(palette[cubeIndex(0, 5, 0)], roundTrip(base[2]));
    EXPECT_EQ(palette[cubeIndex(5, 5, 0)], roundTrip(base[3]));
    EXPECT_EQ(palette[cubeIndex(0, 0, 5)], roundTrip(base[4]));
    EXPECT_EQ(palette[cubeIndex(5, 0, 5)], roundTrip(base[5]));
    EXPECT_EQ(palette[cubeIndex(0, 5, 5)], roundTrip(base[6]));
    EXPECT_EQ(palette[cubeIndex(5, 5, 5)], roundTrip(foreground));

    // Without explicit defaults the cube's ends come from base colours 0 and 7.
    std::vector<Color> fallback = Color::generateBase16LabPalette(base, std::nullopt, std::nullopt, false);
    EXPECT_EQ(fallback[cubeIndex(0, 0, 0)], roundTrip(base[0]));
    EXPECT_EQ(fallback[cubeIndex(5, 5, 5)], roundTrip(base[7]));
}

TEST_F(LabPaletteTest, EdgeMidpointIsTheLabAverageOfItsCorners) {
    // Halfway along an edge is taken in Lab, not in RGB: the midpoint of black and pure red is
    // found by averaging their Lab coordinates independently of the palette code.
    std::vector<Color> redOnly(16, kBlack);
    redOnly[1] = Color::fromRed8(255, 0, 0);
    std::vector<Color> palette = Color::generateBase16LabPalette(redOnly, kBlack, kBlack, false);
    Color::LabColor black = Color::LabColor::fromColor(kBlack);
    Color::LabColor red = Color::LabColor::fromColor(redOnly[1]);
    for (int r = 1; r < 5; ++r) {
        SCOPED_TRACE(r);
        double t = r / 5.0;
        Color::LabColor expected{black.l + t * (red.l - black.l), black.a + t * (red.a - black.a),
                                 black.b + t * (red.b - black.b)};
        EXPECT_EQ(palette[cubeIndex(r, 0, 0)], expected.toColor());
    }
}

TEST_F(LabPaletteTest, LightBackgroundFlipsUnlessHarmonious) {
    std::vector<Color> flipped = Color::generateBase16LabPalette(base, kWhite, kBlack, false);
    EXPECT_EQ(flipped[16], kBlack);
    EXPECT_EQ(flipped[231], kWhite);
    EXPECT_EQ(flipped[232], grey(0x0E0E));

    std::vector<Color> harmonious = Color::generateBase16LabPalette(base, kWhite, kBlack, true);
    EXPECT_EQ(harmonious[16], kWhite);
    EXPECT_EQ(harmonious[231], kBlack);
    EXPECT_EQ(harmonious[232], grey(0xF3F3));

    // With a dark background both variants agree.
    EXPECT_EQ(Color::generateBase16LabPalette(base, kBlack, kWhite, true),
              Color::generateBase16LabPalette(base, kBlack, kWhite, false));
}

TEST_F(LabPaletteTest, FewerThanEightBaseColoursFallBackToXterm) {
    std::vector<Color> seven(base.begin(), base.begin() + 7);
    EXPECT_EQ(Color::generateBase16LabPalette(seven, kBlack, kWhite, false),
              Color::generateXtermPalette(seven));

    // Eight are enough, and every base colour is kept ahead of the generated ones.
    std::vector<Color> eight(base.begin(), base.begin() + 8);
    std::vector<Color> palette = Color::generateBase16LabPalette(eight, kBlack, kWhite, false);
    ASSERT_EQ(palette.size(), 248u);
    EXPECT_TRUE(std::equal(eight.begin(), eight.end(), palette.begin()));
    EXPECT_EQ(palette[8], kBlack);
    EXPECT_NE(palette, Color::generateXtermPalette(eight));
}

} // namespace
} // namespace pallux
