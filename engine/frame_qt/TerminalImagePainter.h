#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/emulation/KittyGraphicsRenderSnapshot.h"
#include "engine/frame/FrameGeometry.h"
#include "engine/frame/KittyPlacementGeometry.h"
#include "engine/frame/SnapshotImage.h"
#include "engine/frame/TerminalSnapshot.h"
#include "engine/frame_qt/KittyPlacementImageCache.h"
#include "engine/kitty/KittyPlaceholder.h"

class QPainter;

namespace pallux {

// The pictures of a row: kitty placements in their three layers, kitty placeholder cells and the
// strips of inline pictures attached to the row's line. Coordinates are the row painter's: points,
// y down, screen line L from y = cellH x L. One per draw; the cropped placement images live in the
// host's cache from draw to draw.
class TerminalImagePainter {
public:
    // Reads the frame's kitty state and prunes the cache to the placements still shown. Without a
    // cache every placement image is cropped again for each line that shows it.
    void beginDraw(const TerminalSnapshot& snapshot, KittyPlacementImageCache* cache, FrameSize cell,
                   double scale);
    // The same for a kitty state on its own: `cols` wide, rows counted from buffer row `yDisp`.
    void beginDraw(const KittyGraphicsRenderSnapshot& kitty, int64_t cols, int64_t yDisp,
                   KittyPlacementImageCache* cache, FrameSize cell, double scale);

    // The slices of one layer's placements that cross the row at `absoluteRow`, each clipped to the
    // row's own strip: the strips of all rows a placement crosses make the whole picture.
    void drawKittyPlacements(QPainter& painter, int64_t absoluteRow, double lineTop,
                             KittyGraphicsRenderLayer layer);
    // Whether the frame has kitty placements to draw.
    bool hasKittyPlacements() const { return kitty_ && !kitty_->placements.empty(); }
    // Each placeholder cell's piece of its virtual placement's image, letter-boxed in the grid.
    void drawKittyPlaceholders(QPainter& painter, std::span<const KittyPlaceholderCell> cells, double lineTop);
    // The row's picture strips, top edge on the row's top edge, one point per strip pixel.
    void drawRowImages(QPainter& painter, std::span<const std::shared_ptr<SnapshotImage>> images,
                       double lineTop) const;

    // The placement's visible part of its image, from the cache or newly cropped.
    std::optional<QImage> kittyRenderImage(const KittyGraphicsRenderPlacement& placement);

    // Straight R, G, B, A bytes as a premultiplied image that owns its pixels; none when the bytes
    // are not exactly width x height x 4.
    static std::optional<QImage> kittyImageFromRgba(std::span<const uint8_t> bytes, int64_t width,
                                                    int64_t height);
    // The largest rectangle of the image's proportions inside `rect`, centred; `rect` itself when a
    // size is not positive.
    static QRectF kittyAspectFitRect(QSizeF imageSize, const QRectF& rect);

private:
    const KittyGraphicsRenderSnapshot* kitty_ = nullptr;
    KittyPlacementImageCache* cache_ = nullptr;
    FrameSize cell_;
    double scale_ = 1;
    int64_t cols_ = 0;
    int64_t yDisp_ = 0;
    // The virtual placements of each image, in the snapshot's order.
    std::unordered_map<uint32_t, std::vector<const KittyGraphicsRenderPlacement*>> virtualByImage_;
};

} // namespace pallux
