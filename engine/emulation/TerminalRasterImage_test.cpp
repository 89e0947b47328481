/*
 * Checks raster pictures from creation to listing: the limits on size and bytes, the cutting into
 * slices, the sizing rules, refused insertions, scrolling, discarded pixels and the redraw range.
 * Tests that insert go through RasterTerminal, which takes the terminal lock around insertion and
 * listing, and then compare the placements with sizes worked out by hand. Where nothing should
 * happen, they look at the cursor, the count of lines with images and the update range instead.
 */
#include "engine/emulation/TerminalRasterImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/emulation/RasterImageLimits.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::TerminalFixture;
namespace Size = ImageSizeRequests;

// The byte count always matches the size, so a null result can come only from the size limits. The
// size must not be negative, as the product is cast to size_t.
std::shared_ptr<TerminalRasterImage> imageOf(int64_t width, int64_t height, uint32_t id = 1) {
    return TerminalRasterImage::make(id, width, height, std::vector<uint8_t>(size_t(width * height * 4), 0x80));
}

// Both helpers hold the terminal lock only for the one call, so a test must not already rely on it
// being held between them.
struct RasterTerminal : TerminalFixture {
    explicit RasterTerminal(TerminalOptions options = optionsOfSize(80, 24)) : TerminalFixture(std::move(options)) {}

    void insert(const std::shared_ptr<TerminalRasterImage>& image, int64_t cellWidth, int64_t cellHeight,
                ImageSizeRequest width, ImageSizeRequest height, bool keepAspect = true) {
        t().terminalLock().withLock(
            [&] { t().insertRasterImage(image, cellWidth, cellHeight, width, height, keepAspect); });
    }
    std::vector<TerminalRasterPlacement> placements() {
        return t().terminalLock().withLock([&] { return t().rasterImagePlacements(); });
    }
};

TEST(TerminalRasterImage, IsMadeOnlyWithinItsLimitsAndWithExactlyItsBytes) {
    // 16384x1024 passes in both orientations while one more row fails, which pins the area limit;
    // 16385x1 has a small area and pins the limit on a single side.
    const struct {
        int64_t width, height;
        int64_t byteDelta;
        bool made;
    } cases[] = {
        {1, 1, 0, true},
        {16384, 1024, 0, true},
        {1024, 16384, 0, true},
        {16384, 1025, 0, false},
        {16385, 1, 0, false},
        {1, 16385, 0, false},
        {0, 10, 0, false},
        {10, 0, 0, false},
        {-1, -1, 0, false},
        {10, 10, -1, false},
        {10, 10, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " with " +
                     std::to_string(c.byteDelta) + " bytes over");
        // The clamp keeps a negative product from reaching the size_t cast. For -1 x -1 the
        // product is 1, so four bytes are passed and the byte count agrees; only the size check
        // can refuse that case.
        const int64_t bytes = std::max<int64_t>(c.width * c.height, 0) * 4 + c.byteDelta;
        const auto image = TerminalRasterImage::make(7, c.width, c.height, std::vector<uint8_t>(size_t(bytes), 1));
        ASSERT_EQ(image != nullptr, c.made);
        if (image) {
            EXPECT_EQ(std::tuple(image->id(), image->width(), image->height()), std::tuple(7u, c.width, c.height));
        }
    }
}

TEST(TerminalRasterImage, IsCutIntoRowHighSlicesFromTheCursorDown) {
    RasterTerminal f;
    // The escape sequence counts from one, so the text starts at column 3 of row 2, just where the
    // picture is then placed.
    f.feed("\x1b[3;4Hunder");
    f.moveTo(3, 2);
    const auto image = imageOf(100, 50);
    // Fifty pixels over 20-pixel cells give two full slices and one of 10 pixels.
    f.insert(image, 10, 20, Size::Auto{}, Size::Auto{});

    const auto placements = f.placements();
    ASSERT_EQ(placements.size(), 3u);
    const double heights[] = {20, 20, 10};
    const double sourceYs[] = {0, 20, 40};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& p = placements[i];
        EXPECT_EQ(p.image, image);
        EXPECT_EQ(std::pair(p.column, p.row), std::pair(int64_t(3), int64_t(2 + i)));
        EXPECT_EQ(p.width, 100);
        EXPECT_EQ(p.height, heights[i]);
        EXPECT_EQ(p.sourceY, sourceYs[i]);
        // Drawn at its own size, the picture has a scale of one, so source heights equal the
        // heights on screen.
        EXPECT_EQ(p.sourceHeight, heights[i]);
    }
    // The cursor is below the picture, in the column it began in; the text under it stays.
    EXPECT_EQ(f.cursor(), (Position{3, 5}));
    EXPECT_EQ(f.row(2), "   under");
    // A slice reports the whole pixels it covers.
    const auto& images = *f.b().lines()[4]->images();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(std::pair(images[0]->pixelWidth(), images[0]->pixelHeight()), std::pair(int64_t(100), int64_t(10)));
}

TEST(TerminalRasterImage, RequestsSizeThePicture) {
    // The w and h columns are the whole picture's final size. For 50 percent of the width, 80
    // cells of 10 pixels make 800, so w is 400 and, with the 2:1 aspect kept, h is 200.
    const struct {
        const char* name;
        int64_t imageWidth, imageHeight;
        int64_t cellWidth, cellHeight;
        ImageSizeRequest width, height;
        bool keepAspect;
        double w, h;
    } cases[] = {
        {"own size", 30, 45, 8, 20, Size::Auto{}, Size::Auto{}, true, 30, 45},
        {"cells wide, aspect kept", 200, 100, 8, 20, Size::Cells{10}, Size::Auto{}, true, 80, 40},
        {"cells tall, aspect kept", 200, 100, 8, 20, Size::Auto{}, Size::Cells{2}, true, 80, 40},
        {"percent of the terminal's width", 200, 100, 10, 20, Size::Percent{50}, Size::Auto{}, true, 400, 200},
        {"percent of the terminal's height", 100, 100, 10, 20, Size::Auto{}, Size::Percent{50}, false, 100, 240},
        {"pixels, aspect not kept", 100, 200, 8, 20, Size::Pixels{300}, Size::Pixels{30}, false, 300, 30},
        // A tall picture asked into a square box fits inside it rather than filling it cropped.
        {"a box, aspect kept: tall picture", 100, 200, 8, 20, Size::Pixels{100}, Size::Pixels{100}, true, 50, 100},
        {"a box, aspect kept: wide picture", 200, 100, 8, 20, Size::Pixels{100}, Size::Pixels{100}, true, 100, 50},
        {"one size asked, aspect not kept", 200, 100, 8, 20, Size::Cells{5}, Size::Auto{}, false, 40, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RasterTerminal f;
        f.insert(imageOf(c.imageWidth, c.imageHeight), c.cellWidth, c.cellHeight, c.width, c.height, c.keepAspect);
        const auto placements = f.placements();
        ASSERT_FALSE(placements.empty());
        double height = 0;
        double source = 0;
        for (const auto& p : placements) {
            EXPECT_DOUBLE_EQ(p.width, c.w);
            // The running sum is where the previous band ended, so this fails if two slices
            // overlap or leave a gap in the source.
            EXPECT_DOUBLE_EQ(p.sourceY, source);
            height += p.height;
            source += p.sourceHeight;
        }
        EXPECT_DOUBLE_EQ(height, c.h);
        EXPECT_DOUBLE_EQ(source, double(c.imageHeight));
        // A partial row still takes a slice: 45 pixels in 20-pixel cells make three.
        EXPECT_EQ(int64_t(placements.size()), int64_t(std::ceil(c.h / double(c.cellHeight))));
    }
}

TEST(TerminalRasterImage, InsertsNothingWhenASizeIsOutOfRange) {
    // This picture was valid when made and keeps its width and height, so only the missing pixels
    // can cause the refusal.
    const auto discarded = imageOf(10, 10);
    discarded->discardPixels();
    const struct {
        const char* name;
        std::shared_ptr<TerminalRasterImage> image;
        int64_t cellWidth, cellHeight;
        ImageSizeRequest width, height;
    } cases[] = {
        {"no cell width", imageOf(10, 10), 0, 20, Size::Auto{}, Size::Auto{}},
        {"negative cell height", imageOf(10, 10), 8, -20, Size::Auto{}, Size::Auto{}},
        {"no pixels left", discarded, 8, 20, Size::Auto{}, Size::Auto{}},
        {"100,000 pixels tall", imageOf(10, 10), 8, 20, Size::Auto{}, Size::Pixels{100000}},
        {"past 65,535 pixels wide", imageOf(10, 10), 8, 20, Size::Pixels{65536}, Size::Auto{}},
        {"no height", imageOf(10, 10), 8, 20, Size::Auto{}, Size::Pixels{0}},
        {"negative cells", imageOf(10, 10), 8, 20, Size::Cells{-3}, Size::Auto{}},
        {"4,097 rows", imageOf(10, 10), 8, 1, Size::Auto{}, Size::Pixels{4097}},
        // A thin picture asked wide with its aspect kept would be millions of rows tall.
        {"thin and tall", imageOf(1, 16384), 8, 1, Size::Pixels{4}, Size::Auto{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RasterTerminal f;
        f.moveTo(2, 3);
        // Cleared after the cursor move, so that a range found later can come only from the
        // insertion.
        f.t().clearUpdateRange();
        f.insert(c.image, c.cellWidth, c.cellHeight, c.width, c.height);
        EXPECT_EQ(f.cursor(), (Position{2, 3}));
        EXPECT_EQ(f.b().linesWithImagesCount(), 0);
        EXPECT_EQ(f.t().getUpdateRange(), std::nullopt);
    }
    // The most rows a picture may take.
    RasterTerminal f(optionsOfSize(80, 24, 5000));
    // With cells one pixel tall, the height in pixels is also the number of slices. Aspect is off
    // so that the width stays at 10 instead of growing with the height.
    f.insert(imageOf(10, 10), 8, 1, Size::Auto{}, Size::Pixels{RasterImageLimits::maximumStrips}, false);
    EXPECT_EQ(f.b().linesWithImagesCount(), RasterImageLimits::maximumStrips);
}

TEST(TerminalRasterImage, PlacementsFollowTheViewportAndThePixels) {
    RasterTerminal f(optionsOfSize(20, 6));
    const auto first = imageOf(4, 40, 1);
    const auto second = imageOf(8, 20, 2);
    // At the bottom row each slice scrolls the screen up by one.
    f.moveTo(0, 5);
    // Two slices from row 5 cause two scrolls, which leave them on rows 3 and 4 with the cursor
    // still on row 5.
    f.insert(first, 10, 20, Size::Auto{}, Size::Auto{});
    EXPECT_EQ(f.cursor(), (Position{0, 5}));
    // A second picture on the first one's top row, attached after it.
    f.moveTo(5, 3);
    f.insert(second, 10, 20, Size::Auto{}, Size::Auto{});
    // Keeps the order of the list, so the comparisons below check order as well as position.
    const auto rowsOf = [&] {
        std::vector<std::tuple<uint32_t, int64_t, int64_t>> rows;
        for (const auto& p : f.placements())
            rows.emplace_back(p.image->id(), p.row, p.column);
        return rows;
    };
    using Rows = std::vector<std::tuple<uint32_t, int64_t, int64_t>>;
    // Placements run from the top row down and, within a row, in the order attached; that puts the
    // second picture between the first one's two slices.
    EXPECT_EQ(rowsOf(), (Rows{{1, 3, 0}, {2, 3, 5}, {1, 4, 0}}));

    // Scrolled out of the viewport the slices are not listed; scrolled back they are, on the rows
    // they now have.
    f.feed("\x1b[6H\n\n\n\n\n\n");
    // Six line feeds from the bottom row scroll by six, taking rows 3 and 4 above the viewport.
    EXPECT_EQ(rowsOf(), Rows());
    // Going back four of the six rows leaves a net shift of two, so rows 3 and 4 now show as 1 and
    // 2.
    f.t().scrollViewport(-4, false);
    EXPECT_EQ(rowsOf(), (Rows{{1, 1, 0}, {2, 1, 5}, {1, 2, 0}}));

    // The discarded picture's slices go from the list, though the lines still hold them.
    first->discardPixels();
    EXPECT_EQ(rowsOf(), (Rows{{2, 1, 5}}));
    // Two lines, not three slices, are counted: the one both pictures share and the one below it.
    EXPECT_EQ(f.b().linesWithImagesCount(), 2);
    // Inserting it again does nothing.
    f.moveTo(0, 0);
    f.insert(first, 10, 20, Size::Auto{}, Size::Auto{});
    EXPECT_EQ(f.b().linesWithImagesCount(), 2);
}

TEST(TerminalRasterImage, InsertionMarksTheScreenForRedraw) {
    RasterTerminal f(optionsOfSize(20, 6));
    f.t().clearUpdateRange();
    f.insert(imageOf(4, 20), 10, 20, Size::Auto{}, Size::Auto{});
    // The picture fills just one row, yet the range covers all six, 0 to 5, because insertion ends
    // by marking the full screen.
    EXPECT_EQ(f.t().getUpdateRange(), std::optional(std::pair(int64_t(0), int64_t(5))));
}

} // namespace
} // namespace pallux
