/*
 * Checks the handle with real font files and with a fake handle of another class. Metrics,
 * coverage, equality, the four-face set and the fallback list are each tried, mostly with one case
 * that must match and one that must not.
 */
#include "engine/frame_qt/TextFontHandle.h"

#include <gtest/gtest.h>

#include "engine/frame/GlyphFallbackResolver.h"
#include "tests/support/DejaVuFonts.h"
#include "tests/support/FakeFontHandle.h"
#include "tests/support/FontconfigLeakSuppression.h"

namespace pallux {
namespace {

namespace fonts = platform::test_support;

TEST(TextFontHandleTest, AnswersWithTheTextFontsMetricsAndCoverage) {
    const platform::TextFontRef mono = platform::TextFont::fromFile(fonts::sansMono, 14);
    ASSERT_TRUE(mono);
    const FontReference handle = TextFontHandle::make(mono);
    const platform::TextFontMetrics& m = mono->metrics();
    EXPECT_DOUBLE_EQ(handle->pointSize(), 14);
    EXPECT_DOUBLE_EQ(handle->ascent(), m.ascent);
    EXPECT_DOUBLE_EQ(handle->descent(), m.descent);
    EXPECT_DOUBLE_EQ(handle->leading(), m.leading);
    EXPECT_DOUBLE_EQ(handle->underlinePosition(), m.underlinePosition);
    EXPECT_LT(handle->underlinePosition(), 0);
    EXPECT_DOUBLE_EQ(handle->underlineThickness(), m.underlineThickness);
    // The pair shows both outcomes with one font: it has the box-drawing line U+2500 and lacks the
    // emoji U+1F600.
    EXPECT_TRUE(GlyphFallbackResolver::fontHasGlyph(*handle, U'\u2500'));
    EXPECT_FALSE(GlyphFallbackResolver::fontHasGlyph(*handle, U'\U0001F600'));
    EXPECT_EQ(TextFontHandle::textFont(handle), mono);
    EXPECT_FALSE(TextFontHandle::make(nullptr));
}

TEST(TextFontHandleTest, EqualityFollowsTheFontNotTheHash) {
    const FontReference a = TextFontHandle::make(platform::TextFont::fromFile(fonts::sansMono, 13));
    const FontReference b = TextFontHandle::make(platform::TextFont::fromFile(fonts::sansMono, 13));
    const FontReference other = TextFontHandle::make(platform::TextFont::fromFile(fonts::sansMonoBold, 13));
    // The two handles come from separate make calls, so comparing handle addresses would fail
    // here.
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*other));
    // Another kind of handle is never equal, even with the same hash.
    const test_support::FakeFontHandle fake(a->hash());
    EXPECT_FALSE(a->isEqual(fake));
    EXPECT_FALSE(TextFontHandle::textFont(fake));
}

TEST(TextFontHandleTest, TheFacesMakeAFontSetThatKnowsItsMembers) {
    const FrameFontSet set = TextFontHandle::fontSet(
        platform::TextFontFaces::forFont(platform::TextFont::fromFile(fonts::sansMono, 13)));
    ASSERT_TRUE(set.normal() && set.bold() && set.italic() && set.boldItalic());
    // The arguments ask for bold and italic together, which must give the bold oblique file and
    // not one of the single-style faces.
    EXPECT_EQ(TextFontHandle::textFont(set.font(true, true))->filePath(), fonts::sansMonoBoldOblique);
    const FontReference bold = TextFontHandle::make(platform::TextFont::fromFile(fonts::sansMonoBold, 13));
    // This handle was made apart from the set, so membership has to follow isEqual-like font
    // comparison and not the address of the handle.
    EXPECT_TRUE(set.contains(*bold));
    const FontReference sans = TextFontHandle::make(platform::TextFont::fromFile(fonts::sans, 13));
    EXPECT_FALSE(set.contains(*sans));
}

TEST(TextFontHandleTest, FallbackFontsComeFromTheList) {
    const FontReference mono = TextFontHandle::make(platform::TextFont::fromFile(fonts::sansMono, 16));
    const auto sansOnly = platform::FontFallbackList::fromFiles({fonts::sans});
    // The mono handle supplies the size, 16, while the only file in the list supplies the face, so
    // the result is the sans font at 16.
    const FontReference found = TextFontHandle::fallbackFont(*sansOnly, U'\U0001F600', *mono);
    ASSERT_TRUE(found);
    EXPECT_EQ(TextFontHandle::textFont(found)->filePath(), fonts::sans);
    EXPECT_DOUBLE_EQ(found->pointSize(), 16);
    EXPECT_TRUE(found->hasGlyph(U'\U0001F600'));
    // U+10FFFD is a private-use character that the one listed font lacks, so the result is null.
    EXPECT_FALSE(TextFontHandle::fallbackFont(*sansOnly, U'\U0010FFFD', *mono));
    // The list does have this character; null comes from the foreign handle, which has no text
    // font to take a size from.
    EXPECT_FALSE(TextFontHandle::fallbackFont(*sansOnly, U'\U0001F600', test_support::FakeFontHandle(1)));
}

} // namespace
} // namespace pallux
