#include "engine/metal/MetalImageTextures.h"

#include <gtest/gtest.h>

namespace pallux {
namespace {

// 2 x 2: the top row opaque red, the bottom row white at alpha 128.
const std::vector<uint8_t> redOverHalfWhite = {255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 255, 128, 255, 255, 255, 128};

TEST(MetalImageTextures, KittyPixelsArePremultipliedAndTurnedBottomUp) {
    const auto out = kittyPremultipliedRGBA(redOverHalfWhite, 2, 2, true);
    EXPECT_EQ(out, (std::vector<uint8_t>{128, 128, 128, 128, 128, 128, 128, 128, 255, 0, 0, 255, 255, 0, 0, 255}));
    // Without the flip the rows stay; the rounding is to the nearest value.
    EXPECT_EQ(kittyPremultipliedRGBA(std::vector<uint8_t>{200, 100, 1, 64}, 1, 1, false),
              (std::vector<uint8_t>{50, 25, 0, 64}));
    // A short buffer is never flipped, and its last partial pixel is copied as it is.
    const std::vector<uint8_t> shortPixels = {255, 0, 0, 255, 10, 20};
    EXPECT_EQ(kittyPremultipliedRGBA(shortPixels, 2, 2, true), (std::vector<uint8_t>{255, 0, 0, 255, 10, 20}));
}

TEST(MetalImageTextures, OnlyExactByteCountsAreWholeImages) {
    EXPECT_TRUE(isWholeRGBAImage(2, 2, 16));
    EXPECT_FALSE(isWholeRGBAImage(2, 2, 15));
    EXPECT_FALSE(isWholeRGBAImage(2, 2, 17));
    EXPECT_FALSE(isWholeRGBAImage(0, 2, 0));
    EXPECT_FALSE(isWholeRGBAImage(-2, -2, 16));
    // A product that overflows matches nothing.
    EXPECT_FALSE(isWholeRGBAImage(INT64_MAX / 2, 4, 0));
    EXPECT_FALSE(isWholeRGBAImage(int64_t(1) << 31, int64_t(1) << 31, 0));
}

} // namespace
} // namespace pallux
