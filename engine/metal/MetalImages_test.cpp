#include "engine/metal/MetalImages.h"

#include <gtest/gtest.h>

#include <array>

namespace pallux {
namespace {

using Mode = BufferLine::RenderLineMode;

TEST(MetalImages, KittyPixelsArePremultipliedAndFlippedOnlyWhenTheyAreAWholeImage) {
    struct Case {
        const char* name;
        std::vector<uint8_t> rgba;
        std::optional<int64_t> width, height;
        std::vector<uint8_t> expected;
    };
    const std::vector<uint8_t> redOverWhiteHalf{255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 255, 128, 255, 255, 255, 128};
    const Case cases[] = {
        // Top row opaque red, bottom row white at alpha 128: the bottom row comes first.
        {"2 x 2", redOverWhiteHalf, 2, 2,
         {128, 128, 128, 128, 128, 128, 128, 128, 255, 0, 0, 255, 255, 0, 0, 255}},
        {"one pixel high", {200, 100, 50, 128, 10, 20, 30, 0}, 2, 1, {100, 50, 25, 128, 0, 0, 0, 0}},
        {"no size given", {200, 100, 50, 128, 10, 20, 30, 255}, std::nullopt, 2, {100, 50, 25, 128, 10, 20, 30, 255}},
        // One byte short of 2 x 2: no row moves and the partial pixel stays as it was.
        {"short", {255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 255, 128, 9, 9, 9}, 2, 2,
         {255, 0, 0, 255, 255, 0, 0, 255, 128, 128, 128, 128, 9, 9, 9}},
        {"under one pixel", {1, 2, 3}, 1, 1, {1, 2, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kittyPremultipliedRGBA(c.rgba, c.width, c.height, true), c.expected) << c.name;
    EXPECT_EQ(kittyPremultipliedRGBA(redOverWhiteHalf, 2, 2, false),
              (std::vector<uint8_t>{255, 0, 0, 255, 255, 0, 0, 255, 128, 128, 128, 128, 128, 128, 128, 128}));
}

// A 40 x 60 point view of 10 x 20 point cells (three rows) at scale 2, image scale 2; every kitty
// image is a 100 x 100 texture named after its id.
struct Pictures {
    KittyGraphicsRenderSnapshot kitty;
    RowPlacementGeometry g;
    Pictures() {
        g.viewHeight = 60;
        g.cellWidth = 10;
        g.cellHeight = 20;
        g.scale = 2;
        g.viewWidthPx = 80;
        g.imageScale = 2;
        g.kitty = &kitty;
        g.kittyTexture = [this](uint32_t id) -> std::optional<KittyTextureRef> {
            if (!kitty.imagesById.contains(id))
                return std::nullopt;
            return KittyTextureRef{id, 100, 100};
        };
    }
    KittyGraphicsRenderPlacement& place(uint32_t imageId, KittyGraphicsCellGeometry geometry, int32_t z = 0) {
        kitty.imagesById[imageId].imageId = imageId;
        KittyGraphicsRenderPlacement p;
        p.imageId = imageId;
        p.visibleSource = {0, 0, 100, 100};
        p.geometry = geometry;
        p.zIndex = z;
        kitty.placements.push_back(p);
        return kitty.placements.back();
    }
    RowDrawData placeAt(int64_t screenRow, const PreparedRow& row = {}) {
        g.screenRow = screenRow;
        return placeRow(row, g);
    }
};

// The drawn rectangle of a picture in pixels (x0, y0, x1, y1) and its texture rectangle.
struct Quad {
    float x0, y0, x1, y1, u0, v0, u1, v1;
    bool operator==(const Quad&) const = default;
};
Quad quadOf(const ImageDraw& draw) {
    EXPECT_EQ(draw.vertices.size(), 6u);
    const GlyphVertex& a = draw.vertices[0];
    const GlyphVertex& b = draw.vertices[4];
    return {a.position.x, a.position.y, b.position.x, b.position.y, a.texCoord.x, a.texCoord.y, b.texCoord.x, b.texCoord.y};
}
std::ostream& operator<<(std::ostream& out, const Quad& q) {
    return out << "(" << q.x0 << "," << q.y0 << ")-(" << q.x1 << "," << q.y1 << ") uv (" << q.u0 << "," << q.v0
               << ")-(" << q.u1 << "," << q.v1 << ")";
}

TEST(MetalImages, TheZIndexChoosesTheLayerOfAPlacement) {
    Pictures p;
    p.place(1, {0, 0, 1, 1}, -1'073'741'825);
    p.place(2, {0, 0, 1, 1}, -1'073'741'824);
    p.place(3, {0, 0, 1, 1}, -1);
    p.place(4, {0, 0, 1, 1}, 0);
    p.place(5, {0, 0, 1, 1}, 7).isVirtual = true;
    const RowDrawData data = p.placeAt(0);
    ASSERT_EQ(data.belowBackgroundImageDraws.size(), 1u);
    EXPECT_EQ(data.belowBackgroundImageDraws[0].texture, 1u);
    ASSERT_EQ(data.underImageDraws.size(), 2u);
    EXPECT_EQ(data.underImageDraws[0].texture, 2u);
    EXPECT_EQ(data.underImageDraws[1].texture, 3u);
    ASSERT_EQ(data.overImageDraws.size(), 1u);
    EXPECT_EQ(data.overImageDraws[0].texture, 4u);
    EXPECT_TRUE(data.placeholderImageDraws.empty());
}

TEST(MetalImages, PlacementsDrawTheirOwnBandInEveryRowTheyCrossAndFollowTheirOffsets) {
    Pictures p;
    // Two columns from column 1 over all three rows, 10 image pixels (5 points) in from the left.
    p.place(1, {1, 0, 2, 3}).pixelOffsetX = 10;
    for (int64_t row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const RowDrawData data = p.placeAt(row);
        ASSERT_EQ(data.overImageDraws.size(), 1u);
        // x from 15 to 30 points; y the row's band, and the band's third of the picture.
        const float bottom = float(2 - row) * 40;
        const float v0 = float(2 - row) / 3.0f;
        const Quad q = quadOf(data.overImageDraws[0]);
        EXPECT_EQ(q.x0, 30);
        EXPECT_EQ(q.x1, 60);
        EXPECT_EQ(q.y0, bottom);
        EXPECT_EQ(q.y1, bottom + 40);
        EXPECT_FLOAT_EQ(q.u0, 0);
        EXPECT_FLOAT_EQ(q.u1, 1);
        EXPECT_NEAR(q.v0, v0, 1e-6);
        EXPECT_NEAR(q.v1, v0 + 1.0f / 3, 1e-6);
    }
    // A vertical offset moves the top edge down (10 image pixels, 5 points) and keeps the bottom,
    // as the CPU painter draws it: y counts up here, so the top comes down from 120 to 110 px.
    p.kitty.placements[0] = {};
    p.kitty.placements[0].imageId = 1;
    p.kitty.placements[0].visibleSource = {0, 0, 100, 100};
    p.kitty.placements[0].geometry = {0, 0, 1, 1};
    p.kitty.placements[0].pixelOffsetY = 10;
    const RowDrawData offset = p.placeAt(0);
    ASSERT_EQ(offset.overImageDraws.size(), 1u);
    EXPECT_EQ(quadOf(offset.overImageDraws[0]), (Quad{0, 80, 20, 110, 0, 0, 1, 1}));
    // A placement whose image has no texture draws nothing.
    p.kitty.imagesById.clear();
    EXPECT_TRUE(p.placeAt(0).overImageDraws.empty());
}

TEST(MetalImages, PlaceholderCellsShowTheirPartOfTheFittedVirtualPicture) {
    Pictures p;
    p.place(9, {0, 0, 4, 1}).isVirtual = true;
    PreparedRow row;
    for (int64_t col = 0; col < 4; ++col)
        row.kittyPlaceholders.push_back({0, col, 9, 0, 0, col, 0});
    // A cell of another image, and one beyond the placement's grid, draw nothing.
    row.kittyPlaceholders.push_back({0, 3, 8, 0, 0, 0, 0});
    row.kittyPlaceholders.push_back({0, 3, 9, 0, 1, 3, 0});
    const RowDrawData data = p.placeAt(2, row);
    // 100 x 100 pixels fitted into the 40 x 20 points of the grid: a 20-point square at x 10-30,
    // its left half in column 1 and its right half in column 2.
    ASSERT_EQ(data.placeholderImageDraws.size(), 2u);
    EXPECT_EQ(quadOf(data.placeholderImageDraws[0]), (Quad{20, 0, 40, 40, 0, 0, 0.5, 1}));
    EXPECT_EQ(quadOf(data.placeholderImageDraws[1]), (Quad{40, 0, 60, 40, 0.5, 0, 1, 1}));
}

TEST(MetalImages, RowPicturesHangFromTheRowTopAndDoubledRowsClipThem) {
    Pictures p;
    PreparedRow row;
    // 15 points wide and 30 high: it reaches 10 points into the row below.
    row.images.push_back({42, 1, 15, 30});
    RowDrawData data = p.placeAt(0, row);
    ASSERT_EQ(data.otherImageDraws.size(), 1u);
    EXPECT_EQ(quadOf(data.otherImageDraws[0]), (Quad{20, 60, 50, 120, 0, 0, 1, 1}));
    // The bottom half of a double-height line: doubled about the row's bottom edge, cut to its band.
    row.renderMode = Mode::doubledDown;
    data = p.placeAt(0, row);
    // Unclipped it would run from (40, 40) to (100, 160).
    ASSERT_EQ(data.otherImageDraws.size(), 1u);
    const Quad q = quadOf(data.otherImageDraws[0]);
    EXPECT_EQ((std::array{q.x0, q.y0, q.x1, q.y1}), (std::array<float, 4>{40, 80, 80, 120}));
    EXPECT_FLOAT_EQ(q.u0, 0);
    EXPECT_NEAR(q.u1, 2.0 / 3, 1e-6);
    EXPECT_NEAR(q.v0, 1.0 / 3, 1e-6);
    EXPECT_NEAR(q.v1, 2.0 / 3, 1e-6);
}

} // namespace
} // namespace pallux
