#include "engine/metal/MetalCustomGlyphs.h"

#include <gtest/gtest.h>

namespace pallux {
namespace {

// Coverage (the alpha byte) of a bitmap pixel, rows top down.
int alphaAt(const std::vector<uint8_t>& pixels, int64_t width, int64_t x, int64_t y) {
    return pixels[size_t((y * width + x) * 4 + 3)];
}

TEST(MetalCustomGlyphs, PowerlineTriangleHasItsBaseLeftAndItsApexOnTheRoundedMiddle) {
    // 9 x 18 pixels at scale 2: the apex sits on the boundary between rows 8 and 9.
    const auto bitmap = renderCustomGlyphBitmap(0xE0B0, 9, 18, 2, 2, false);
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->size(), size_t(9 * 18 * 4));
    for (int y = 1; y < 17; ++y)
        EXPECT_EQ(alphaAt(*bitmap, 9, 0, y), 255) << "row " << y;
    EXPECT_EQ(alphaAt(*bitmap, 9, 8, 0), 0);
    EXPECT_EQ(alphaAt(*bitmap, 9, 8, 17), 0);
    EXPECT_GT(alphaAt(*bitmap, 9, 8, 8), 0);
    EXPECT_EQ(alphaAt(*bitmap, 9, 8, 8), alphaAt(*bitmap, 9, 8, 9));
    // Pure white coverage: premultiplied colour equals alpha.
    const size_t mid = size_t((9 * 9 + 4) * 4);
    EXPECT_EQ((*bitmap)[mid], (*bitmap)[mid + 3]);

    // An odd height puts the middle on a half pixel; it rounds upward (y up), so the apex lies
    // between rows 7 and 8 counted from the top and row 9 is left almost bare.
    const auto odd = renderCustomGlyphBitmap(0xE0B0, 9, 17, 1, 1, false);
    ASSERT_TRUE(odd);
    EXPECT_GT(alphaAt(*odd, 9, 8, 7), 64);
    EXPECT_LT(alphaAt(*odd, 9, 8, 9), 32);
}

TEST(MetalCustomGlyphs, CutOutTrianglesFillTheRestOfTheCell) {
    // U+E0D7 cuts the triangle from the left edge, U+E0D6 from the right.
    for (const auto& [cp, flatX, farX] : {std::tuple{0xE0D7u, 0, 19}, std::tuple{0xE0D6u, 19, 0}}) {
        const auto bitmap = renderCustomGlyphBitmap(cp, 20, 40, 1, 1, false);
        ASSERT_TRUE(bitmap) << std::hex << cp;
        EXPECT_EQ(alphaAt(*bitmap, 20, flatX, 20), 0) << std::hex << cp;
        EXPECT_EQ(alphaAt(*bitmap, 20, farX, 0), 255) << std::hex << cp;
        EXPECT_EQ(alphaAt(*bitmap, 20, farX, 39), 255) << std::hex << cp;
    }
}

TEST(MetalCustomGlyphs, OnlyGeometryCodePointsAreDrawn) {
    for (uint32_t cp = 0xE0C4; cp <= 0xE0D5; ++cp)
        EXPECT_FALSE(renderCustomGlyphBitmap(cp, 10, 20, 1, 1, true)) << std::hex << cp;
    EXPECT_FALSE(renderCustomGlyphBitmap('A', 10, 20, 1, 1, true));
    EXPECT_FALSE(renderCustomGlyphBitmap(0x2500, 0, 20, 1, 1, true));
    EXPECT_TRUE(renderCustomGlyphBitmap(0x2588, 10, 20, 1, 1, true));
}

TEST(MetalCustomGlyphs, BoxDrawingIsNeverAntiAliasedAndBlocksFollowTheSwitch) {
    const auto line = renderCustomGlyphBitmap(0x2500, 9, 18, 1.5, 2, true);
    ASSERT_TRUE(line);
    int inked = 0;
    for (size_t i = 3; i < line->size(); i += 4) {
        EXPECT_TRUE((*line)[i] == 0 || (*line)[i] == 255) << int((*line)[i]);
        inked += (*line)[i] == 255;
    }
    EXPECT_GT(inked, 0);

    // The lower one-eighth block of a 7-pixel cell ends at 7/8 pixel: snapped outward without
    // anti-aliasing, partly covered with it.
    const auto hard = renderCustomGlyphBitmap(0x2581, 7, 7, 1, 1, false);
    const auto soft = renderCustomGlyphBitmap(0x2581, 7, 7, 1, 1, true);
    ASSERT_TRUE(hard && soft);
    EXPECT_EQ(alphaAt(*hard, 7, 3, 6), 255);
    EXPECT_GT(alphaAt(*soft, 7, 3, 6), 0);
    EXPECT_LT(alphaAt(*soft, 7, 3, 6), 255);
}

struct CacheFixture {
    ByteAtlasTextureFactory factory;
    std::unique_ptr<GlyphAtlas> gray = GlyphAtlas::make(factory, GlyphAtlasFormat::grayscale, 256, 256);
    int changes = 0;
    MetalCustomGlyphCache cache{*gray, [this](GlyphAtlas&, int64_t) { ++changes; }};
};

TEST(MetalCustomGlyphs, EntriesAreKeyedByWholePixelsAndRoundedScale) {
    CacheFixture f;
    const auto a = f.cache.entry(0xE0B0, 18, 36, 1.9, 2, true);
    const auto b = f.cache.entry(0xE0B0, 18, 36, 2.1, 2, true);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->region, b->region);
    EXPECT_EQ(f.cache.count(), 1u);
    EXPECT_EQ(f.changes, 1);
    EXPECT_EQ(a->width, 18);
    EXPECT_EQ(a->height, 36);
    EXPECT_EQ(CustomGlyphKey::make(0xE0B0, 18, 36, 0.4, 1, true).scale, 1);

    // The coverage reached the atlas, the bitmap's bottom row at the region's first texel row:
    // the lower one-eighth block is inked at the start of its region and bare at its end.
    const auto low = f.cache.entry(0x2581, 8, 16, 1, 1, false);
    ASSERT_TRUE(low);
    const auto texels = f.gray->texture().readAll();
    const auto& r = low->region;
    EXPECT_EQ(texels[size_t(r.y * 256 + r.x)], 255);
    EXPECT_EQ(texels[size_t((r.y + 1) * 256 + r.x + 7)], 255);
    EXPECT_EQ(texels[size_t((r.y + 15) * 256 + r.x)], 0);
    f.cache.removeAll();

    EXPECT_FALSE(f.cache.entry(0xE0C8, 18, 36, 2, 2, true));
    EXPECT_FALSE(f.cache.entry(0xE0B0, 0, 36, 2, 2, true));
    EXPECT_EQ(f.cache.count(), 0u);
}

TEST(MetalCustomGlyphs, NoEntryWithoutAtlasRoom) {
    CacheFixture f;
    f.gray->setFrozen(true);
    int made = 0;
    for (int height = 40; height < 400; height += 40)
        made += f.cache.entry(0x2588, 200, height, 1, 1, false).has_value();
    EXPECT_GT(made, 0);
    EXPECT_LT(made, 9);
    EXPECT_EQ(f.cache.count(), size_t(made));
}

} // namespace
} // namespace pallux
