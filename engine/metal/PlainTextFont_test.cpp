/*
 * Checks the plain-text verdict against two installed monospace fonts, one that passes and one
 * that is turned down, and then the one-to-one comparison by itself. The fonts are read from fixed
 * system paths, so a machine without them fails at the assertions.
 */
#include "engine/metal/PlainTextFont.h"

#include <gtest/gtest.h>

namespace pallux {
namespace {

const QString plainNotoMono = "/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf";
const QString plainDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

TEST(PlainTextFont, MonospaceFontWithoutShapingTablesIsPlain) {
    auto font = platform::TextFont::fromFile(plainNotoMono, 14);
    ASSERT_TRUE(font) << "fonts-noto-mono is missing";
    const auto plain = PlainTextFont::analyze(font);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->shapedFont()->isSameFont(*font));
    EXPECT_EQ(plain->glyphs()['A' - 0x20], font->glyphIndex(U'A'));
    EXPECT_EQ(plain->glyphs()[0], font->glyphIndex(U' '));
    // The last entry: '~' is 0x7E, and 0x7E - 0x20 = 94.
    EXPECT_EQ(plain->glyphs()[94], font->glyphIndex(U'~'));
}

TEST(PlainTextFont, FontsThatShapeAsciiAreNotPlain) {
    // DejaVu Sans Mono carries a positioning table.
    auto dejaVu = platform::TextFont::fromFile(plainDejaVuMono, 14);
    ASSERT_TRUE(dejaVu);
    // Confirms the reason for the refusal expected next, so that a font release without this table
    // is noticed here.
    EXPECT_FALSE(dejaVu->rawFont().fontTable("GPOS").isEmpty());
    EXPECT_FALSE(PlainTextFont::analyze(dejaVu));
    EXPECT_FALSE(PlainTextFont::analyze(nullptr));
}

TEST(PlainTextFont, ShapingMustGiveTheExpectedGlyphsOneToOne) {
    auto font = platform::TextFont::fromFile(plainNotoMono, 14);
    ASSERT_TRUE(font);
    const std::vector<uint32_t> ab = {font->glyphIndex(U'a'), font->glyphIndex(U'b')};
    EXPECT_TRUE(PlainTextFont::shapesOneToOne(u"ab", font, ab));
    // Two glyphs for two expected, so the count matches and the glyph comparison has to refuse it.
    EXPECT_FALSE(PlainTextFont::shapesOneToOne(u"ba", font, ab));
    // Here the count alone decides: three glyphs against two.
    EXPECT_FALSE(PlainTextFont::shapesOneToOne(u"abc", font, ab));
    // A character with a combining mark shapes into glyphs that do not map one to one.
    EXPECT_FALSE(PlainTextFont::shapesOneToOne(u"a\u0301", font, {font->glyphIndex(U'a'), font->glyphIndex(U'b')}));
}

} // namespace
} // namespace pallux
