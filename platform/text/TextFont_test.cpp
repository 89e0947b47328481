#include "platform/text/TextFont.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <QFile>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>

#include "platform/text/TextFontFaces.h"
#include "platform/text/TextShaping.h"
#include "tests/support/DejaVuFonts.h"

namespace platform {
namespace {

using namespace platform::test_support;

// A big-endian 16-bit field of one table, read straight from the font file so the expectations do
// not come from the code under test.
int tableField(const QString& path, const char* tag, int offset, bool isSigned) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray d = file.readAll();
    auto u16 = [&](qsizetype at) { return (uint8_t(d[at]) << 8) | uint8_t(d[at + 1]); };
    auto u32 = [&](qsizetype at) { return (uint32_t(u16(at)) << 16) | uint32_t(u16(at + 2)); };
    const int tables = u16(4);
    for (int i = 0; i < tables; ++i) {
        const qsizetype record = 12 + 16 * i;
        if (d.mid(record, 4) != QByteArray(tag)) continue;
        const int value = u16(qsizetype(u32(record + 8)) + offset);
        return isSigned ? int(int16_t(value)) : value;
    }
    ADD_FAILURE() << "no table " << tag;
    return 0;
}

TEST(TextFontTest, MetricsComeFromTheFontsTablesScaledToThePixelSize) {
    const TextFontRef font = TextFont::fromFile(sansMono, 16);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->familyName(), "DejaVu Sans Mono");
    const double upem = tableField(sansMono, "head", 18, false);
    const double scale = 16 / upem;
    const TextFontMetrics& m = font->metrics();
    EXPECT_DOUBLE_EQ(m.ascent, tableField(sansMono, "hhea", 4, true) * scale);
    EXPECT_DOUBLE_EQ(m.descent, -tableField(sansMono, "hhea", 6, true) * scale);
    EXPECT_GT(m.descent, 0);
    EXPECT_DOUBLE_EQ(m.leading, tableField(sansMono, "hhea", 8, true) * scale);
    // The underline keeps the font's sign: below the baseline is negative.
    EXPECT_DOUBLE_EQ(m.underlinePosition, tableField(sansMono, "post", 8, true) * scale);
    EXPECT_LT(m.underlinePosition, 0);
    EXPECT_DOUBLE_EQ(m.underlineThickness, tableField(sansMono, "post", 10, true) * scale);
    // The file has no cap or x height fields; they come from the outlines of "H" and "x".
    EXPECT_NEAR(m.capHeight, -font->inkBounds(font->glyphIndex(U'H')).top(), 1e-9);
    EXPECT_NEAR(m.xHeight, -font->inkBounds(font->glyphIndex(U'x')).top(), 1e-9);
    EXPECT_GT(m.capHeight, m.xHeight);

    // Every glyph of a monospaced font has the advance of the cell character.
    const double cell = font->characterAdvance(U'W');
    EXPECT_GT(cell, 0);
    EXPECT_DOUBLE_EQ(font->characterAdvance(U'i'), cell);
    EXPECT_EQ(font->characterAdvance(U'\U0001F600'), 0);

    const TextFontRef twice = font->withPixelSize(32);
    ASSERT_TRUE(twice);
    EXPECT_DOUBLE_EQ(twice->metrics().ascent, 2 * m.ascent);
    EXPECT_DOUBLE_EQ(twice->characterAdvance(U'W'), 2 * cell);
    EXPECT_DOUBLE_EQ(twice->rawFont().pixelSize(), 32);
}

TEST(TextFontTest, GlyphLookupAndInkFollowTheOutlines) {
    const TextFontRef mono = TextFont::fromFile(sansMono, 16);
    const TextFontRef sans = TextFont::fromFile(test_support::sans, 16);
    ASSERT_TRUE(mono && sans);
    EXPECT_TRUE(mono->hasGlyph(U'A'));
    EXPECT_TRUE(mono->hasGlyph(U'\u2500'));
    EXPECT_FALSE(mono->hasGlyph(U'\U0001F600'));
    EXPECT_TRUE(sans->hasGlyph(U'\U0001F600'));
    EXPECT_FALSE(sans->hasGlyph(U'\U0010FFFD'));
    // The glyph the tables give agrees with the one Qt's raw font finds.
    EXPECT_EQ(mono->glyphIndex(U'A'), mono->rawFont().glyphIndexesForString("A").value(0));

    // y grows downward: "x" sits on the baseline, "_" hangs below it, a space has no ink.
    const QRectF x = mono->inkBounds(mono->glyphIndex(U'x'));
    EXPECT_LT(x.top(), -5);
    EXPECT_NEAR(x.bottom(), 0, 0.05);
    EXPECT_GT(mono->inkBounds(mono->glyphIndex(U'_')).bottom(), 1);
    EXPECT_TRUE(mono->inkBounds(mono->glyphIndex(U' ')).isEmpty());
}

// The box of pixels with any ink, in image coordinates.
QRect inkedPixels(const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) box |= QRect(x, y, 1, 1);
    return box;
}

TEST(TextFontTest, TheRawFontDrawsWhereTheMetricsSay) {
    // Qt's rasterizer and the table metrics must agree, or fitted and placed glyphs would drift.
    const TextFontRef sans = TextFont::fromFile(test_support::sans, 32);
    for (char32_t scalar : {U'x', U'H', U'\U0001F600'}) {
        SCOPED_TRACE(uint32_t(scalar));
        const ShapedRun run = shapeRun(sans, std::u16string(QString::fromUcs4(&scalar, 1).toStdU16String()),
                                       0, scalar > 0xFFFF ? 2 : 1);
        ASSERT_EQ(run.glyphs.size(), 1u);
        QImage image(80, 80, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            QGlyphRun glyphs;
            glyphs.setRawFont(sans->rawFont());
            glyphs.setGlyphIndexes({run.glyphs[0].glyph});
            glyphs.setPositions({QPointF(20 + run.glyphs[0].x, 50 + run.glyphs[0].y)});
            painter.setPen(Qt::black);
            painter.drawGlyphRun(QPointF(0, 0), glyphs);
        }
        const QRectF ink = sans->inkBounds(run.glyphs[0].glyph).translated(20, 50);
        const QRect drawn = inkedPixels(image);
        EXPECT_NEAR(drawn.left(), ink.left(), 1.0);
        EXPECT_NEAR(drawn.right() + 1, ink.right(), 1.0);
        EXPECT_NEAR(drawn.top(), ink.top(), 1.0);
        EXPECT_NEAR(drawn.bottom() + 1, ink.bottom(), 1.0);
    }
}

TEST(TextFontTest, FontsAreEqualBySourceAndSize) {
    const TextFontRef a = TextFont::fromFile(sansMono, 13);
    const TextFontRef b = TextFont::fromFile(sansMono, 13);
    const TextFontRef bigger = a->withPixelSize(14);
    const TextFontRef bold = TextFont::fromFile(sansMonoBold, 13);
    EXPECT_TRUE(a->isSameFont(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isSameFont(*bigger));
    EXPECT_FALSE(a->isSameFont(*bold));
    EXPECT_TRUE(bigger->withPixelSize(13)->isSameFont(*a));

    EXPECT_FALSE(TextFont::fromFile(dejaVuFolder + "no-such-font.ttf", 13));
    EXPECT_FALSE(TextFont::fromFile(sansMono, 0));
}

TEST(TextFontTest, FacesOfAFamilyComeFromFontconfig) {
    const TextFontFaces faces = TextFontFaces::forFont(TextFont::fromFile(sansMono, 15));
    ASSERT_TRUE(faces.normal && faces.bold && faces.italic && faces.boldItalic);
    EXPECT_EQ(faces.bold->filePath(), sansMonoBold);
    EXPECT_EQ(faces.italic->filePath(), sansMonoOblique);
    EXPECT_EQ(faces.boldItalic->filePath(), sansMonoBoldOblique);
    EXPECT_DOUBLE_EQ(faces.boldItalic->pixelSize(), 15);

    const TextFontFaces byName = TextFontFaces::forFamily("DejaVu Sans Mono", 12);
    ASSERT_TRUE(byName.normal);
    EXPECT_EQ(byName.normal->filePath(), sansMono);
    // fontconfig answers every query with some font; one of another family is not taken.
    EXPECT_FALSE(TextFontFaces::forFamily("No Such Family Anywhere", 12).normal);

    // A face that is missing falls back to the nearest one there is.
    const TextFontFaces partial = TextFontFaces::fromFiles(sansMono, sansMonoBold, "", "", 12);
    EXPECT_EQ(partial.italic, partial.normal);
    EXPECT_EQ(partial.boldItalic, partial.bold);
}

TEST(TextShapingTest, GlyphsCarryTheUtf16IndexOfTheirCluster) {
    const TextFontRef mono = TextFont::fromFile(sansMono, 16);
    const double cell = mono->characterAdvance(U'W');

    const ShapedRun plain = shapeRun(mono, u"ab c", 0, 4);
    ASSERT_EQ(plain.glyphs.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(plain.glyphs[i].cluster, i);
        EXPECT_DOUBLE_EQ(plain.glyphs[i].x, cell * double(i));
        EXPECT_DOUBLE_EQ(plain.glyphs[i].y, 0);
        EXPECT_DOUBLE_EQ(plain.glyphs[i].advance, cell);
    }
    EXPECT_EQ(plain.glyphs[0].glyph, mono->glyphIndex(U'a'));

    // A combining mark belongs to its base's cluster, however the shaper draws it.
    const ShapedRun accent = shapeRun(mono, u"xe\u0301y", 1, 2);
    ASSERT_FALSE(accent.glyphs.empty());
    for (const ShapedGlyph& g : accent.glyphs)
        EXPECT_EQ(g.cluster, 1u);

    // A character outside the basic plane is two units: the next cluster starts two further on.
    const TextFontRef sans = TextFont::fromFile(test_support::sans, 16);
    const ShapedRun wide = shapeRun(sans, u"x\U0001F600y", 0, 4);
    ASSERT_EQ(wide.glyphs.size(), 3u);
    EXPECT_EQ(wide.glyphs[1].cluster, 1u);
    EXPECT_EQ(wide.glyphs[2].cluster, 3u);
    EXPECT_EQ(wide.glyphs[1].glyph, sans->glyphIndex(U'\U0001F600'));

    // A character the font lacks shapes to the missing glyph and keeps its place.
    const ShapedRun missing = shapeRun(mono, u"a\u4E2Db", 0, 3);
    ASSERT_EQ(missing.glyphs.size(), 3u);
    EXPECT_EQ(missing.glyphs[1].glyph, 0u);
    EXPECT_EQ(missing.glyphs[2].cluster, 2u);

    // Right-to-left text is laid out left to right, in the order it is given.
    const ShapedRun hebrew = shapeRun(sans, u"\u05D0\u05D1", 0, 2);
    ASSERT_EQ(hebrew.glyphs.size(), 2u);
    EXPECT_EQ(hebrew.glyphs[0].cluster, 0u);
    EXPECT_LT(hebrew.glyphs[0].x, hebrew.glyphs[1].x);

    EXPECT_TRUE(shapeRun(mono, u"abc", 3, 5).glyphs.empty());
}

TEST(TextFontTest, ColourBitmapGlyphsComeAsImagesOfTheirStoredBitmaps) {
    const TextFontRef outlines = TextFont::fromFile(sans, 14);
    const TextFontRef emoji = TextFont::fromFile(colorEmoji, 14);
    ASSERT_TRUE(outlines && emoji) << "fonts-dejavu-core and fonts-noto-color-emoji";
    EXPECT_FALSE(outlines->isColorBitmap());
    EXPECT_TRUE(outlines->colorGlyphImage(outlines->glyphIndex(U'a')).image.isNull());
    ASSERT_TRUE(emoji->isColorBitmap());

    const uint32_t smiley = emoji->glyphIndex(U'\U0001F600');
    const ColorGlyphImage small = emoji->colorGlyphImage(smiley);
    ASSERT_FALSE(small.image.isNull());
    // The stored bitmap scaled down to two pixels for each pixel the glyph covers, in colour.
    EXPECT_NEAR(small.image.width(), 2 * small.rect.width(), 1);
    EXPECT_NEAR(small.image.height(), 2 * small.rect.height(), 1);
    int coloured = 0;
    int64_t red = 0, green = 0, blue = 0;
    for (int y = 0; y < small.image.height(); ++y)
        for (int x = 0; x < small.image.width(); ++x) {
            const QRgb c = small.image.pixel(x, y);
            coloured += std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}) > 80;
            red += qRed(c);
            green += qGreen(c);
            blue += qBlue(c);
        }
    EXPECT_GT(coloured, small.image.width() * small.image.height() / 4);
    // A yellow face: the channels in their places.
    EXPECT_GT(red, 2 * blue);
    EXPECT_GT(green, 2 * blue);
    // Where the font's tables put the bitmap, inside its box.
    const QRectF box = emoji->inkBounds(smiley);
    EXPECT_TRUE(box.adjusted(-0.5, -0.5, 0.5, 0.5).contains(small.rect)) << box.x() << " " << small.rect.x();
    EXPECT_GT(small.rect.width(), 0.8 * box.width());
    // A picture about the size of the font's em, above the baseline, in the same place at twice
    // the size from an image of twice the pixels.
    EXPECT_GT(small.rect.height(), 10);
    EXPECT_LT(small.rect.height(), 18);
    EXPECT_LT(small.rect.top(), 0);
    const ColorGlyphImage large = emoji->withPixelSize(28)->colorGlyphImage(smiley);
    EXPECT_NEAR(large.image.width(), 2 * small.image.width(), 2);
    EXPECT_NEAR(large.rect.width(), 2 * small.rect.width(), 1e-6);
    EXPECT_NEAR(large.rect.top(), 2 * small.rect.top(), 1e-6);
}

} // namespace
} // namespace platform

namespace platform {
namespace {

// Colour glyphs of the emoji font that have pictures, from the first glyphs on.
std::vector<uint32_t> pictureGlyphs(const TextFont& font, size_t count) {
    std::vector<uint32_t> glyphs;
    for (char32_t scalar = U'\U0001F300'; glyphs.size() < count && scalar < U'\U0001F650'; ++scalar)
        if (const uint32_t glyph = font.glyphIndex(scalar)) glyphs.push_back(glyph);
    return glyphs;
}

TEST(TextFontTest, AColourGlyphAskedForByManyThreadsAtOnceIsMadeOnce) {
    const TextFontRef emoji = TextFont::fromFile(colorEmoji, 14);
    ASSERT_TRUE(emoji) << "fonts-noto-color-emoji";
    const std::vector<uint32_t> glyphs = pictureGlyphs(*emoji, 24);
    ASSERT_EQ(glyphs.size(), 24u);
    constexpr int threads = 8;
    std::vector<std::vector<qint64>> seen(threads);
    std::atomic<int> ready{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < threads; ++t)
        askers.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threads)
                std::this_thread::yield();
            // Every thread asks for the same glyphs, half of them in the other order.
            for (size_t k = 0; k < glyphs.size(); ++k) {
                const uint32_t glyph = t % 2 ? glyphs[glyphs.size() - 1 - k] : glyphs[k];
                seen[size_t(t)].push_back(emoji->colorGlyphImage(glyph).image.cacheKey());
            }
            if (t % 2) std::reverse(seen[size_t(t)].begin(), seen[size_t(t)].end());
        });
    for (std::thread& asker : askers)
        asker.join();
    EXPECT_EQ(emoji->colorGlyphImagesMade(), glyphs.size());
    // One image for each glyph, the same one for every thread.
    for (int t = 1; t < threads; ++t)
        EXPECT_EQ(seen[size_t(t)], seen[0]) << t;
}

TEST(TextFontTest, ColourGlyphsMadeAFewAtOnceAreTheImagesMadeOneByOne) {
    const TextFontRef together = TextFont::fromFile(colorEmoji, 15);
    const TextFontRef alone = TextFont::fromFile(colorEmoji, 15);
    ASSERT_TRUE(together && alone);
    const std::vector<uint32_t> glyphs = pictureGlyphs(*together, 40);
    std::vector<TextFont::ColorGlyphRequest> requests;
    for (const uint32_t glyph : glyphs)
        requests.push_back({together.get(), glyph});
    // A glyph asked for twice is made once.
    requests.push_back({together.get(), glyphs.front()});
    requests.push_back({alone.get(), glyphs.back()});
    TextFont::makeColorGlyphImages(requests);
    EXPECT_EQ(together->colorGlyphImagesMade(), glyphs.size());
    EXPECT_EQ(alone->colorGlyphImagesMade(), 1u);
    EXPECT_TRUE(alone->needsColorGlyphImage(glyphs.front()));
    for (const uint32_t glyph : glyphs) {
        EXPECT_FALSE(together->needsColorGlyphImage(glyph));
        const ColorGlyphImage made = together->colorGlyphImage(glyph);
        const ColorGlyphImage own = alone->colorGlyphImage(glyph);
        ASSERT_FALSE(made.image.isNull()) << glyph;
        EXPECT_EQ(made.image, own.image) << glyph;
        EXPECT_EQ(made.rect, own.rect) << glyph;
    }
    // Asking again makes nothing; a glyph of outlines never needs an image.
    TextFont::makeColorGlyphImages(requests);
    EXPECT_EQ(together->colorGlyphImagesMade(), glyphs.size());
    const TextFontRef outlines = TextFont::fromFile(sans, 15);
    EXPECT_FALSE(outlines->needsColorGlyphImage(outlines->glyphIndex(U'a')));
}

TEST(TextFontTest, ColourGlyphImagesMadeAFewAtOnceStayWithinTheFacesBound) {
    // At this size each picture is its stored bitmap, some tens of kilobytes: a few hundred of them
    // hold more than the bound.
    const TextFontRef emoji = TextFont::fromFile(colorEmoji, 100);
    ASSERT_TRUE(emoji);
    const std::vector<uint32_t> glyphs = pictureGlyphs(*emoji, 300);
    std::vector<TextFont::ColorGlyphRequest> requests;
    size_t bytes = 0;
    for (const uint32_t glyph : glyphs)
        requests.push_back({emoji.get(), glyph});
    TextFont::makeColorGlyphImages(requests);
    EXPECT_EQ(emoji->colorGlyphImagesMade(), glyphs.size());
    EXPECT_GT(emoji->colorGlyphImageBytes(), 0u);
    EXPECT_LE(emoji->colorGlyphImageBytes(), TextFont::colorGlyphImageByteLimit);
    // They were more than the bound together, so the face started again on the way.
    for (const uint32_t glyph : glyphs)
        bytes += size_t(emoji->colorGlyphImage(glyph).image.sizeInBytes());
    EXPECT_GT(bytes, TextFont::colorGlyphImageByteLimit);
    EXPECT_LE(emoji->colorGlyphImageBytes(), TextFont::colorGlyphImageByteLimit);
}

} // namespace
} // namespace platform
