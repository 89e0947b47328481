/*
 * Paints kitty images and inline picture strips one terminal row at a time. A draw starts with
 * beginDraw, which keeps pointers into the kitty state, groups the virtual placements by image and
 * drops stale cache entries. The row calls then work from that state: drawKittyPlacements and
 * drawKittyPlaceholders both get their pixels through kittyRenderImage and paint through
 * drawClipped, while drawRowImages needs only the cell size. The kitty state passed in must stay
 * alive and unchanged until the last row call.
 */
#include "engine/frame_qt/TerminalImagePainter.h"

#include <QPainter>

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "engine/frame/KittyPlacementCrop.h"
#include "engine/frame_qt/TerminalViewQtImage.h"

namespace pallux {

namespace {

// The content generation is part of the key, so new pixels under an old image id miss the cache,
// and the next beginDraw removes the old entry.
KittyPlacementImageKey keyOf(const KittyGraphicsRenderPlacement& placement, const KittyGraphicsRenderImage& image) {
    return {placement.token, image.contentGeneration, placement.visibleSource};
}

// Draws the image scaled into `target` within `clip`, smoothly.
void drawClipped(QPainter& painter, const QImage& image, const QRectF& target, const QRectF& clip) {
    painter.save();
    // Intersecting keeps a clip the painter already has, so a partial repaint does not spill
    // outside its region.
    painter.setClipRect(clip, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, image);
    painter.restore();
}

} // namespace

void TerminalImagePainter::beginDraw(const TerminalSnapshot& snapshot, KittyPlacementImageCache* cache,
                                     FrameSize cell, double scale) {
    beginDraw(snapshot.kitty().renderSnapshot, snapshot.cols(), snapshot.yDisp(), cache, cell, scale);
}

void TerminalImagePainter::beginDraw(const KittyGraphicsRenderSnapshot& kitty, int64_t cols, int64_t yDisp,
                                     KittyPlacementImageCache* cache, FrameSize cell, double scale) {
    kitty_ = &kitty;
    cache_ = cache;
    cell_ = cell;
    // Zero, negative and NaN scales all fail this test and become 1.
    scale_ = scale > 0 ? scale : 1;
    cols_ = cols;
    yDisp_ = yDisp;
    // Cleared before the early return below, since the old entries point into the previous draw's
    // placements.
    virtualByImage_.clear();

    if (kitty_->placements.empty()) {
        if (cache_) cache_->withLock([](auto& entries) { entries.clear(); });
        return;
    }
    // The live keys are gathered before the lock is taken, so it is held only for the erase. A
    // placement whose image is missing adds no key.
    std::unordered_set<KittyPlacementImageKey, KittyPlacementImageKeyHash> live;
    for (const KittyGraphicsRenderPlacement& placement : kitty_->placements) {
        if (placement.isVirtual) virtualByImage_[placement.imageId].push_back(&placement);
        const auto image = kitty_->imagesById.find(placement.imageId);
        if (image != kitty_->imagesById.end()) live.insert(keyOf(placement, image->second));
    }
    if (!cache_) return;
    cache_->withLock([&](auto& entries) {
        std::erase_if(entries, [&](const auto& entry) { return !live.contains(entry.first); });
    });
}

std::optional<QImage> TerminalImagePainter::kittyRenderImage(const KittyGraphicsRenderPlacement& placement) {
    if (!kitty_) return std::nullopt;
    const auto found = kitty_->imagesById.find(placement.imageId);
    if (found == kitty_->imagesById.end()) return std::nullopt;
    const KittyPlacementImageKey key = keyOf(placement, found->second);
    if (cache_) {
        // The QImage is returned by value and shares its pixels by reference count, so it stays
        // valid if the entry is erased after the lock is released. A failed crop or conversion is
        // not stored and is tried again on the next call.
        std::optional<QImage> hit = cache_->withLock([&](auto& entries) -> std::optional<QImage> {
            const auto entry = entries.find(key);
            if (entry == entries.end()) return std::nullopt;
            return entry->second;
        });
        if (hit) return hit;
    }
    // Cropped outside the lock. The crop clips a source that reaches past the image and checks the
    // pixel buffer's length, so no byte outside the image is read.
    const std::optional<KittyCroppedImage> crop = cropKittyImage(found->second, placement.visibleSource);
    if (!crop) return std::nullopt;
    std::optional<QImage> image = kittyImageFromRgba(crop->rgba, crop->width, crop->height);
    if (image && cache_) cache_->withLock([&](auto& entries) { entries.insert_or_assign(key, *image); });
    return image;
}

std::optional<QImage> TerminalImagePainter::kittyImageFromRgba(std::span<const uint8_t> bytes, int64_t width,
                                                               int64_t height) {
    // Keeps width * 4, the bytes per line, within int, and the 64-bit product below from
    // overflowing.
    constexpr int64_t maximumSide = std::numeric_limits<int>::max() / 4;
    if (width <= 0 || height <= 0 || width > maximumSide || height > maximumSide) return std::nullopt;
    // A 2 x 2 image needs exactly 16 bytes; 15 or 17 are refused.
    if (uint64_t(width) * uint64_t(height) * 4 != bytes.size()) return std::nullopt;
    // A QImage over outside bytes does not copy them: the conversion makes the image's own.
    const QImage straight(bytes.data(), int(width), int(height), int(width * 4), QImage::Format_RGBA8888);
    QImage premultiplied = straight.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (premultiplied.isNull()) return std::nullopt;
    return premultiplied;
}

// The call is qualified because the plain name would find this member instead of the free
// function. A 100 x 50 image in a 20 x 20 rectangle becomes 20 x 10, starting 5 below the top.
QRectF TerminalImagePainter::kittyAspectFitRect(QSizeF imageSize, const QRectF& rect) {
    const FrameRect fit = pallux::kittyAspectFitRect({imageSize.width(), imageSize.height()},
                                                     {rect.x(), rect.y(), rect.width(), rect.height()});
    return QRectF(fit.x, fit.y, fit.width, fit.height);
}

void TerminalImagePainter::drawKittyPlacements(QPainter& painter, int64_t absoluteRow, double lineTop,
                                               KittyGraphicsRenderLayer layer) {
    if (!kitty_ || kitty_->placements.empty()) return;
    const int64_t line = absoluteRow - yDisp_;
    // The whole image is scaled into the full target on each line and only this strip lets pixels
    // through, so neighbouring rows join without a change of scale. With 10 x 20 cells, a
    // placement three rows high is drawn three times, 20 points showing each time.
    const QRectF strip(0, lineTop, cell_.width * double(cols_), cell_.height);
    for (const KittyGraphicsRenderPlacement& placement : kitty_->placements) {
        if (kittyRenderLayer(placement) != layer) continue;
        // Tested before the image is fetched, so a placement without a rectangle on this line
        // costs no crop.
        const std::optional<FrameRect> area = kittyPlacementRect(placement, line, lineTop, cell_, scale_);
        if (!area) continue;
        const std::optional<QImage> image = kittyRenderImage(placement);
        if (!image) continue;
        const QRectF target(area->x, area->y, area->width, area->height);
        drawClipped(painter, *image, target, strip);
    }
}

void TerminalImagePainter::drawKittyPlaceholders(QPainter& painter, std::span<const KittyPlaceholderCell> cells,
                                                 double lineTop) {
    for (const KittyPlaceholderCell& cell : cells) {
        const auto group = virtualByImage_.find(cell.imageId);
        if (group == virtualByImage_.end()) continue;
        // When several virtual placements of the image match the cell, the first in snapshot order
        // wins.
        const auto covering = std::find_if(group->second.begin(), group->second.end(),
                                           [&](const auto* p) { return kittyPlaceholderMatches(cell, *p); });
        if (covering == group->second.end()) continue;
        const KittyGraphicsRenderPlacement& placement = **covering;
        const std::optional<QImage> image = kittyRenderImage(placement);
        if (!image) continue;
        const std::optional<FrameRect> area = kittyPlaceholderGridRect(cell, placement, lineTop, cell_, scale_);
        if (!area) continue;
        const QRectF grid(area->x, area->y, area->width, area->height);
        const QRectF fit = kittyAspectFitRect(QSizeF(image->size()), grid);
        // The picture is fitted to the whole grid and then clipped to one cell: with cells 10
        // wide, column 1 shows only x 10 to 20.
        drawClipped(painter, *image, fit, QRectF(cell_.width * double(cell.col), lineTop, cell_.width, cell_.height));
    }
}

void TerminalImagePainter::drawRowImages(QPainter& painter, std::span<const std::shared_ptr<SnapshotImage>> images,
                                         double lineTop) const {
    bool hinted = false;
    for (const std::shared_ptr<SnapshotImage>& slice : images) {
        if (!slice) continue;
        const auto* strip = dynamic_cast<const TerminalViewQtImage*>(slice->image().get());
        if (!strip || strip->image().isNull() || slice->pixelWidth() <= 0 || slice->pixelHeight() <= 0) continue;
        // State is saved once, at the first drawable strip, and restored once after the loop; a
        // row without one leaves the painter untouched.
        if (!hinted) {
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            hinted = true;
        }
        painter.drawImage(QRectF(cell_.width * double(slice->col()), lineTop, double(slice->pixelWidth()),
                                 double(slice->pixelHeight())),
                          strip->image());
    }
    if (hinted) painter.restore();
}

} // namespace pallux
