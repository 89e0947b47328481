#include "engine/frame_qt/TerminalImagePainter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <memory>
#include <string>
#include <vector>

#include "engine/frame_qt/TerminalViewQtImage.h"
#include "tests/support/KittyGraphicsFixture.h"
#include "tests/support/PaintFixture.h"

namespace pallux {
namespace {

using namespace test_support;

constexpr uint32_t greenRgba = 0x00ff00ffu;
const QRgb green = qRgba(0, 255, 0, 255);
const QRgb red = qRgba(255, 0, 0, 255);
const QRgb imageBlue = qRgba(0, 0, 255, 255);

// Cells of 10 x 20 points at scale 1, so a cell's pixels are its points.
struct KittyPaint : PaintFixture {
    KittyPaint(int64_t cols, int64_t rows) : PaintFixture(cols, rows, 1, FrameSize{10, 20}) {
        f.host->cellPixels = TerminalDelegate::CellSize{10, 20};
    }
    void command(const std::string& control, const std::vector<uint8_t>& payload = {}) {
        std::string text = "\x1b_G" + control;
        if (!payload.empty()) text += ";" + base64(payload);
        feed(text + "\x1b\\");
    }
};

// w x h pixels, each `left` where x < split and `right` from there on (R, G, B, A).
std::vector<uint8_t> twoColumns(int64_t w, int64_t h, int64_t split, uint32_t left, uint32_t right) {
    std::vector<uint8_t> out;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            for (int shift : {24, 16, 8, 0}) out.push_back(uint8_t((x < split ? left : right) >> shift));
    return out;
}

// w x h pixels in horizontal bands of `band` rows, coloured in turn from `colours`.
std::vector<uint8_t> bands(int64_t w, int64_t h, int64_t band, const std::vector<uint32_t>& colours) {
    std::vector<uint8_t> out;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            for (int shift : {24, 16, 8, 0}) out.push_back(uint8_t(colours[size_t(y / band) % colours.size()] >> shift));
    return out;
}

QRect pixelRows(int x, int width, int top, int bottom) {
    return QRect(x, top, width, bottom - top + 1);
}

TEST(TerminalImagePainter, TheZIndexPutsAPlacementUnderBackgroundsUnderTextOrOverText) {
    // Cell 0 has an explicit background, cell 1 a letter on the default background.
    struct Case {
        int64_t z;
        bool hiddenByExplicitBackground;
        bool textShows;
    };
    for (const Case c : {Case{-1'073'741'825, true, true}, Case{-1'073'741'824, false, true}, Case{0, false, false}}) {
        SCOPED_TRACE(c.z);
        KittyPaint plain(4, 2);
        plain.feed(CSI + "41m " + CSI + "0mM");
        const QImage text = plain.paint();
        KittyPaint p(4, 2);
        p.feed(CSI + "41m " + CSI + "0mM" + CSI + "H");
        p.command("a=T,q=2,i=1,f=32,s=2,v=1,c=2,r=1,C=1,z=" + std::to_string(c.z), solidPixels(2, 1, greenRgba));
        const QImage image = p.paint();

        const QRect explicitCell = cellPixels(p, 0, 0);
        EXPECT_TRUE(allPixels(image, explicitCell, c.hiddenByExplicitBackground ? rgbaOf(p.context().ansiColors[1])
                                                                                : green));
        // Around the letter the placement shows on the default background; the letter shows on
        // top of it unless the placement is over the text.
        const QRect letterCell = cellPixels(p, 1, 0);
        bool inkShows = false;
        for (int y = letterCell.top(); y <= letterCell.bottom(); ++y)
            for (int x = letterCell.left(); x <= letterCell.right(); ++x) {
                if (text.pixel(x, y) == rgbaOf(background)) EXPECT_EQ(image.pixel(x, y), green) << x << "," << y;
                else if (image.pixel(x, y) != green) inkShows = true;
            }
        EXPECT_EQ(inkShows, c.textShows);
        // Outside the placement's two cells nothing changes.
        EXPECT_TRUE(allPixels(image, cellPixels(p, 2, 0, 2), rgbaOf(background)));
    }
}

TEST(TerminalImagePainter, EachLineOfATallPlacementPaintsOnlyItsOwnStripOfTheWholeImage) {
    KittyPaint p(2, 4);
    // Three bands of 10 rows, drawn 60 points high over three lines.
    p.command("a=T,q=2,i=1,f=32,s=10,v=30,c=1,r=3,C=1", bands(10, 30, 10, {0xff0000ffu, greenRgba, 0x0000ffffu}));
    const QImage whole = p.paint();
    EXPECT_TRUE(allPixels(whole, pixelRows(0, 10, 3, 16), red));
    EXPECT_TRUE(allPixels(whole, pixelRows(0, 10, 23, 36), green));
    EXPECT_TRUE(allPixels(whole, pixelRows(0, 10, 43, 56), imageBlue));

    // Repainting the middle line alone paints the middle third, exactly as the whole draw did.
    const QImage middle = p.paint(FrameRect{0, 20, 20, 20}, Qt::magenta);
    for (int y = 0; y < middle.height(); ++y)
        for (int x = 0; x < middle.width(); ++x) {
            const QRgb expected = y >= 20 && y < 40 ? whole.pixel(x, y) : QColor(Qt::magenta).rgba();
            ASSERT_EQ(middle.pixel(x, y), expected) << x << "," << y;
        }
}

TEST(TerminalImagePainter, PixelOffsetsMoveTheLeftAndTopEdgesAndTheImageIsScaledIntoWhatRemains) {
    struct Case {
        const char* offsets;
        QRect covered;
        QRect background;
    };
    for (const Case c : {Case{"X=0,Y=10", pixelRows(0, 10, 10, 19), pixelRows(0, 10, 0, 9)},
                         Case{"X=4,Y=0", QRect(4, 0, 6, 20), QRect(0, 0, 4, 20)}}) {
        SCOPED_TRACE(c.offsets);
        KittyPaint p(3, 2);
        p.command("q=2,i=1,f=32,s=10,v=20", solidPixels(10, 20, greenRgba));
        p.command(std::string("a=p,q=2,i=1,c=1,r=1,C=1,") + c.offsets);
        const QImage image = p.paint();
        EXPECT_TRUE(allPixels(image, c.covered, green));
        EXPECT_TRUE(allPixels(image, c.background, rgbaOf(background)));
        EXPECT_TRUE(allPixels(image, cellPixels(p, 0, 1), rgbaOf(background)));
    }
    // The image is squeezed into the smaller rectangle, not cut: its top band still shows.
    KittyPaint p(3, 2);
    p.command("q=2,i=1,f=32,s=10,v=20", bands(10, 20, 10, {0xff0000ffu, 0x0000ffffu}));
    p.command("a=p,q=2,i=1,c=1,r=1,C=1,Y=10");
    const QImage image = p.paint();
    EXPECT_TRUE(allPixels(image, pixelRows(0, 10, 10, 13), red));
    EXPECT_TRUE(allPixels(image, pixelRows(0, 10, 16, 19), imageBlue));
}

TEST(TerminalImagePainter, APictureWithoutCellCountsKeepsItsOwnSizeAndOneCountKeepsItsProportions) {
    for (const KittySizingCase& c : kittySizingCases) {
        SCOPED_TRACE(c.name());
        KittyPaint p(4, 3);
        p.feed(c.command());
        const QImage image = p.paint();
        int64_t wrong = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                wrong += image.pixel(x, y) != (c.covers(x, y) ? green : rgbaOf(background)) ? 1 : 0;
        EXPECT_EQ(wrong, 0);
    }
}

TEST(TerminalImagePainter, PlaceholderCellsShowTheirPieceLetterBoxedAndARealPlacementIsStretched) {
    KittyPaint p(4, 2);
    // 100 x 50, left half red, right half blue; a virtual placement on a 2 x 1 grid.
    p.command("q=2,i=5,f=32,s=100,v=50", twoColumns(100, 50, 50, 0xff0000ffu, 0x0000ffffu));
    p.command("a=p,q=2,i=5,U=1,c=2,r=1");
    // Two placeholder cells in image 5's colour, the second continuing the first, and a third
    // outside the grid's two columns.
    const std::string placeholder = "\xf4\x8e\xbb\xae";
    p.feed(CSI + "38;5;5m" + placeholder + placeholder + placeholder + CSI + "m");
    ASSERT_EQ(p.builder.buildAttributedString(*p.snapshot.rows()[0], 0, p.context()).kittyPlaceholders.size(), 3u);
    // And a real placement of the same image on the second line.
    p.feed(CSI + "2;1H");
    p.command("a=p,q=2,i=5,c=2,r=1,C=1");
    const QImage image = p.paint();

    // The 2 x 1 grid is 20 x 20 points; the picture fits it 20 x 10, from y 5 to 15.
    for (const int cell : {0, 1}) {
        SCOPED_TRACE(cell);
        const int x = cell * 10;
        EXPECT_TRUE(allPixels(image, pixelRows(x, 10, 0, 4), rgbaOf(background)));
        EXPECT_TRUE(allPixels(image, pixelRows(x, 10, 15, 19), rgbaOf(background)));
        EXPECT_TRUE(allPixels(image, pixelRows(x + 1, 8, 5, 14), cell == 0 ? red : imageBlue));
        // Stretched over the whole rectangle on the second line.
        EXPECT_TRUE(allPixels(image, pixelRows(x + 1, 8, 20, 39), cell == 0 ? red : imageBlue));
    }
    EXPECT_TRUE(allPixels(image, cellPixels(p, 2, 0, 2), rgbaOf(background)));
}

TEST(TerminalImagePainter, RowStripsSitOnTheirRowsTopEdgeAtTheirColumn) {
    KittyPaint p(6, 3);
    QImage strip(30, 20, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    QPainter(&strip).fillRect(0, 0, 30, 10, Qt::red);
    p.f.t().terminalLock().withLock(
        [&] { p.f.b().attachImage(std::make_shared<TerminalViewQtImage>(strip, 30, 20, 2), p.f.b().yBase() + 1); });
    p.refresh();
    const QImage image = p.paint();
    EXPECT_TRUE(allPixels(image, pixelRows(20, 30, 20, 29), red));
    // The strip's transparent half shows the background.
    EXPECT_TRUE(allPixels(image, pixelRows(20, 30, 30, 39), rgbaOf(background)));
    EXPECT_TRUE(allPixels(image, pixelRows(0, 20, 20, 39), rgbaOf(background)));
    EXPECT_TRUE(allPixels(image, cellPixels(p, 0, 0, 6), rgbaOf(background)));
}

// The image painter on a kitty state made by hand, into a 40 x 40 image with 10 x 20 cells.
struct HandPaint {
    KittyGraphicsRenderSnapshot kitty;
    KittyPlacementImageCache cache;

    void image(uint32_t id, int64_t w, int64_t h, uint32_t rgba, uint64_t generation) {
        KittyGraphicsRenderImage image;
        image.imageId = id;
        image.width = w;
        image.height = h;
        image.rgba = std::make_shared<const std::vector<uint8_t>>(solidPixels(w, h, rgba));
        image.contentGeneration = generation;
        kitty.imagesById.insert_or_assign(id, std::move(image));
    }
    void place(uint64_t token, uint32_t imageId, KittyGraphicsPixelRect source) {
        KittyGraphicsRenderPlacement placement;
        placement.token = token;
        placement.imageId = imageId;
        placement.visibleSource = source;
        placement.geometry = {0, 0, 1, 1};
        kitty.placements.push_back(placement);
    }
    QImage paint() {
        QImage out(40, 40, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        TerminalImagePainter images;
        images.beginDraw(kitty, 4, 0, &cache, FrameSize{10, 20}, 1);
        images.drawKittyPlacements(painter, 0, 0, KittyGraphicsRenderLayer::aboveText);
        return out;
    }
    std::vector<KittyPlacementImageKey> keys() {
        return cache.withLock([](auto& entries) {
            std::vector<KittyPlacementImageKey> out;
            for (const auto& entry : entries) out.push_back(entry.first);
            return out;
        });
    }
};

TEST(TerminalImagePainter, TheCacheFollowsPlacementsAndTheirImagesContent) {
    HandPaint h;
    h.image(1, 2, 2, 0xff0000ffu, 1);
    h.place(7, 1, {0, 0, 2, 2});
    EXPECT_EQ(h.paint().pixel(5, 10), red);
    EXPECT_EQ(h.keys(), (std::vector<KittyPlacementImageKey>{{7, 1, {0, 0, 2, 2}}}));

    // New pixels under the same id: cropped again, and the old entry goes.
    h.image(1, 2, 2, 0x0000ffffu, 2);
    EXPECT_EQ(h.paint().pixel(5, 10), imageBlue);
    EXPECT_EQ(h.keys(), (std::vector<KittyPlacementImageKey>{{7, 2, {0, 0, 2, 2}}}));

    // A draw with no placements empties it.
    h.kitty.placements.clear();
    h.paint();
    EXPECT_TRUE(h.keys().empty());
}

TEST(TerminalImagePainter, SourcesOutsideTheImageOrPixelsMissingReadNothingBeyondTheBuffer) {
    // A 2 x 2 image whose placement asks for 5 x 5 pixels from (1, 1): the one pixel inside shows,
    // stretched over the cell.
    HandPaint h;
    h.image(1, 2, 2, 0xff0000ffu, 1);
    h.place(7, 1, {1, 1, 5, 5});
    const QImage image = h.paint();
    EXPECT_TRUE(allPixels(image, QRect(0, 0, 10, 20), red));
    EXPECT_TRUE(allPixels(image, QRect(10, 0, 30, 40), qRgba(0, 0, 0, 0)));

    // Pixels one byte short of the image's size draw nothing.
    HandPaint shortPixels;
    shortPixels.image(1, 2, 2, 0xff0000ffu, 1);
    auto bytes = solidPixels(2, 2, 0xff0000ffu);
    bytes.pop_back();
    shortPixels.kitty.imagesById[1].rgba = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    shortPixels.place(7, 1, {0, 0, 2, 2});
    EXPECT_TRUE(allPixels(shortPixels.paint(), QRect(0, 0, 40, 40), qRgba(0, 0, 0, 0)));
    EXPECT_TRUE(shortPixels.keys().empty());
}

} // namespace
} // namespace pallux
