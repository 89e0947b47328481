/*
 * Checks the glyph atlas from outside, on textures in ordinary memory, so placement, growth,
 * resets and writes can be compared texel by texel without a GPU. Apart from the side limit test,
 * each test makes a factory and then an atlas, in that order because the atlas keeps a reference
 * to the factory. It asks for regions until the wanted state is reached, then looks at the
 * returned rectangles, the texels read back or the captured log lines. The expected positions
 * follow from one rule: a glyph takes up its width and height plus 2.
 */
#include "engine/metal/GlyphAtlas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log/Log.h"

namespace pallux {
namespace {

// Collects the log lines written while it lives.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        platform::Log::setSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    // The sink holds a pointer to this object, so it is replaced here, before the lines are
    // destroyed.
    ~LogCapture() { platform::Log::setSink({}); }
    // Counts the lines that contain the text, so a line holding it twice counts once.
    int count(std::string_view text) const {
        int n = 0;
        for (const auto& line : lines)
            n += line.find(text) != std::string::npos;
        return n;
    }
};

// A bitmap of one BGRA pixel value per position: alpha = the pixel's index + 1.
std::vector<uint8_t> numberedBitmap(int64_t width, int64_t height) {
    std::vector<uint8_t> pixels(size_t(width * height * 4));
    // Blue is i and alpha is i + 1, so a 3 x 2 bitmap has alphas 1 to 6 and none of its texels
    // looks empty. Bytes wrap past 255, which larger bitmaps would have to allow for.
    for (int64_t i = 0; i < width * height; ++i) {
        pixels[size_t(i * 4)] = uint8_t(i);
        pixels[size_t(i * 4 + 3)] = uint8_t(i + 1);
    }
    return pixels;
}

TEST(GlyphAtlas, SideLimitComesFromTheEnvironmentValue) {
    struct Case {
        std::optional<std::string_view> value;
        int64_t deviceMax;
        int64_t grayscale;
        int64_t bgra;
    };
    // Numbers are clamped, so 100 and -5 give 256, while 20000 gives 16384 or 8192 depending on
    // the device. Text that is no number falls back to the format's own default, and so does the
    // 23-digit value, which does not fit 64 bits.
    for (const Case c : {
             Case{std::nullopt, 16384, 8192, 4096},
             Case{"100", 16384, 256, 256},
             Case{"-5", 16384, 256, 256},
             Case{"+512", 16384, 512, 512},
             Case{"", 16384, 8192, 4096},
             Case{"-", 16384, 8192, 4096},
             Case{"x", 16384, 8192, 4096},
             Case{"12x", 16384, 8192, 4096},
             Case{"99999999999999999999999", 16384, 8192, 4096},
             Case{"20000", 16384, 16384, 16384},
             Case{"20000", 8192, 8192, 8192},
         }) {
        const std::string label(c.value.value_or("(unset)"));
        EXPECT_EQ(GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat::grayscale, c.deviceMax, c.value), c.grayscale)
            << label;
        EXPECT_EQ(GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat::bgra, c.deviceMax, c.value), c.bgra) << label;
    }
}

TEST(GlyphAtlas, RendererAtlasesStartAtTheirInitialSides) {
    ByteAtlasTextureFactory factory;
    // makeForRenderer reads the process environment, so a value inherited from the shell would
    // change the limits expected below.
    unsetenv("PALLUX_ATLAS_MAX");
    auto gray = GlyphAtlas::makeForRenderer(factory, GlyphAtlasFormat::grayscale, 16384);
    auto color = GlyphAtlas::makeForRenderer(factory, GlyphAtlasFormat::bgra, 16384);
    ASSERT_TRUE(gray && color);
    EXPECT_EQ(gray->size(), 1024);
    EXPECT_EQ(gray->maxSize(), 8192);
    EXPECT_EQ(color->size(), 256);
    EXPECT_EQ(color->maxSize(), 4096);

    // A limit below the usual first side of 1024 also lowers the first side, so this atlas starts
    // full-grown.
    setenv("PALLUX_ATLAS_MAX", "512", 1);
    auto small = GlyphAtlas::makeForRenderer(factory, GlyphAtlasFormat::grayscale, 16384);
    // Unset before the assertion, which leaves the test when it fails and would pass the value on
    // to later tests.
    unsetenv("PALLUX_ATLAS_MAX");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), 512);
    EXPECT_EQ(small->maxSize(), 512);

    // The first side would be 256, more than this factory can make, so there is no atlas at all.
    ByteAtlasTextureFactory none(128);
    EXPECT_FALSE(GlyphAtlas::makeForRenderer(none, GlyphAtlasFormat::bgra, 16384));
}

TEST(GlyphAtlas, ShelvesPackLeftToRightWithAGutter) {
    ByteAtlasTextureFactory factory;
    auto atlas = GlyphAtlas::make(factory, GlyphAtlasFormat::grayscale, 32, 32);
    // With its gutter the glyph covers columns 0 to 11 and rows 0 to 13. The next one starts at
    // column 12, which puts its own texels at 13.
    EXPECT_EQ(atlas->ensureRegion(10, 12), (AtlasRegion{1, 1, 10, 12}));
    EXPECT_EQ(atlas->ensureRegion(10, 12), (AtlasRegion{13, 1, 10, 12}));
    // 8 + 2 no longer fits beside them (24 + 10 > 32): a new shelf under the tallest (14).
    EXPECT_EQ(atlas->ensureRegion(8, 4), (AtlasRegion{1, 15, 8, 4}));
    EXPECT_EQ(atlas->ensureRegion(4, 4), (AtlasRegion{11, 15, 4, 4}));
    EXPECT_FALSE(atlas->ensureRegion(0, 4));
    EXPECT_FALSE(atlas->ensureRegion(4, -1));
    // Larger than the limit can ever hold: no growth, no reset.
    EXPECT_FALSE(atlas->ensureRegion(31, 4));
    EXPECT_FALSE(atlas->didReset());
    // The shelf was filled up to column 16 (10 + 6), so x is 17: the refused requests moved
    // nothing.
    EXPECT_EQ(atlas->ensureRegion(4, 4), (AtlasRegion{17, 15, 4, 4}));
}

TEST(GlyphAtlas, GrowthDoublesAndKeepsEarlierTexels) {
    LogCapture log;
    ByteAtlasTextureFactory factory;
    auto atlas = GlyphAtlas::make(factory, GlyphAtlasFormat::grayscale, 1024, 8192);
    const auto first = atlas->ensureRegion(3, 2);
    ASSERT_TRUE(first);
    atlas->write(*first, numberedBitmap(3, 2), 3, 2);
    const auto before = atlas->texture().readAll();

    // Fill the first side with shelves of 1000-texel-wide glyphs until one no longer fits.
    while (atlas->size() == 1024)
        ASSERT_TRUE(atlas->ensureRegion(1000, 100));
    // Each wide glyph takes 102 rows and the small one shares the first shelf (5 + 1002 <= 1024).
    // Ten shelves use 1020 rows, so the eleventh wide glyph forces the growth.
    EXPECT_EQ(atlas->size(), 2048);
    EXPECT_FALSE(atlas->didReset());
    EXPECT_EQ(log.count("glyph atlas (grayscale) grow: 1024 -> 2048"), 1);
    const auto after = atlas->texture().readAll();
    // The 3 x 2 glyph with its gutter is 5 x 4 texels. Positions stay the same after growth, but a
    // row is now 2048 texels long, hence the two strides.
    for (int64_t y = 0; y < 4; ++y)
        for (int64_t x = 0; x < 5; ++x)
            EXPECT_EQ(after[size_t(y * 2048 + x)], before[size_t(y * 1024 + x)]) << x << "," << y;
}

TEST(GlyphAtlas, FullAtTheLimitResetsAndLogsOnce) {
    LogCapture log;
    ByteAtlasTextureFactory factory;
    // A glyph takes 102 texels each way, so five shelves of five fill the atlas. Calls 26 and 51
    // of the 60 find it full and reset it.
    auto atlas = GlyphAtlas::make(factory, GlyphAtlasFormat::grayscale, 512, 512);
    int resets = 0;
    for (int i = 0; i < 60; ++i) {
        const auto region = atlas->ensureRegion(100, 100);
        ASSERT_TRUE(region);
        if (atlas->didReset()) {
            ++resets;
            EXPECT_EQ(*region, (AtlasRegion{1, 1, 100, 100}));
        }
    }
    EXPECT_EQ(atlas->size(), 512);
    EXPECT_GE(resets, 2);
    EXPECT_EQ(log.count("glyph atlas (grayscale) reset at size 512: glyph working set exceeds capacity"), 1);
    // The flag describes the last call only.
    atlas->ensureRegion(1, 1);
    EXPECT_FALSE(atlas->didReset());
}

TEST(GlyphAtlas, FailedGrowthResetsInstead) {
    LogCapture log;
    ByteAtlasTextureFactory factory;
    auto atlas = GlyphAtlas::make(factory, GlyphAtlasFormat::bgra, 256, 4096);
    // Lowered only after the 256 texture exists, so the atlas is valid but its growth to 512 must
    // fail. Two glyphs of 202 texels cannot share 256 in either direction, so the second request
    // needs that growth.
    factory.setMaxSide(256);
    ASSERT_TRUE(atlas->ensureRegion(200, 200));
    const auto region = atlas->ensureRegion(200, 200);
    ASSERT_TRUE(region);
    EXPECT_TRUE(atlas->didReset());
    EXPECT_EQ(atlas->size(), 256);
    EXPECT_EQ(log.count("glyph atlas (bgra) grow to 512 failed: texture allocation"), 1);
    EXPECT_EQ(log.count("glyph atlas (bgra) reset at size 256"), 1);
}

TEST(GlyphAtlas, FrozenAtlasPlacesWhileRoomLastsThenSkips) {
    LogCapture log;
    ByteAtlasTextureFactory factory;
    auto atlas = GlyphAtlas::make(factory, GlyphAtlasFormat::grayscale, 256, 1024);
    atlas->setFrozen(true);
    EXPECT_TRUE(atlas->ensureRegion(100, 100));
    EXPECT_TRUE(atlas->ensureRegion(100, 100));
    EXPECT_TRUE(atlas->ensureRegion(100, 100));
    EXPECT_TRUE(atlas->ensureRegion(100, 100));
    // Two shelves of two glyphs use 204 of 256 rows and a third would need 306. The limit of 1024
    // would allow growth, but not while frozen.
    EXPECT_FALSE(atlas->ensureRegion(100, 100));
    // The failed attempt opened the shelf at y 204: a low glyph still fits there, a tall one not.
    EXPECT_EQ(atlas->ensureRegion(10, 10), (AtlasRegion{1, 205, 10, 10}));
    EXPECT_FALSE(atlas->ensureRegion(10, 60));
    EXPECT_EQ(atlas->size(), 256);
    EXPECT_FALSE(atlas->didReset());
    // Two requests failed above, yet the line appears once.
    EXPECT_EQ(log.count("glyph atlas (grayscale) frozen and full; glyphs will be skipped this frame"), 1);
    atlas->setFrozen(false);
    // The request refused while frozen now succeeds, by doubling the side.
    EXPECT_TRUE(atlas->ensureRegion(100, 100));
    EXPECT_EQ(atlas->size(), 512);
}

// Rows are flipped (the image's bottom row first) and edge texels fill the gutter.
TEST(GlyphAtlas, WriteFlipsRowsAndRepeatsEdgesIntoTheGutter) {
    ByteAtlasTextureFactory factory;
    auto gray = GlyphAtlas::make(factory, GlyphAtlasFormat::grayscale, 256, 256);
    const auto region = gray->ensureRegion(3, 2);
    ASSERT_TRUE(region);
    // A grayscale atlas keeps just the alpha of each 4-byte pixel, here 1 to 6. Taking blue by
    // mistake would show as 0 to 5.
    gray->write(*region, numberedBitmap(3, 2), 3, 2);
    const auto texels = gray->texture().readAll();
    const auto at = [&](int64_t x, int64_t y) { return int(texels[size_t(y * 256 + x)]); };
    // Alpha of the image: top row 1 2 3, bottom row 4 5 6; the region's first row is the bottom.
    const int expected[4][5] = {{4, 4, 5, 6, 6}, {4, 4, 5, 6, 6}, {1, 1, 2, 3, 3}, {1, 1, 2, 3, 3}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(at(x, y), expected[y][x]) << x << "," << y;
    // Column 5 is the first one beyond the right gutter, so the write must leave it alone.
    EXPECT_EQ(at(5, 0), 0);

    auto color = GlyphAtlas::make(factory, GlyphAtlasFormat::bgra, 256, 256);
    const auto colorRegion = color->ensureRegion(3, 2);
    const auto pixels = numberedBitmap(3, 2);
    color->write(*colorRegion, pixels, 3, 2);
    const auto colorTexels = color->texture().readAll();
    // Texel (1, 1) is the image's bottom-left pixel, all four bytes as they came.
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(colorTexels[size_t((1 * 256 + 1) * 4 + b)], pixels[size_t(3 * 4 + b)]);

    // A bitmap of another size than the region writes nothing.
    auto other = GlyphAtlas::make(factory, GlyphAtlasFormat::grayscale, 256, 256);
    const auto otherRegion = other->ensureRegion(3, 2);
    other->write(*otherRegion, numberedBitmap(2, 2), 2, 2);
    const auto untouched = other->texture().readAll();
    // This check relies on a new texture starting out as zeros.
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](uint8_t v) { return v == 0; }));
}

} // namespace
} // namespace pallux
