#include "engine/frame/KittyPlacementCrop.h"

#include <gtest/gtest.h>

#include <limits>

namespace pallux {
namespace {

// A 4 x 3 image whose pixel (x, y) is R = x, G = y, B = 100 + 10 x + y, A = 255.
KittyGraphicsRenderImage numberedImage(int64_t width = 4, int64_t height = 3) {
    auto rgba = std::make_shared<std::vector<uint8_t>>();
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            rgba->insert(rgba->end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                       static_cast<uint8_t>(100 + 10 * x + y), 255});
    KittyGraphicsRenderImage image;
    image.imageId = 7;
    image.width = width;
    image.height = height;
    image.rgba = std::move(rgba);
    return image;
}

// The image pixels (x, y) of a crop, in order, as the numbered image encodes them.
std::vector<std::pair<int, int>> pixelsOf(const KittyCroppedImage& crop) {
    std::vector<std::pair<int, int>> pixels;
    EXPECT_EQ(crop.rgba.size(), static_cast<size_t>(crop.width * crop.height * 4));
    for (size_t i = 0; i + 3 < crop.rgba.size(); i += 4) {
        EXPECT_EQ(crop.rgba[i + 2], 100 + 10 * crop.rgba[i] + crop.rgba[i + 1]);
        pixels.emplace_back(crop.rgba[i], crop.rgba[i + 1]);
    }
    return pixels;
}

TEST(KittyPlacementCrop, TakesTheSourceRowsOfTheImage) {
    const auto crop = cropKittyImage(numberedImage(), {1, 1, 2, 2});
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->width, 2);
    EXPECT_EQ(crop->height, 2);
    EXPECT_EQ(pixelsOf(*crop), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {1, 2}, {2, 2}}));
}

TEST(KittyPlacementCrop, ASourceReachingOutsideIsClippedToTheImage) {
    struct Case {
        KittyGraphicsPixelRect source;
        int64_t x, y, width, height;
    };
    const int64_t big = std::numeric_limits<int64_t>::max();
    const Case cases[] = {
        {{2, 1, 5, 9}, 2, 1, 2, 2},      // past the right and bottom edges
        {{-3, -1, 5, 3}, 0, 0, 2, 2},    // before the left and top edges
        {{-1, -1, 10, 10}, 0, 0, 4, 3},  // around the whole image
        {{3, 2, big, big}, 3, 2, 1, 1},  // an extent that would overflow
        {{-big, 0, big, 1}, 0, 0, 0, 0}, // ends before the image
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.source.x << "," << c.source.y << " " << c.source.width << "x" << c.source.height);
        const auto crop = cropKittyImage(numberedImage(), c.source);
        if (c.width == 0) {
            EXPECT_FALSE(crop);
            continue;
        }
        ASSERT_TRUE(crop);
        EXPECT_EQ(crop->width, c.width);
        EXPECT_EQ(crop->height, c.height);
        std::vector<std::pair<int, int>> expected;
        for (int64_t y = c.y; y < c.y + c.height; ++y)
            for (int64_t x = c.x; x < c.x + c.width; ++x)
                expected.emplace_back(x, y);
        EXPECT_EQ(pixelsOf(*crop), expected);
    }
}

TEST(KittyPlacementCrop, NothingForAnEmptyOrOutsideSource) {
    const KittyGraphicsPixelRect sources[] = {
        {0, 0, 0, 2}, {0, 0, 2, -1}, {4, 0, 1, 1}, {0, 3, 1, 1}, {-2, 0, 2, 1}};
    for (const auto& source : sources)
        EXPECT_FALSE(cropKittyImage(numberedImage(), source));
}

TEST(KittyPlacementCrop, ABufferShorterThanTheImageIsNeverRead) {
    KittyGraphicsRenderImage shortImage = numberedImage();
    auto pixels = std::make_shared<std::vector<uint8_t>>(*shortImage.rgba);
    pixels->pop_back();
    shortImage.rgba = pixels;
    EXPECT_FALSE(cropKittyImage(shortImage, {0, 0, 1, 1}));

    KittyGraphicsRenderImage missing = numberedImage();
    missing.rgba = nullptr;
    EXPECT_FALSE(cropKittyImage(missing, {0, 0, 1, 1}));

    // A size whose byte count does not fit cannot pass the length check.
    KittyGraphicsRenderImage huge = numberedImage();
    huge.width = std::numeric_limits<int64_t>::max() / 2;
    huge.height = 4;
    EXPECT_FALSE(cropKittyImage(huge, {0, 0, 1, 1}));
    KittyGraphicsRenderImage negative = numberedImage();
    negative.width = -4;
    EXPECT_FALSE(cropKittyImage(negative, {0, 0, 1, 1}));

    // A longer buffer is fine: only the image's own rows are read.
    KittyGraphicsRenderImage longer = numberedImage();
    auto extra = std::make_shared<std::vector<uint8_t>>(*longer.rgba);
    extra->resize(extra->size() + 8, 0);
    longer.rgba = extra;
    const auto crop = cropKittyImage(longer, {3, 2, 1, 1});
    ASSERT_TRUE(crop);
    EXPECT_EQ(pixelsOf(*crop), (std::vector<std::pair<int, int>>{{3, 2}}));
}

} // namespace
} // namespace pallux
