/*
 * Pins down attribute equality and hashing, the exact SGR text for a table of attributes, and the
 * conversions from raw style numbers. The SGR cases compare whole strings, so the order of
 * parameters is checked as well as their presence.
 */
#include "engine/screen/Attribute.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace pallux {
namespace {

using C = Attribute::Color;

TEST(AttributeTest, EqualityDistinguishesEveryField) {
    // An underline colour set to the default is still a set optional, so it must differ from an
    // attribute that has none.
    Attribute defaultUnderlineColor;
    defaultUnderlineColor.underlineColor = C::defaultColor();
    EXPECT_NE(Attribute::empty(), Attribute());
    EXPECT_EQ(Attribute::empty().bg, C::defaultInvertedColor());
    EXPECT_NE(defaultUnderlineColor, Attribute());
    // The payload bytes are identical here; only the tag tells the two colours apart.
    EXPECT_NE(C::ansi256(1), C::trueColor(1, 0, 0));
    EXPECT_NE(C::defaultColor(), C::defaultInvertedColor());

    // Four values go in and the two plain attributes collapse into one, which needs equal
    // attributes to hash alike.
    std::unordered_set<Attribute> set{Attribute(), Attribute::empty(), defaultUnderlineColor, Attribute()};
    EXPECT_EQ(set.size(), 3u);
}

TEST(AttributeTest, SgrParametersRebuildTheAttribute) {
    // The two trailing defaults match those of a new attribute, so a case names only what it
    // changes.
    auto make = [](C fg, C bg, CharacterStyle style, UnderlineStyle underline = UnderlineStyle::none,
                   std::optional<C> underlineColor = std::nullopt) {
        Attribute a;
        a.fg = fg;
        a.bg = bg;
        a.style = style;
        a.underlineStyle = underline;
        a.underlineColor = underlineColor;
        return a;
    };
    const C d = C::defaultColor();
    const CharacterStyle none = CharacterStyle::none;
    struct Case {
        Attribute attribute;
        const char* parameters;
    };
    // The second entry is used again by index for sgrSequence below, so new cases belong after it.
    const Case cases[] = {
        {Attribute(), "0"},
        {make(C::ansi256(1), C::trueColor(0, 0, 255), CharacterStyle::bold), "0;1;31;48;2;0;0;255"},
        {make(d, d, none, UnderlineStyle::curly), "0;4:3"},
        {make(d, d, CharacterStyle::underline, UnderlineStyle::single), "0;4"},
        {make(d, d, CharacterStyle::underline), "0;4"},
        {make(d, d, none, UnderlineStyle::double_), "0;4:2"},
        {make(d, d, none, UnderlineStyle::dotted), "0;4:4"},
        {make(d, d, none, UnderlineStyle::dashed), "0;4:5"},
        {make(d, C::ansi256(12), none), "0;104"},
        {make(C::ansi256(196), d, none), "0;38;5;196"},
        {make(C::ansi256(7), C::ansi256(8), none), "0;37;100"},
        {make(C::trueColor(1, 2, 3), C::defaultInvertedColor(), none), "0;38;2;1;2;3"},
        {make(d, d, none, UnderlineStyle::none, C::ansi256(3)), "0;58;5;3"},
        {make(d, d, none, UnderlineStyle::none, C::trueColor(9, 8, 7)), "0;58;2;9;8;7"},
        {make(d, d, none, UnderlineStyle::none, C::defaultInvertedColor()), "0;59"},
        {make(d, d,
              CharacterStyle::bold | CharacterStyle::dim | CharacterStyle::italic | CharacterStyle::blink |
                  CharacterStyle::inverse | CharacterStyle::invisible | CharacterStyle::crossedOut),
         "0;1;2;3;5;7;8;9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.attribute.sgrParameters(), c.parameters);
    EXPECT_EQ(cases[1].attribute.sgrSequence(), "\x1b[0;1;31;48;2;0;0;255m");
    // Codes 15 and 16 sit on either side of the switch to the long form: 30 + 60 + 7 = 97, then
    // 48;5;16.
    EXPECT_EQ(Attribute::sgrColorParameters(C::ansi256(15), 30), "97");
    EXPECT_EQ(Attribute::sgrColorParameters(C::ansi256(16), 40), "48;5;16");
    EXPECT_EQ(Attribute::sgrColorParameters(C::defaultColor(), 30), std::nullopt);
}

TEST(AttributeTest, RawStyleConversions) {
    // 0x41 is 64 + 1, the italic and bold bits.
    EXPECT_EQ(characterStyleFromAttribute(0x41 << 18), CharacterStyle::bold | CharacterStyle::italic);
    // Bits 18-27 and the sign bit are set, but the mask keeps only bits 18-25, leaving 0xFF.
    EXPECT_EQ(characterStyleFromAttribute(int32_t(0x80000000u) | (0x3FF << 18)),
              static_cast<CharacterStyle>(0xFF));
    // 5 is the last valid style, so 6 must be refused rather than cast.
    EXPECT_EQ(underlineStyleFromRawValue(5), UnderlineStyle::dashed);
    EXPECT_EQ(underlineStyleFromRawValue(6), std::nullopt);
    EXPECT_TRUE(contains(CharacterStyle::bold | CharacterStyle::dim, CharacterStyle::dim));
    // Holding one of the two requested bits is not enough; contains wants both.
    EXPECT_FALSE(contains(CharacterStyle::bold, CharacterStyle::bold | CharacterStyle::dim));
}

} // namespace
} // namespace pallux
