#include "engine/frame_qt/RasterGlyphBlit.h"

#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPicture>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/frame_qt/TerminalContentPainter.h"
#include "tests/support/DejaVuFonts.h"
#include "tests/support/PaintFixture.h"

namespace pallux {
namespace {

namespace fonts = platform::test_support;
using namespace test_support;

// Blending may round differently from the engine by this much in a channel, and no more.
constexpr int blitTolerance = 1;

// The largest difference of one channel between the two images, and how many pixels differ.
struct BlitDifference {
    int largest = 0;
    int pixels = 0;
};

BlitDifference blitDifference(const QImage& a, const QImage& b) {
    BlitDifference d;
    if (a.size() != b.size()) return {255, a.width() * a.height()};
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (p == q) continue;
            ++d.pixels;
            for (const int shift : {0, 8, 16, 24})
                d.largest = std::max(d.largest, std::abs(int((p >> shift) & 0xff) - int((q >> shift) & 0xff)));
        }
    return d;
}

QImage blitImage(int width, int height, double scale, QColor under) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(under);
    return image;
}

TEST(RasterGlyphBlit, BlendedCoverageIsWhatTheEngineDrawsForEachFontSizeScaleAndColour) {
    struct Case {
        QString file;
        double size;
    };
    const Case cases[] = {{fonts::sansMono, 14}, {fonts::sansMonoBold, 9},   {fonts::sansMonoOblique, 23},
                          {fonts::sans, 14},     {fonts::sansMonoBoldOblique, 17.5}};
    const QColor inks[] = {QColor(230, 220, 40), QColor(20, 200, 255, 140)};
    const QColor unders[] = {QColor(30, 40, 90), Qt::transparent};
    const std::u32string text = U"Ag@Wj}q_";
    for (const Case& c : cases)
        for (const double scale : {1.0, 2.0})
            for (const QColor& ink : inks)
                for (const QColor& under : unders) {
                    const platform::TextFontRef font = platform::TextFont::fromFile(c.file, c.size);
                    ASSERT_TRUE(font);
                    QImage byEngine = blitImage(int(120 * scale), int(40 * scale), scale, under);
                    QImage direct = byEngine.copy();
                    GlyphCoverageCache cache;
                    for (size_t k = 0; k < text.size(); ++k) {
                        const quint32 glyph = font->glyphIndex(text[k]);
                        // Glyphs overlap their neighbours' boxes, so the order of blending shows.
                        const QPointF at(5 + double(k) * std::round(c.size * 0.55), 28);
                        QPainter painter(&byEngine);
                        painter.setPen(ink);
                        QGlyphRun run;
                        run.setRawFont(font->rawFont());
                        run.setGlyphIndexes({glyph});
                        run.setPositions({at});
                        painter.drawGlyphRun(QPointF(0, 0), run);
                        painter.end();

                        QPainter target(&direct);
                        const auto blit = DirectRasterTarget::of(target, QRectF(0, 0, 120, 40));
                        ASSERT_TRUE(blit);
                        const std::optional<QPoint> origin = blit->wholeDevicePixel(at);
                        ASSERT_TRUE(origin);
                        const GlyphCoverage& coverage = cache.coverage(font, glyph, scale);
                        blit->blendCoverage(coverage.alpha.data(), coverage.width, coverage.height,
                                            origin->x() + coverage.left, origin->y() + coverage.top,
                                            rasterPremultiplied(ink));
                    }
                    const BlitDifference d = blitDifference(byEngine, direct);
                    EXPECT_LE(d.largest, blitTolerance) << c.file.toStdString() << " " << c.size << " x" << scale
                                                        << " " << d.pixels << " pixels";
                    EXPECT_FALSE(allPixels(direct, direct.rect(), QColor(under).rgba()));
                }
}

// Source-over of a premultiplied colour at coverage / 255, one channel at a time, as the raster
// engine rounds it: the blend of a coverage mask must give exactly these bytes.
uint32_t referenceBlend(uint32_t dst, uint32_t src, uint32_t coverage) {
    const auto mul = [](uint32_t x, uint32_t a) {
        const uint32_t t = x * a;
        return (t + (t >> 8) + 0x80) >> 8;
    };
    uint32_t s = 0;
    for (const int shift : {0, 8, 16, 24})
        s |= mul((src >> shift) & 0xff, coverage) << shift;
    const uint32_t keep = 255 - (s >> 24);
    uint32_t out = 0;
    for (const int shift : {0, 8, 16, 24})
        out |= (((s >> shift) & 0xff) + mul((dst >> shift) & 0xff, keep)) << shift;
    return out;
}

TEST(RasterGlyphBlit, BlendedMasksGiveTheEnginesBytesForEveryCoverageWidthAndClip) {
    // Masks of every width up to a few groups of pixels, with coverage of none, full and between,
    // over pixels of every kind, partly outside the clip on each side.
    uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const auto premultipliedPixel = [&] {
        const uint32_t a = next() % 4 == 0 ? 255 : next() % 256;
        uint32_t p = a << 24;
        for (const int shift : {0, 8, 16})
            p |= (a ? next() % (a + 1) : 0) << shift;
        return p;
    };
    const QRectF clip(3, 2, 40, 20);
    for (int width = 1; width <= 19; ++width)
        for (int trial = 0; trial < 12; ++trial) {
            QImage image(48, 26, QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < image.height(); ++y) {
                auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    line[x] = premultipliedPixel();
            }
            const int height = 1 + int(next() % 7);
            std::vector<uint8_t> mask(size_t(width * height));
            // Every other trial in groups of four pixels of one kind, so that whole groups are
            // covered fully or not at all.
            const bool grouped = trial % 2 == 1;
            uint32_t kind = 0;
            for (size_t i = 0; i < mask.size(); ++i) {
                if (!grouped || i % 4 == 0) kind = next() % 4;
                mask[i] = kind == 0 ? 0 : kind == 1 ? 255 : uint8_t(next() % 256);
            }
            const uint32_t ink = trial % 3 == 0 ? 0xff000000u | (next() & 0xffffff) : premultipliedPixel();
            const int x = int(next() % 46) - 2;
            const int y = int(next() % 26) - 4;
            QImage expected = image.copy();
            for (int row = 0; row < height; ++row)
                for (int column = 0; column < width; ++column) {
                    const QPoint p(x + column, y + row);
                    if (!clip.toRect().contains(p)) continue;
                    auto& pixel = reinterpret_cast<uint32_t*>(expected.scanLine(p.y()))[p.x()];
                    if (ink) pixel = referenceBlend(pixel, ink, mask[size_t(row * width + column)]);
                }
            {
                QPainter painter(&image);
                const auto blit = DirectRasterTarget::of(painter, clip);
                ASSERT_TRUE(blit);
                blit->blendCoverage(mask.data(), width, height, x, y, ink);
            }
            ASSERT_EQ(image, expected) << "width " << width << " trial " << trial;
        }
}

TEST(RasterGlyphBlit, FillsWrittenRowByRowGiveThePixelsOfFillsWrittenOneAfterAnother) {
    // Overlapping and touching areas, some outside the clip, in opaque, translucent and clear
    // colours, blended and replacing: each pixel must see the fills in their order.
    const QRectF clip(2, 1, 36, 18);
    const uint32_t colors[] = {0xff3070a0u, 0x80402010u, 0u, 0xffe0d0c0u, 0x20101010u};
    uint32_t seed = 777;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const bool replace : {false, true})
        for (int trial = 0; trial < 24; ++trial) {
            QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor(90, 60, 30, 200));
            QImage oneByOne = image.copy();
            std::vector<DirectRasterTarget::Fill> fills;
            for (int k = 0, count = 1 + int(next() % 6); k < count; ++k) {
                const QRect area(int(next() % 44) - 2, int(next() % 24) - 2, int(next() % 14), 1 + int(next() % 12));
                fills.push_back({area & clip.toRect(), colors[next() % std::size(colors)]});
            }
            {
                QPainter painter(&oneByOne);
                const auto blit = DirectRasterTarget::of(painter, clip);
                ASSERT_TRUE(blit);
                for (const DirectRasterTarget::Fill& f : fills)
                    blit->fillArea(f.area, f.color, replace);
            }
            {
                QPainter painter(&image);
                const auto blit = DirectRasterTarget::of(painter, clip);
                ASSERT_TRUE(blit);
                blit->fillAreasByRow(fills, replace);
            }
            ASSERT_EQ(image, oneByOne) << "trial " << trial << (replace ? " replacing" : " blended");
        }
}

TEST(RasterGlyphBlit, FillsAndSolidLinesCoverThePixelsTheEngineCovers) {
    const QColor colors[] = {QColor(200, 30, 60), QColor(40, 220, 90, 100)};
    for (const double scale : {1.0, 2.0})
        for (const QColor& color : colors) {
            QImage byEngine = blitImage(int(60 * scale), int(60 * scale), scale, QColor(10, 10, 10, 200));
            QImage direct = byEngine.copy();
            SolidLineFootprints footprints;
            {
                QPainter painter(&byEngine);
                QPainter target(&direct);
                const auto blit = DirectRasterTarget::of(target, QRectF(0, 0, 60, 57.5));
                ASSERT_TRUE(blit);
                // Both painters clipped alike, as the row painter's is after it takes the target.
                painter.setClipRect(QRectF(0, 0, 60, 57.5));
                target.setClipRect(QRectF(0, 0, 60, 57.5));
                // Rectangles with edges inside pixels, and lines at every quarter of a pixel and
                // between, in thicknesses of whole and half points.
                for (const QRectF& rect : {QRectF(1, 1, 9, 17), QRectF(10.25, 2.5, 7.5, 3.75), QRectF(30, 50, 40, 20)}) {
                    painter.fillRect(rect, color);
                    blit->fillRect(rect, rasterPremultiplied(color), false);
                }
                double y = 20.0;
                for (const double width : {0.5, 1.0, 1.5, 2.0})
                    for (const double fraction : {0.0, 0.25, 0.43, 0.5, 0.75}) {
                        const QPen pen(color, width, Qt::SolidLine, Qt::FlatCap);
                        painter.setPen(pen);
                        painter.drawLine(QPointF(3, y + fraction), QPointF(48, y + fraction));
                        // Lines of whole device pixels go straight in; thinner ones may be left to
                        // the painter, as the row painter then draws them.
                        if (!drawSolidHorizontalLine(*blit, footprints, 3, 48, y + fraction, width,
                                                     rasterPremultiplied(color))) {
                            EXPECT_LT(width * scale, 1) << fraction;
                            target.setPen(pen);
                            target.drawLine(QPointF(3, y + fraction), QPointF(48, y + fraction));
                        }
                        y += 1.5;
                    }
            }
            const BlitDifference d = blitDifference(byEngine, direct);
            EXPECT_EQ(d.largest, 0) << "x" << scale << " " << d.pixels << " pixels";
            // A line that does not end on a whole device pixel is left to the painter.
            QPainter target(&direct);
            EXPECT_FALSE(drawSolidHorizontalLine(*DirectRasterTarget::of(target, QRectF(0, 0, 60, 60)), footprints,
                                                 3.3, 48, 10, 1, rasterPremultiplied(color)));
        }
}

// The view painted once through the painter (the caller's clip keeps the painter's path) and once
// straight into the image.
struct PaintedBothWays {
    QImage throughPainter;
    QImage direct;
    uint64_t rasterizedThroughPainter = 0;
};

PaintedBothWays paintBothWays(PaintFixture& p, QColor under) {
    PaintedBothWays result;
    for (const bool clipped : {true, false}) {
        QImage image = blitImage(int(std::lround(p.host.bounds.width * p.scale())),
                                 int(std::lround(p.host.bounds.height * p.scale())), p.scale(), under);
        {
            QPainter painter(&image);
            if (clipped) painter.setClipRect(QRectF(0, 0, p.host.bounds.width, p.host.bounds.height));
            TerminalContentPainter contents(p.host, p.builder, p.cache);
            contents.drawTerminalContents(painter, FrameRect{0, 0, p.host.bounds.width, p.host.bounds.height},
                                          p.snapshot);
        }
        if (clipped) result.rasterizedThroughPainter = p.cache.glyphCoverage().rasterized();
        (clipped ? result.throughPainter : result.direct) = image;
    }
    return result;
}

TEST(RasterGlyphBlit, ARowDrawnIntoTheImageLooksAsThroughThePainter) {
    const std::string styled =
        CSI + "1mBold" + CSI + "0m " + CSI + "3mitalic" + CSI + "0m " + CSI + "4munder" + CSI + "0m " + CSI +
        "4:2mdouble" + CSI + "0m " + CSI + "9mstruck" + CSI + "0m " + CSI + "38;2;250;90;20;48;2;20;60;30mcolour" +
        CSI + "0m " + CSI + "2mdim" + CSI + "0m " + CSI + "7mreverse" + CSI + "0m " + CSI +
        "4;58;2;255;0;255mpink" + CSI + "0m " + CSI + "1;4;9;3mall" + CSI + "0m\r\n";
    struct Case {
        const char* name;
        std::string text;
        double scale;
        FrameSize cell;
        bool fallback;
    };
    // Rows lower than their glyphs: descenders reach into the row below and accents into the row
    // above, where they stay over cells without a background and go under backgrounds, of a whole
    // row or of some cells.
    const std::string overlapping = "gjpqy_| \u00C9\u00C5 Wg\r\n" + CSI + "48;5;24mgyp\u00C9" + CSI + "K" + CSI +
                                    "0m\r\ngjq" + CSI + "48;5;90mAg_" + CSI + "0m y\u00C5";
    const Case cases[] = {
        {"overlapping rows at 1", overlapping, 1, {9, 9}, false},
        {"overlapping rows at 2", overlapping, 2, {9, 9}, false},
        {"attributes at 1", styled + "a\u0301 e\u0302\u0323 wide:\u4E00 g_|", 1, {9, 17}, false},
        {"attributes at 2", styled + "a\u0301 e\u0302\u0323 g_|", 2, {9, 17}, false},
        // Cells narrower than the font's advance fit glyphs by a scale of their own.
        {"fitted glyphs", styled + "mmWW@@", 1, {7, 15}, false},
        {"fallback font", "a\U0001F600b \u2603 \u263A", 2, {9, 17}, true},
        // Origins between device pixels leave glyphs to the painter.
        {"fractional scale", styled, 1.5, {9, 17}, false},
        {"translucent cells", CSI + "48;5;22m  bg  " + CSI + "0m " + CSI + "4mline" + CSI + "0m", 1, {9, 17}, false},
    };
    for (const Case& c : cases) {
        PaintFixture p(48, 3, c.scale, c.cell,
                       c.fallback ? platform::FontFallbackList::fromFiles({fonts::sans}) : nullptr);
        if (std::string(c.name) == "translucent cells") {
            p.host.state.translucentCellBackgrounds = true;
            p.host.state.appearance.effectiveBackgroundColor.alpha = 0.6;
        }
        p.feed(c.text);
        const PaintedBothWays painted = paintBothWays(p, QColor(50, 0, 0, 120));
        EXPECT_EQ(painted.rasterizedThroughPainter, 0u) << c.name;
        if (c.scale != 1.5) {
            EXPECT_GT(p.cache.glyphCoverage().rasterized(), 0u) << c.name;
        }
        const BlitDifference d = blitDifference(painted.throughPainter, painted.direct);
        EXPECT_LE(d.largest, blitTolerance) << c.name << ": " << d.pixels << " pixels";
        EXPECT_FALSE(allPixels(painted.direct, painted.direct.rect(), painted.direct.pixel(0, 0))) << c.name;
    }
}

TEST(RasterGlyphBlit, OnlyARasterImageUnderAPlainScaleIsWrittenDirectly) {
    QImage image = blitImage(40, 20, 1, Qt::black);
    {
        QPainter painter(&image);
        const auto target = DirectRasterTarget::of(painter, QRectF(2.4, 3.5, 10, 10.2));
        ASSERT_TRUE(target);
        // The clip's edges round to device pixels as the engine rounds a clip rectangle.
        EXPECT_EQ(target->clipRect(), QRect(2, 4, 10, 10));
        EXPECT_FALSE(target->wholeDevicePixel(QPointF(3.5, 4)));
        EXPECT_EQ(target->wholeDevicePixel(QPointF(3, 4)), QPoint(3, 4));
    }
    const auto refused = [](QPaintDevice& device, const std::function<void(QPainter&)>& set) {
        QPainter painter(&device);
        set(painter);
        return !DirectRasterTarget::of(painter, QRectF(0, 0, 10, 10)).has_value();
    };
    EXPECT_TRUE(refused(image, [](QPainter& p) { p.rotate(10); }));
    EXPECT_TRUE(refused(image, [](QPainter& p) { p.scale(2, 1); }));
    EXPECT_TRUE(refused(image, [](QPainter& p) { p.setClipRect(QRect(0, 0, 5, 5)); }));
    EXPECT_TRUE(refused(image, [](QPainter& p) { p.setOpacity(0.5); }));
    EXPECT_TRUE(refused(image, [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Multiply); }));
    QImage sixteen(40, 20, QImage::Format_RGB16);
    EXPECT_TRUE(refused(sixteen, [](QPainter&) {}));
    QPicture picture;
    EXPECT_TRUE(refused(picture, [](QPainter&) {}));
    EXPECT_FALSE(refused(image, [](QPainter& p) { p.translate(3, 2); }));

    // Painted through a picture, the view takes the painter's path and caches no coverage.
    PaintFixture p(10, 1);
    p.feed("abc");
    QPicture recorded;
    {
        QPainter painter(&recorded);
        TerminalContentPainter contents(p.host, p.builder, p.cache);
        contents.drawTerminalContents(painter, FrameRect{0, 0, p.host.bounds.width, p.host.bounds.height}, p.snapshot);
    }
    EXPECT_EQ(p.cache.glyphCoverage().rasterized(), 0u);
    EXPECT_GT(recorded.size(), 0u);
}

// A widget's system clip leaves out the opaque children drawn over it (the caret): a small hole is
// drawn over straight in the image and its pixels put back, a large one leaves the view to the
// painter, which keeps out of it; outside it the pixels are those of a frame without the hole.
TEST(RasterGlyphBlit, PixelsTheSystemClipLeavesOutAreLeftAsTheyWere) {
    const std::string text = CSI + "48;5;24mcoloured" + CSI + "0m text " + CSI + "4munder" + CSI +
                             "0m\r\nsecond " + CSI + "7mrow" + CSI + "0m\r\nthird";
    const QColor sentinel(255, 0, 255);
    const auto paint = [&](PaintFixture& p, const QRegion& system) {
        QImage image = blitImage(int(p.host.bounds.width), int(p.host.bounds.height), 1, sentinel);
        image.paintEngine()->setSystemClip(system);
        {
            QPainter painter(&image);
            if (!system.isEmpty()) {
                const auto target = DirectRasterTarget::of(painter, QRectF(image.rect()));
                const QRegion outside = QRegion(image.rect()).subtracted(system);
                if (outside.boundingRect().width() < 40) {
                    EXPECT_TRUE(target);
                    QRegion leftOut;
                    if (target)
                        for (const QRect& r : target->leftOut()) leftOut += r;
                    EXPECT_EQ(leftOut, outside);
                } else {
                    EXPECT_FALSE(target);
                }
            }
            TerminalContentPainter contents(p.host, p.builder, p.cache);
            contents.drawTerminalContents(painter, FrameRect{0, 0, p.host.bounds.width, p.host.bounds.height},
                                          p.snapshot);
        }
        image.paintEngine()->setSystemClip(QRegion());
        return image;
    };
    PaintFixture whole(24, 3);
    whole.feed(text);
    const QImage expected = paint(whole, QRegion());
    struct Case {
        const char* name;
        QRect hole;
        bool direct;
    };
    const Case cases[] = {
        {"a caret in the first row", QRect(27, 0, 9, 17), true},
        {"a caret across two rows' glyphs", QRect(40, 10, 9, 17), true},
        {"a panel over most of the view", QRect(10, 5, 190, 40), false},
    };
    for (const Case& c : cases) {
        PaintFixture p(24, 3);
        p.feed(text);
        const QRegion system = QRegion(0, 0, int(p.host.bounds.width), int(p.host.bounds.height)).subtracted(c.hole);
        const QImage image = paint(p, system);
        EXPECT_EQ(p.cache.glyphCoverage().rasterized() > 0, c.direct) << c.name;
        int wrong = 0;
        int largest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                if (c.hole.contains(x, y)) {
                    wrong += image.pixel(x, y) != sentinel.rgba();
                    continue;
                }
                const QRgb a = image.pixel(x, y), b = expected.pixel(x, y);
                for (const int shift : {0, 8, 16, 24})
                    largest = std::max(largest, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
            }
        EXPECT_EQ(wrong, 0) << c.name;
        // Drawn straight into the image both times, the pixels are the same; through the painter,
        // within the blending's rounding.
        EXPECT_LE(largest, c.direct ? 0 : blitTolerance) << c.name;
    }
}

TEST(RasterGlyphBlit, TheCoverageCacheKeepsWhatWasDrawnLatelyWithinItsBound) {
    const platform::TextFontRef font = platform::TextFont::fromFile(fonts::sansMono, 14);
    ASSERT_TRUE(font);
    GlyphCoverageCache cache(4);
    const auto glyph = [&](char32_t c) { return font->glyphIndex(c); };
    for (const char32_t c : std::u32string(U"abcd")) cache.coverage(font, glyph(c), 1);
    EXPECT_EQ(cache.rasterized(), 4u);
    // Asked again: kept. At another scale: a coverage of its own.
    cache.coverage(font, glyph('a'), 1);
    EXPECT_EQ(cache.rasterized(), 4u);
    cache.coverage(font, glyph('a'), 2);
    EXPECT_EQ(cache.rasterized(), 5u);
    for (const char32_t c : std::u32string(U"efgh")) cache.coverage(font, glyph(c), 1);
    EXPECT_LE(cache.count(), 8u);
    // 'e' went into the older generation when 'h' came; asked for, it is moved forward, not drawn again.
    cache.coverage(font, glyph('e'), 1);
    const uint64_t before = cache.rasterized();
    cache.coverage(font, glyph('h'), 1);
    cache.coverage(font, glyph('e'), 1);
    EXPECT_EQ(cache.rasterized(), before);
    // Glyphs not asked for over two generations go and are drawn again when asked for.
    for (const char32_t c : std::u32string(U"ijklmnop")) cache.coverage(font, glyph(c), 1);
    EXPECT_LE(cache.count(), 8u);
    const uint64_t beforeOld = cache.rasterized();
    cache.coverage(font, glyph('b'), 1);
    EXPECT_EQ(cache.rasterized(), beforeOld + 1);
    // A blank glyph has no coverage at all.
    EXPECT_TRUE(cache.coverage(font, glyph(' '), 1).alpha.empty());
    EXPECT_FALSE(cache.coverage(font, glyph('q'), 2).alpha.empty());
}

bool sameCoverage(const GlyphCoverage& a, const GlyphCoverage& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height && a.alpha == b.alpha;
}

TEST(RasterGlyphBlit, CoveragesMadeAheadOnOtherThreadsAreTheCachesOwnAndEachIsMadeOnce) {
    const platform::TextFontRef mono = platform::TextFont::fromFile(fonts::sansMono, 14);
    const platform::TextFontRef sans = platform::TextFont::fromFile(fonts::sans, 14);
    ASSERT_TRUE(mono && sans);
    // Fonts as loaded and resized from them, as scaled fits make them.
    const platform::TextFontRef fontsUsed[] = {mono, platform::TextFont::fromFile(fonts::sansMonoBold, 9),
                                               sans->withPixelSize(17.5), mono->withPixelSize(11.25)};
    std::vector<GlyphCoverageCache::Request> requests;
    std::u32string text;
    for (char32_t c = 0x21; c < 0x7F; ++c)
        text.push_back(c);
    text += U"\u00E9\u00DF\u03A9\u0416\u2192";
    for (const platform::TextFontRef& font : fontsUsed)
        for (const double scale : {1.0, 2.0})
            for (const char32_t c : text)
                if (const uint32_t glyph = font->glyphIndex(c)) requests.push_back({font, glyph, scale});
    const size_t distinct = requests.size();
    // Asked twice in one batch, made once.
    for (size_t i = 0; i < 40; ++i)
        requests.push_back(requests[i * 7]);

    GlyphCoverageCache ahead;
    ahead.makeAhead(requests);
    EXPECT_EQ(ahead.rasterized(), distinct);
    EXPECT_EQ(ahead.count(), distinct);
    ahead.makeAhead(requests);
    EXPECT_EQ(ahead.rasterized(), distinct);

    GlyphCoverageCache inTurn;
    size_t inked = 0;
    for (size_t i = 0; i < distinct; ++i) {
        const auto& r = requests[i];
        const GlyphCoverage& made = ahead.coverage(r.font, r.glyph, r.scale);
        const GlyphCoverage& own = inTurn.coverage(r.font, r.glyph, r.scale);
        EXPECT_TRUE(sameCoverage(made, own)) << r.font->filePath().toStdString() << " " << r.font->pixelSize()
                                             << " glyph " << r.glyph << " x" << r.scale;
        inked += !own.alpha.empty();
    }
    EXPECT_GT(inked, distinct * 9 / 10);
    // Every one was ready.
    EXPECT_EQ(ahead.rasterized(), distinct);

    // On a thread of its own, with that thread's own font engines, whatever the pool's size.
    std::vector<GlyphCoverage> elsewhere(distinct);
    std::thread([&] {
        GlyphCoverageRasterizer rasterizer;
        for (size_t i = 0; i < distinct; ++i) {
            const QRawFont raw = requests[i].font->rawFontOfThisThread();
            if (raw.isValid()) elsewhere[i] = rasterizer.rasterize(*requests[i].font, raw, requests[i].glyph,
                                                                   requests[i].scale);
        }
        rasterizer.finish();
    }).join();
    for (size_t i = 0; i < distinct; ++i)
        EXPECT_TRUE(sameCoverage(elsewhere[i], inTurn.coverage(requests[i].font, requests[i].glyph, requests[i].scale)))
            << requests[i].font->filePath().toStdString() << " glyph " << requests[i].glyph;
}

TEST(RasterGlyphBlit, TheCallersJobsRunOnceEachInTheBatchOfCoveragesMadeAhead) {
    const platform::TextFontRef mono = platform::TextFont::fromFile(fonts::sansMono, 14);
    ASSERT_TRUE(mono);
    std::vector<GlyphCoverageCache::Request> requests;
    for (char32_t c = 0x21; c < 0x7F; ++c)
        requests.push_back({mono, mono->glyphIndex(c), 1});
    // With coverages to make, with all of them kept already, and with none asked for.
    struct Case {
        bool keptBefore;
        size_t asked;
    };
    for (const Case c : {Case{false, requests.size()}, Case{true, requests.size()}, Case{false, 0}}) {
        GlyphCoverageCache cache;
        if (c.keptBefore) cache.makeAhead(requests);
        const uint64_t before = cache.rasterized();
        std::vector<std::atomic<int>> ran(37);
        cache.makeAhead(std::span(requests).first(c.asked), ran.size(), [&](size_t i) { ran[i].fetch_add(1); });
        for (size_t i = 0; i < ran.size(); ++i)
            EXPECT_EQ(ran[i].load(), 1) << "job " << i << " with " << c.asked << " coverages";
        EXPECT_EQ(cache.rasterized() - before, c.keptBefore ? 0 : c.asked);
        for (const GlyphCoverageCache::Request& r : std::span(requests).first(c.asked))
            EXPECT_TRUE(cache.contains(r.font.get(), r.glyph, r.scale));
    }
}

} // namespace
} // namespace pallux
