#include "engine/frame_qt/ColorGlyphPrefetch.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <set>
#include <string>

#include "engine/frame_qt/GlyphFitting.h"
#include "engine/frame_qt/TextFontHandle.h"
#include "platform/unicode/EmojiProperties.h"
#include "tests/support/DejaVuFonts.h"
#include "tests/support/PaintFixture.h"

namespace pallux {
namespace {

namespace fonts = platform::test_support;
using namespace test_support;

// Rows of emoji, clusters among them (selectors, joiners, keycaps, flags), with letters between.
std::string emojiScreen() {
    return "\U0001F600\U0001F680 ab \u2764\uFE0F\U0001F468\u200D\U0001F469\u200D\U0001F467 c\r\n"
           "1\uFE0F\u20E3\U0001F1EF\U0001F1F5 \U0001F34E\U0001F34C\U0001F352\u231A\r\n"
           "plain letters only\r\n"
           "\U0001F431\U0001F436\U0001F98A \u3297\uFE0F x \U0001F3C1";
}

// The emoji font the fixture's fallback list draws pictures with.
platform::TextFontRef emojiFontOf(PaintFixture& p) {
    const platform::TextFontRef normal = TextFontHandle::textFont(p.host.state.fonts.normal());
    return p.cache.fallbackList()->colorFontFor(U'\U0001F600', *normal);
}

void prefetchWholeScreen(PaintFixture& p) {
    p.cache.colorGlyphPrefetch().prefetch(p.snapshot, p.snapshot.yDisp(), p.snapshot.yDisp() + p.rows - 1,
                                          p.context(), p.host.state.fonts.normal(), p.builder, p.cache);
}

TEST(ColorGlyphPrefetch, TheFramesPicturesAreMadeBeforeItsRowsAndPaintTheSamePixels) {
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        // Each fixture has fonts of its own, so neither finds images the other made.
        PaintFixture ahead(24, 4, scale, {9, 17}, colorEmojiFallback());
        PaintFixture inRows(24, 4, scale, {9, 17}, colorEmojiFallback());
        inRows.cache.colorGlyphPrefetch().enabled = false;
        ahead.feed(emojiScreen());
        inRows.feed(emojiScreen());
        const platform::TextFontRef aheadEmoji = emojiFontOf(ahead);
        const platform::TextFontRef inRowsEmoji = emojiFontOf(inRows);
        ASSERT_TRUE(aheadEmoji && aheadEmoji->isColorBitmap() && inRowsEmoji) << "fonts-noto-color-emoji";
        ASSERT_NE(aheadEmoji.get(), inRowsEmoji.get());

        prefetchWholeScreen(ahead);
        const size_t madeAhead = aheadEmoji->colorGlyphImagesMade();
        const QImage prefetched = ahead.paint();
        // The rows found every picture ready: painting them made none.
        EXPECT_EQ(aheadEmoji->colorGlyphImagesMade(), madeAhead);

        const QImage painted = inRows.paint();
        EXPECT_EQ(inRowsEmoji->colorGlyphImagesMade(), madeAhead);
        EXPECT_GE(madeAhead, 14u);
        EXPECT_EQ(prefetched, painted);
        // Pictures in colour were drawn: the first two emoji's cells are colourful, which grey text
        // over the dark background never is.
        const QRect cells = cellPixels(ahead, 0, 0, 4);
        int colourful = 0;
        for (int y = cells.top(); y <= cells.bottom(); ++y)
            for (int x = cells.left(); x <= cells.right(); ++x) {
                const QRgb c = prefetched.pixel(x, y);
                colourful += std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}) > 80;
            }
        EXPECT_GT(colourful, cells.width() * cells.height() / 8);
    }
}

TEST(ColorGlyphPrefetch, ARowIsShapedAgainOnlyOnceItChangesAndOnlyWhenItMayHoldPictures) {
    PaintFixture p(24, 4, 1, {9, 17}, colorEmojiFallback());
    // Letters, accents (combining ones too), digits, box drawing, symbols and East Asian text are
    // never pictures: no row is shaped.
    p.feed("plain \u00E9te\u0301 42\r\n\u2500\u2502 lines \u2460\u2E80\r\n\u6F22\u5B57\u304B\u306A\uD55C\uAE00\u3001\r\nend");
    ColorGlyphPrefetch& prefetch = p.cache.colorGlyphPrefetch();
    prefetchWholeScreen(p);
    EXPECT_EQ(prefetch.rowsShaped(), 0u);

    // The caret waits in the second row, so that writing there changes no other row.
    p.feed("\x1b[H\x1b[2J\U0001F600 a\r\nb\r\n\U0001F34E\x1b[2;3H");
    prefetchWholeScreen(p);
    EXPECT_EQ(prefetch.rowsShaped(), 2u);
    const platform::TextFontRef emoji = emojiFontOf(p);
    const size_t made = emoji->colorGlyphImagesMade();
    EXPECT_EQ(made, 2u);
    // Unchanged rows are not looked at again.
    prefetchWholeScreen(p);
    EXPECT_EQ(prefetch.rowsShaped(), 2u);
    // A new picture in the second row: that row alone is shaped again and its picture made.
    p.feed("\U0001F680");
    prefetchWholeScreen(p);
    EXPECT_EQ(prefetch.rowsShaped(), 3u);
    EXPECT_EQ(emoji->colorGlyphImagesMade(), made + 1);
    EXPECT_FALSE(emoji->needsColorGlyphImage(emoji->glyphIndex(U'\U0001F680')));
}

// Characters DejaVu Sans has and DejaVu Sans Mono lacks, which a list of DejaVu Sans draws from it.
std::u32string fallbackCharacters(size_t count) {
    const platform::TextFontRef mono = platform::TextFont::fromFile(fonts::sansMono, 14);
    const platform::TextFontRef sans = platform::TextFont::fromFile(fonts::sans, 14);
    std::u32string found;
    for (char32_t c = 0x100; c < 0x3000 && found.size() < count; ++c)
        if (sans->hasGlyph(c) && !mono->hasGlyph(c) && !platform::Emoji::hasEmoji(c) && !QChar::isMark(c))
            found.push_back(c);
    return found;
}

TEST(ColorGlyphPrefetch, NewFallbackGlyphsAreRasterizedBeforeTheRowsOnceEachAndPaintTheSamePixels) {
    const std::u32string characters = fallbackCharacters(90);
    ASSERT_EQ(characters.size(), 90u);
    std::string screen;
    for (size_t i = 0; i < characters.size(); ++i) {
        screen += QString::fromUcs4(&characters[i], 1).toStdString();
        if (i % 30 == 29) screen += "\r\n";
    }
    const platform::TextFontRef sans = platform::TextFont::fromFile(fonts::sans, 14);
    std::set<uint32_t> glyphs;
    for (const char32_t c : characters)
        glyphs.insert(sans->glyphIndex(c));
    const size_t distinctGlyphs = glyphs.size();
    // A row of the view's own letters is not shaped ahead.
    screen += "only the view's own letters";
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        const auto fallback = [] { return platform::FontFallbackList::fromFiles({fonts::sans}); };
        PaintFixture ahead(32, 5, scale, {9, 17}, fallback());
        PaintFixture inRows(32, 5, scale, {9, 17}, fallback());
        inRows.cache.colorGlyphPrefetch().enabled = false;
        ahead.feed(screen);
        inRows.feed(screen);

        const ColorGlyphPrefetch::CoverageTarget target{scale, scale,
                                                        GlyphFitMetrics::of(ahead.context().fonts,
                                                                            ahead.context().cellDimension)};
        ahead.cache.colorGlyphPrefetch().prefetch(ahead.snapshot, ahead.snapshot.yDisp(),
                                                  ahead.snapshot.yDisp() + ahead.rows - 1, ahead.context(),
                                                  ahead.host.state.fonts.normal(), ahead.builder, ahead.cache,
                                                  &target);
        EXPECT_EQ(ahead.cache.colorGlyphPrefetch().rowsShaped(), 3u);
        const uint64_t madeAhead = ahead.cache.glyphCoverage().rasterized();
        EXPECT_GE(madeAhead, distinctGlyphs);
        const QImage prefetched = ahead.paint();
        // The rows found every fallback glyph ready; only the last row's letters were made there.
        const uint64_t madeInRows = ahead.cache.glyphCoverage().rasterized() - madeAhead;
        EXPECT_LE(madeInRows, 20u);

        const QImage painted = inRows.paint();
        EXPECT_EQ(prefetched, painted);
        // The same glyphs were made, none twice.
        EXPECT_EQ(inRows.cache.glyphCoverage().rasterized(), madeAhead + madeInRows);
        // Painted again, nothing is looked at or made again.
        ahead.paint();
        EXPECT_EQ(ahead.cache.colorGlyphPrefetch().rowsShaped(), 3u);
        EXPECT_EQ(ahead.cache.glyphCoverage().rasterized(), madeAhead + madeInRows);
    }
}

} // namespace
} // namespace pallux
