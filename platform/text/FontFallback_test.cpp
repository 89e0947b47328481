#include "platform/text/FontFallback.h"

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "tests/support/DejaVuFonts.h"

namespace platform {
namespace {

const QString droidFallback = QStringLiteral("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf");

class FontFallbackTest : public ::testing::Test {
protected:
    TextFontRef mono = TextFont::fromFile(test_support::sansMono, 16);
    // Only DejaVu Sans stands in, so the choice is the same on every machine.
    std::shared_ptr<const FontFallbackList> sansOnly = FontFallbackList::fromFiles({test_support::sans});
};

TEST_F(FontFallbackTest, AMissingCharacterIsFoundInTheListAtTheSameSize) {
    ASSERT_FALSE(mono->hasGlyph(U'\U0001F600'));
    const TextFontRef found = sansOnly->fontFor(U'\U0001F600', *mono);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->filePath(), test_support::sans);
    EXPECT_DOUBLE_EQ(found->pixelSize(), 16);
    // Answers are kept: the same font object comes back.
    EXPECT_EQ(sansOnly->fontFor(U'\U0001F600', *mono), found);
    EXPECT_DOUBLE_EQ(sansOnly->fontFor(U'\U0001F600', *mono->withPixelSize(20))->pixelSize(), 20);

    EXPECT_FALSE(sansOnly->fontFor(U'\U0010FFFD', *mono));
    EXPECT_FALSE(FontFallbackList::fromFiles({})->fontFor(U'\U0001F600', *mono));
    EXPECT_FALSE(
        FontFallbackList::fromFiles({test_support::dejaVuFolder + "missing.ttf"})->fontFor(U'\U0001F600', *mono));
    EXPECT_NE(sansOnly->identity(), FontFallbackList::fromFiles({test_support::sans})->identity());
}

TEST_F(FontFallbackTest, TextIsSplitWhereTheFontLacksACluster) {
    const std::u16string text = u"a\U0001F600\U0001F600b\u0431c";
    const std::vector<FontPiece> pieces = splitByFontCoverage(text, mono, sansOnly.get());
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], (FontPiece{mono, 0, 1, false}));
    // The two emoji share one piece; Cyrillic, which the monospaced font has, goes back to it.
    EXPECT_EQ(pieces[1].font->filePath(), test_support::sans);
    EXPECT_EQ(pieces[1].start, 1u);
    EXPECT_EQ(pieces[1].length, 4u);
    EXPECT_TRUE(pieces[1].isFallback);
    EXPECT_EQ(pieces[2], (FontPiece{mono, 5, 3, false}));

    const std::vector<ShapedRun> runs = shapeWithFallback(text, mono, sansOnly.get());
    ASSERT_EQ(runs.size(), 3u);
    ASSERT_EQ(runs[1].glyphs.size(), 2u);
    EXPECT_TRUE(runs[1].isFallback);
    EXPECT_EQ(runs[1].glyphs[0].cluster, 1u);
    EXPECT_EQ(runs[1].glyphs[1].cluster, 3u);
    EXPECT_NE(runs[1].glyphs[0].glyph, 0u);
    EXPECT_EQ(runs[2].glyphs.front().cluster, 5u);
}

TEST_F(FontFallbackTest, ClustersKeepTheirMarksAndSelectors) {
    // A variation selector the font lacks does not send a covered character to another font.
    EXPECT_EQ(splitByFontCoverage(u"\u2764\uFE0Fx", mono, sansOnly.get()),
              (std::vector<FontPiece>{{mono, 0, 3, false}}));
    // The selector after a substituted character goes with it.
    const auto emoji = splitByFontCoverage(u"\U0001F600\uFE0Fx", mono, sansOnly.get());
    ASSERT_EQ(emoji.size(), 2u);
    EXPECT_EQ(emoji[0].length, 3u);
    EXPECT_EQ(emoji[1], (FontPiece{mono, 3, 1, false}));
    // A base and its combining mark stay in one font.
    EXPECT_EQ(splitByFontCoverage(u"e\u0301", mono, sansOnly.get()),
              (std::vector<FontPiece>{{mono, 0, 2, false}}));
}

TEST_F(FontFallbackTest, ACharacterNoFontHasStaysInTheFontAsItsMissingGlyph) {
    const std::u16string text = u"a\U0010FFFDb";
    EXPECT_EQ(splitByFontCoverage(text, mono, sansOnly.get()), (std::vector<FontPiece>{{mono, 0, 4, false}}));
    const std::vector<ShapedRun> runs = shapeWithFallback(text, mono, sansOnly.get());
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].glyphs.size(), 3u);
    EXPECT_EQ(runs[0].glyphs[1].glyph, 0u);
    EXPECT_EQ(runs[0].glyphs[2].cluster, 3u);

    // Without a list nothing is substituted; empty text has no pieces.
    EXPECT_EQ(splitByFontCoverage(u"a\U0001F600", mono, nullptr),
              (std::vector<FontPiece>{{mono, 0, 3, false}}));
    EXPECT_TRUE(splitByFontCoverage(u"", mono, sansOnly.get()).empty());
    // A lone surrogate is a character of its own and does not break the split.
    const std::u16string broken = std::u16string(1, char16_t(0xD83D)) + u"a\U0001F600";
    const std::vector<FontPiece> brokenPieces = splitByFontCoverage(broken, mono, sansOnly.get());
    ASSERT_FALSE(brokenPieces.empty());
    EXPECT_EQ(brokenPieces.back().start + brokenPieces.back().length, broken.size());
    EXPECT_TRUE(brokenPieces.back().isFallback);
}

TEST_F(FontFallbackTest, TheSystemListFindsAnInstalledFont) {
    const TextFontRef found = FontFallbackList::system()->fontFor(U'\U0001F600', *mono);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->hasGlyph(U'\U0001F600'));
    EXPECT_EQ(FontFallbackList::system(), FontFallbackList::system());
}

TEST_F(FontFallbackTest, APreparedListGivesTheSameAnswers) {
    const TextFontRef before = sansOnly->fontFor(U'\U0001F600', *mono);
    const auto prepared = FontFallbackList::fromFiles({test_support::sans});
    prepared->prepareFor(*mono);
    prepared->prepareFor(*mono);
    const TextFontRef after = prepared->fontFor(U'\U0001F600', *mono);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->filePath(), before->filePath());
    EXPECT_FALSE(prepared->fontFor(U'\U0010FFFD', *mono));
}

TEST_F(FontFallbackTest, FontsLoadedAheadForCommonScriptsAreTheOnesTheirCharactersGet) {
    const std::vector<QString> files{test_support::sans, droidFallback, test_support::colorEmoji};
    const auto ahead = FontFallbackList::fromFiles(files);
    const auto unprepared = FontFallbackList::fromFiles(files);
    ahead->prepareFor(*mono);
    ahead->waitUntilPrepared();
    // The fonts are loaded on this thread, which draws with them, as its queue runs.
    EXPECT_EQ(ahead->fontsLoaded(), 0u);
    MainQueue::shared().drain();
    const size_t loaded = ahead->fontsLoaded();
    EXPECT_GE(loaded, 2u);
    // Ideographs, kana, hangul, full-width forms and CJK punctuation, and an emoji's colour font:
    // each gets the font it gets without loading ahead, and nothing more is loaded for them.
    const char32_t scalars[] = {0x4E2D, 0x9F8D, 0x3042, 0x30A2, 0xAC00, 0xFF21, 0x3001, 0x3400, 0x1100};
    for (const double size : {16.0, 20.0}) {
        const TextFontRef like = mono->withPixelSize(size);
        if (size != 16) {
            ahead->prepareFor(*like);
            ahead->waitUntilPrepared();
            MainQueue::shared().drain();
        }
        const size_t before = ahead->fontsLoaded();
        for (const char32_t scalar : scalars) {
            const TextFontRef found = ahead->fontFor(scalar, *like);
            const TextFontRef expected = unprepared->fontFor(scalar, *like);
            ASSERT_TRUE(found && expected) << std::hex << uint32_t(scalar);
            EXPECT_EQ(found->filePath(), expected->filePath()) << std::hex << uint32_t(scalar);
            EXPECT_DOUBLE_EQ(found->pixelSize(), size);
        }
        const TextFontRef color = ahead->colorFontFor(U'\U0001F600', *like);
        ASSERT_TRUE(color);
        EXPECT_EQ(color->filePath(), test_support::colorEmoji);
        EXPECT_EQ(ahead->fontsLoaded(), before) << "at " << size;
    }
    // Another size has fonts of its own loaded ahead; the same family and size again, none.
    EXPECT_GT(ahead->fontsLoaded(), loaded);
    const size_t all = ahead->fontsLoaded();
    ahead->prepareFor(*mono);
    ahead->waitUntilPrepared();
    MainQueue::shared().drain();
    EXPECT_EQ(ahead->fontsLoaded(), all);

    // Blocks left to the main queue by a list that is gone by the time they run do nothing.
    FontFallbackList::fromFiles(files)->prepareFor(*mono->withPixelSize(12));
    MainQueue::shared().drain();
}

} // namespace
} // namespace platform
