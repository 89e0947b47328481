/*
 * Works out the layer, the source pixels and the target rectangle for drawing a kitty image. A
 * placement that is not virtual gets its layer from its z-index and its rectangle from its own
 * cells. A virtual one gets no layer: a placeholder cell is matched to it and then locates its
 * grid. The functions share no state, and those with an optional result answer none instead of an
 * empty area.
 */
#include "engine/frame/KittyPlacementGeometry.h"

#include <algorithm>
#include <limits>

namespace pallux {

namespace {

constexpr int32_t belowBackgroundsLimit = -1'073'741'824;

} // namespace

std::optional<KittyGraphicsRenderLayer> kittyRenderLayer(const KittyGraphicsRenderPlacement& placement) {
    if (placement.isVirtual) return std::nullopt;
    // The comparison is strict, so a z-index equal to the limit still lands in belowText.
    if (placement.zIndex < belowBackgroundsLimit) return KittyGraphicsRenderLayer::belowBackgrounds;
    if (placement.zIndex < 0) return KittyGraphicsRenderLayer::belowText;
    return KittyGraphicsRenderLayer::aboveText;
}

std::optional<size_t> kittyRgbaLength(int64_t width, int64_t height) {
    // The signs are checked before the casts, since a negative side would become a huge unsigned
    // one and a zero height would divide by zero below.
    if (width <= 0 || height <= 0) return std::nullopt;
    const auto w = static_cast<uint64_t>(width);
    const auto h = static_cast<uint64_t>(height);
    constexpr uint64_t limit = std::numeric_limits<size_t>::max() / 4;
    // Dividing the limit tests the product without computing it, so the multiplication that
    // follows cannot wrap.
    if (w > limit / h) return std::nullopt;
    return static_cast<size_t>(w * h * 4);
}

std::optional<KittyGraphicsPixelRect> clippedKittySource(const KittyGraphicsPixelRect& source, int64_t width,
                                                         int64_t height) {
    const auto farEdge = [](int64_t origin, int64_t extent) {
        int64_t edge = 0;
        // A sum can only overflow upwards with a positive extent and downwards with a negative
        // one, so the sign of the extent picks the end to saturate at.
        if (__builtin_add_overflow(origin, extent, &edge))
            return extent > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
        return edge;
    };
    if (width <= 0 || height <= 0) return std::nullopt;
    // Both edges are clamped separately and the size is taken from the results. With width 4, x -3
    // and extent 5 the edges -3 and 2 become 0 and 2, leaving 2 pixels. A negative extent puts the
    // far edge before the near one and ends as none.
    const int64_t left = std::clamp<int64_t>(source.x, 0, width);
    const int64_t top = std::clamp<int64_t>(source.y, 0, height);
    const int64_t right = std::clamp<int64_t>(farEdge(source.x, source.width), 0, width);
    const int64_t bottom = std::clamp<int64_t>(farEdge(source.y, source.height), 0, height);
    if (right <= left || bottom <= top) return std::nullopt;
    return KittyGraphicsPixelRect{left, top, right - left, bottom - top};
}

FrameRect kittyAspectFitRect(FrameSize imageSize, const FrameRect& rect) {
    // Written as negated comparisons so that a NaN size also returns rect unchanged.
    if (!(imageSize.width > 0) || !(imageSize.height > 0) || !(rect.width > 0) || !(rect.height > 0)) return rect;
    // The smaller ratio makes both sides fit. A 40 x 20 image in a 100 x 100 rectangle gets k =
    // min(5, 2.5) = 2.5, so it is 100 x 50 and sits 25 below the top.
    const double k = std::min(rect.height / imageSize.height, rect.width / imageSize.width);
    const double w = imageSize.width * k;
    const double h = imageSize.height * k;
    return {rect.x + (rect.width - w) / 2, rect.y + (rect.height - h) / 2, w, h};
}

std::optional<FrameRect> kittyPlacementRect(const KittyGraphicsRenderPlacement& placement, int64_t line,
                                            double lineTop, FrameSize cell, double imageScale) {
    const KittyGraphicsCellGeometry& g = placement.geometry;
    if (line < g.row || line >= g.row + g.rows) return std::nullopt;
    const double scale = imageScale > 0 ? imageScale : 1;
    const double offsetX = double(placement.pixelOffsetX) / scale;
    const double offsetY = double(placement.pixelOffsetY) / scale;
    // The cells' span, less the offsets; what the picture fills of it follows the client's counts.
    const double spanWidth = std::max(0.0, cell.width * double(g.columns) - offsetX);
    const double spanHeight = std::max(0.0, cell.height * double(g.rows) - offsetY);
    const double sourceWidth = double(placement.visibleSource.width);
    const double sourceHeight = double(placement.visibleSource.height);
    double width = spanWidth;
    double height = spanHeight;
    // The source sides must be positive because they are divisors here; otherwise the cell span
    // stands. For a span of 40 x 40 and a source of 100 x 50 at scale 2, columns gives 40 x 20,
    // rows gives 80 x 40, and neither gives 50 x 25.
    if (placement.sizing != KittyPlacementSizing::cells && sourceWidth > 0 && sourceHeight > 0) {
        switch (placement.sizing) {
        case KittyPlacementSizing::columns: height = spanWidth * sourceHeight / sourceWidth; break;
        case KittyPlacementSizing::rows: width = spanHeight * sourceWidth / sourceHeight; break;
        default:
            width = sourceWidth / scale;
            height = sourceHeight / scale;
            break;
        }
    }
    const FrameRect rect{cell.width * double(g.column) + offsetX, lineTop - cell.height * double(line - g.row) + offsetY,
                         width, height};
    if (rect.isEmpty()) return std::nullopt;
    return rect;
}

bool kittyPlaceholderMatches(const KittyPlaceholderCell& cell, const KittyGraphicsRenderPlacement& placement) {
    const KittyGraphicsCellGeometry& g = placement.geometry;
    return placement.isVirtual && placement.imageId == cell.imageId &&
           (cell.placementId == 0 || cell.placementId == placement.placementId) && g.columns > 0 && g.rows > 0 &&
           cell.placeholderCol < g.columns && cell.placeholderRow < g.rows;
}

std::optional<FrameRect> kittyPlaceholderGridRect(const KittyPlaceholderCell& cell,
                                                  const KittyGraphicsRenderPlacement& placement, double lineTop,
                                                  FrameSize cellSize, double imageScale) {
    const double scale = imageScale > 0 ? imageScale : 1;
    const KittyGraphicsCellGeometry& g = placement.geometry;
    // Stepping back by the cell's grid position finds the grid's corner, so neighbouring
    // placeholder cells agree on one rectangle: col 7 showing grid column 2 puts the left edge at
    // column 5. Unlike in kittyPlacementRect, the offsets shift the grid without shrinking it.
    const FrameRect grid{cellSize.width * double(cell.col - cell.placeholderCol) + double(placement.pixelOffsetX) / scale,
                         lineTop - cellSize.height * double(cell.placeholderRow) + double(placement.pixelOffsetY) / scale,
                         cellSize.width * double(g.columns), cellSize.height * double(g.rows)};
    if (grid.isEmpty()) return std::nullopt;
    return grid;
}

} // namespace pallux
