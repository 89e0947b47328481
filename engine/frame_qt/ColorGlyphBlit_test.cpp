#include "engine/frame_qt/ColorGlyphBlit.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/frame_qt/GlyphFitting.h"
#include "engine/frame_qt/TextFontHandle.h"
#include "tests/support/DejaVuFonts.h"
#include "tests/support/PaintFixture.h"

namespace pallux {
namespace {

namespace fonts = platform::test_support;
using namespace test_support;

// Emoji alone, in clusters (selectors, joiners, skin tones, flags) and between letters, on rows
// with and without backgrounds.
const std::string rowsOfEmoji = "\U0001F600\U0001F680 ab \u2764\uFE0F\U0001F468\u200D\U0001F469\u200D\U0001F467 c\r\n" +
                              CSI + "48;5;24m\U0001F44D\U0001F3FD\U0001F1EF\U0001F1F5 x\U0001F34E" + CSI + "K" + CSI +
                              "0m\r\n\U0001F431\U0001F436\U0001F98A \u3297\uFE0F x \U0001F3C1";

// The emoji font the fixture's fallback list draws pictures with.
platform::TextFontRef pictureFontOf(PaintFixture& p) {
    const platform::TextFontRef normal = TextFontHandle::textFont(p.host.state.fonts.normal());
    return p.cache.fallbackList()->colorFontFor(U'\U0001F600', *normal);
}

// The fixture's view painted over `under` within `dirty`: through the painter (a painter with a
// clip of its own never writes the image directly) or straight into the image's pixels.
QImage viewPaintedWay(PaintFixture& p, bool throughPainter, const FrameRect& dirty, QColor under) {
    QImage image(int(std::lround(p.host.bounds.width * p.scale())), int(std::lround(p.host.bounds.height * p.scale())),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(p.scale());
    image.fill(under);
    QPainter painter(&image);
    if (throughPainter) painter.setClipRect(QRectF(0, 0, p.host.bounds.width, p.host.bounds.height));
    TerminalContentPainter contents(p.host, p.builder, p.cache);
    contents.drawTerminalContents(painter, dirty, p.snapshot);
    return image;
}

// How many pixels of `area` are strongly coloured, which grey text over a dark background never is.
int stronglyColouredPixels(const QImage& image, const QRect& area) {
    int colourful = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            colourful += std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}) > 80;
        }
    return colourful;
}

TEST(ColorGlyphBlit, PicturesWrittenIntoTheImageAreThePixelsThePainterDraws) {
    struct Case {
        const char* name;
        double scale;
        FrameSize cell;
        bool oneRow;
        QColor under;
    };
    // Narrow cells shrink the pictures by a fit of their own and tall ones enlarge them; the
    // pictures of the middle row reach into the rows around it, where a dirty row cuts them off.
    const Case cases[] = {
        {"at 1", 1, {9, 17}, false, Qt::transparent},
        {"at 2", 2, {9, 17}, false, Qt::transparent},
        {"narrow cells at 1", 1, {6, 13}, false, QColor(50, 0, 0, 120)},
        {"narrow cells at 2", 2, {7, 15}, false, Qt::transparent},
        {"tall cells at 2", 2, {12, 30}, false, Qt::transparent},
        {"short rows, one dirty at 1", 1, {9, 9}, true, Qt::transparent},
        {"short rows, one dirty at 2", 2, {9, 9}, true, QColor(50, 0, 0, 120)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaintFixture p(24, 3, c.scale, c.cell, colorEmojiFallback());
        p.feed(rowsOfEmoji);
        const platform::TextFontRef emoji = pictureFontOf(p);
        ASSERT_TRUE(emoji && emoji->isColorBitmap()) << "fonts-noto-color-emoji";
        const FrameRect dirty = c.oneRow ? FrameRect{0, c.cell.height, p.host.bounds.width, c.cell.height}
                                         : FrameRect{0, 0, p.host.bounds.width, p.host.bounds.height};
        const QImage throughPainter = viewPaintedWay(p, true, dirty, c.under);
        EXPECT_EQ(p.cache.deviceColorGlyphs().drawn(), 0u);
        const QImage direct = viewPaintedWay(p, false, dirty, c.under);
        EXPECT_GE(p.cache.deviceColorGlyphs().drawn(), 6u);
        EXPECT_EQ(direct, throughPainter);
        EXPECT_GT(stronglyColouredPixels(direct, cellPixels(p, 0, 1, 4)), 20);
        // Painted again, the pictures are the ones kept.
        const uint64_t drawn = p.cache.deviceColorGlyphs().drawn();
        EXPECT_EQ(viewPaintedWay(p, false, dirty, c.under), direct);
        EXPECT_EQ(p.cache.deviceColorGlyphs().drawn(), drawn);
    }
}

TEST(ColorGlyphBlit, KeptPicturesFollowTheViewsScaleAndFontSize) {
    PaintFixture p(24, 3, 1, {9, 17}, colorEmojiFallback());
    p.feed(rowsOfEmoji);
    const auto paintBoth = [&](const char* step) {
        SCOPED_TRACE(step);
        p.refresh();
        const FrameRect whole{0, 0, p.host.bounds.width, p.host.bounds.height};
        const QImage direct = viewPaintedWay(p, false, whole, Qt::transparent);
        EXPECT_EQ(direct, viewPaintedWay(p, true, whole, Qt::transparent));
        EXPECT_GT(stronglyColouredPixels(direct, cellPixels(p, 0, 0, 4)), 20);
        return p.cache.deviceColorGlyphs().drawn();
    };
    const uint64_t atOne = paintBoth("at 1");
    p.host.state.renderingScale = 2;
    const uint64_t atTwo = paintBoth("at 2");
    EXPECT_GT(atTwo, atOne);
    // A larger font in larger cells.
    p.host.state.fonts = TextFontHandle::fontSet(
        platform::TextFontFaces::forFont(platform::TextFont::fromFile(fonts::sansMono, 20)));
    p.host.state.cellDimension = FrameSize{12, 24};
    p.host.bounds = {12.0 * 24, 24.0 * 3};
    p.host.state.viewBounds = {0, 0, p.host.bounds.width, p.host.bounds.height};
    p.host.state.viewFrameHeight = p.host.bounds.height;
    EXPECT_GT(paintBoth("larger font at 2"), atTwo);
    // Back at 1 the first pictures are still there.
    p.host.state.renderingScale = 1;
    paintBoth("larger font at 1");
}

TEST(ColorGlyphBlit, APictureIsWhatThePainterDrawsAtAnyWholeDevicePixelAndTheCacheStaysWithinItsBound) {
    const platform::TextFontRef emoji = platform::TextFont::fromFile(fonts::colorEmoji, 14);
    ASSERT_TRUE(emoji && emoji->isColorBitmap()) << "fonts-noto-color-emoji";
    const uint32_t glyphs[] = {emoji->glyphIndex(U'\U0001F600'), emoji->glyphIndex(U'\U0001F680'),
                               emoji->glyphIndex(U'\U0001F34E')};
    struct Fit {
        double scale;
        GlyphSlotFit fit;
    };
    const Fit fits[] = {{1, GlyphSlotFit::identity()}, {2, GlyphSlotFit::identity()}, {1, {0, 0, 0.61, 0.61}},
                        {2, {0, 0, 0.8, 0.75}}, {1.5, {0, 0, 1.3, 1.3}}};
    DeviceColorGlyphCache cache(8 << 10);
    for (const uint32_t glyph : glyphs)
        for (const Fit& f : fits) {
            SCOPED_TRACE(testing::Message() << glyph << " at " << f.scale << " fit " << f.fit.scaleX);
            const DeviceColorGlyph& picture = cache.glyph(emoji, glyph, f.fit, f.scale);
            ASSERT_GT(picture.width, 0);
            // Drawn by the painter far from the origin it was made at, the same pixels come out.
            const QPoint at(300, 117);
            QImage drawn(420, 200, QImage::Format_ARGB32_Premultiplied);
            drawn.fill(Qt::transparent);
            {
                QPainter painter(&drawn);
                painter.setRenderHint(QPainter::Antialiasing, true);
                painter.setTransform(QTransform::fromScale(f.scale, f.scale));
                RunGlyphFits runFits;
                runFits.fits.assign(1, f.fit);
                runFits.scaled = f.fit.isScaled();
                const QPointF origin(at.x() / f.scale, at.y() / f.scale);
                drawFittedGlyphs(painter, emoji, std::span(&glyph, 1), std::span(&origin, 1), runFits);
            }
            QImage placed(drawn.size(), QImage::Format_ARGB32_Premultiplied);
            placed.fill(Qt::transparent);
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x)
                    placed.setPixel(at.x() + picture.left + x, at.y() + picture.top + y,
                                    picture.pixels[size_t(y) * size_t(picture.width) + size_t(x)]);
            EXPECT_EQ(placed, drawn);
            const double expected = emoji->colorGlyphImage(glyph).rect.width() * f.fit.scaleX * f.scale;
            EXPECT_NEAR(picture.width, expected, 2.5);
        }
    // Eight kilobytes of pictures to a generation: the older ones go, the last one asked for stays.
    EXPECT_LT(cache.count(), std::size(glyphs) * std::size(fits));
    const uint64_t drawn = cache.drawn();
    cache.glyph(emoji, glyphs[2], fits[4].fit, fits[4].scale);
    EXPECT_EQ(cache.drawn(), drawn);
}

} // namespace
} // namespace pallux
