/*
 * Draws box lines, block elements and Powerline shapes into cell-sized bitmaps and keeps them in
 * the grayscale glyph atlas. A request to the cache becomes an integer key; on a miss the glyph is
 * painted with Qt, a region is reserved, the atlas-change handler runs, and only then are the
 * pixels written and the entry stored. The handler may empty the cache, so that order must hold.
 */
#include "engine/metal/MetalCustomGlyphs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QImage>
#include <QPainter>

#include "engine/frame/BlockElementMapping.h"
#include "engine/frame/PowerlineRenderer.h"
#include "engine/frame_qt/BoxDrawingRenderer.h"
#include "engine/frame_qt/GeometryGlyphPainter.h"

namespace pallux {

namespace {

bool isBoxDrawing(uint32_t codePoint) { return codePoint >= 0x2500 && codePoint <= 0x257F; }

// Halves away from zero, at least 1.
int64_t keyScale(double scale) {
    // A scale that is not finite counts as 1, and the cap of 1024 keeps a huge one within the
    // integer's range. So 2.5 gives 3, and 0.4 rounds to 0 and is raised to 1.
    const double rounded = std::isfinite(scale) ? std::round(scale) : 1;
    return std::max<int64_t>(1, int64_t(std::min(rounded, 1024.0)));
}

} // namespace

CustomGlyphKey CustomGlyphKey::make(uint32_t codePoint, int64_t cellWidthPx, int64_t cellHeightPx, double scale,
                                    int64_t baseThicknessPx, bool antiAlias) {
    // The values are matched by position, and the struct holds the thickness before the scale, the
    // other way round from the parameters.
    return {codePoint, cellWidthPx, cellHeightPx, baseThicknessPx, keyScale(scale), antiAlias};
}

size_t CustomGlyphKeyHash::operator()(const CustomGlyphKey& key) const {
    uint64_t h = key.codePoint;
    for (const int64_t part : {key.cellWidthPx, key.cellHeightPx, key.baseThicknessPx, key.scale})
        h = h * 0x100000001B3ull ^ uint64_t(part);
    // The lowest bit is kept for antiAlias, so two keys that differ only there get different
    // hashes.
    return size_t(h * 2 + (key.antiAlias ? 1 : 0));
}

bool isCustomGlyph(uint32_t codePoint) {
    return isBoxDrawing(codePoint) || PowerlineRenderer::isShape(codePoint) ||
           BlockElementMapping::mapping(codePoint).has_value();
}

std::optional<std::vector<uint8_t>> renderCustomGlyphBitmap(uint32_t codePoint, int64_t cellWidthPx,
                                                            int64_t cellHeightPx, double scale,
                                                            int64_t baseThicknessPx, bool antiAlias) {
    // Written as !(scale > 0) so that NaN is refused too. The side limit keeps the casts to int
    // and the byte count in range: 16384 x 16384 x 4 is 2^30.
    if (!isCustomGlyph(codePoint) || cellWidthPx < 1 || cellHeightPx < 1 || !(scale > 0) ||
        cellWidthPx > 16384 || cellHeightPx > 16384)
        return std::nullopt;
    // Qt's image rows run top down, as the bitmap's do, so the painter draws in the cell's own
    // y-down points and the rows need no flip.
    QImage image(int(cellWidthPx), int(cellHeightPx), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::transparent);
    // The cell in points; the painter's scale turns it back into pixels, so 18 pixels at scale 2
    // are drawn as 9 points.
    const double w = double(cellWidthPx) / scale;
    const double h = double(cellHeightPx) / scale;
    const QRectF cell(0, 0, w, h);
    {
        // The painter lives only in this block, so it has finished with the image before the rows
        // are copied out.
        QPainter painter(&image);
        painter.scale(scale, scale);
        if (PowerlineRenderer::isShape(codePoint)) {
            // The join strip the painter adds lies outside the bitmap; the renderer draws its own.
            drawPowerlineGlyph(codePoint, painter, cell, scale, scale, Qt::white,
                               double(std::max<int64_t>(baseThicknessPx, 1)) / scale);
        } else if (isBoxDrawing(codePoint)) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            BoxDrawingRenderer::draw(codePoint, painter, QPointF(0, 0), QSizeF(w, h), scale, Qt::white,
                                     int(baseThicknessPx));
        } else {
            // The mapping has a value here: isCustomGlyph passed and the other two kinds were
            // handled above.
            drawBlockElement(*BlockElementMapping::mapping(codePoint), painter, cell, scale, Qt::white, antiAlias);
        }
    }
    std::vector<uint8_t> pixels(size_t(cellWidthPx * cellHeightPx * 4));
    const size_t rowBytes = size_t(cellWidthPx) * 4;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(pixels.data() + size_t(y) * rowBytes, image.constScanLine(y), rowBytes);
    return pixels;
}

MetalCustomGlyphCache::MetalCustomGlyphCache(GlyphAtlas& grayscale,
                                             std::function<void(GlyphAtlas&, int64_t)> atlasChanged)
    : grayscale_(grayscale), atlasChanged_(std::move(atlasChanged)) {}

std::optional<GlyphEntry> MetalCustomGlyphCache::entry(uint32_t codePoint, int64_t cellWidthPx, int64_t cellHeightPx,
                                                       double scale, int64_t baseThicknessPx, bool antiAlias) {
    const CustomGlyphKey key =
        CustomGlyphKey::make(codePoint, cellWidthPx, cellHeightPx, scale, baseThicknessPx, antiAlias);
    // The key holds the rounded scale, so the first caller's exact scale decides the bitmap that
    // later ones share.
    if (const auto found = entries_.find(key); found != entries_.end())
        return found->second;
    if (cellWidthPx < 1 || cellHeightPx < 1)
        return std::nullopt;
    // Painted before space is reserved, so a glyph that can't be drawn takes no room in the atlas.
    auto pixels = renderCustomGlyphBitmap(codePoint, cellWidthPx, cellHeightPx, scale, baseThicknessPx, antiAlias);
    if (!pixels)
        return std::nullopt;
    const int64_t previousSize = grayscale_.size();
    const auto region = grayscale_.ensureRegion(cellWidthPx, cellHeightPx);
    // Runs before the region is checked, so the handler also hears of a reservation that failed.
    if (atlasChanged_)
        atlasChanged_(grayscale_, previousSize);
    if (!region)
        return std::nullopt;
    grayscale_.write(*region, *pixels, cellWidthPx, cellHeightPx);
    GlyphEntry entry;
    entry.region = *region;
    entry.width = double(cellWidthPx);
    entry.height = double(cellHeightPx);
    entry.atlasKind = GlyphAtlasKind::grayscale;
    // A reset while reserving emptied this cache through the atlas-change handler; the new entry
    // belongs to the atlas as it is now.
    entries_.emplace(key, entry);
    return entry;
}

} // namespace pallux
