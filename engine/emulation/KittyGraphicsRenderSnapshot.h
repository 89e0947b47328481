#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace pallux {

// A rectangle of image pixels.
struct KittyGraphicsPixelRect {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;

    bool operator==(const KittyGraphicsPixelRect&) const = default;
};

// A rectangle of cells; the row counts from the top screen line.
struct KittyGraphicsCellGeometry {
    int64_t column = 0;
    int64_t row = 0;
    int64_t columns = 0;
    int64_t rows = 0;

    bool operator==(const KittyGraphicsCellGeometry&) const = default;
};

// How a placement's picture fills its cells. With both a column and a row count the picture is
// stretched over them; with one of them it spans that count and keeps its proportions; with
// neither it is shown at its own pixel size, from the top-left of its first cell.
enum class KittyPlacementSizing : uint8_t { cells, columns, rows, natural };

// One image as drawing needs it: RGBA bytes, rows top to bottom.
struct KittyGraphicsRenderImage {
    uint32_t imageId = 0;
    std::optional<uint32_t> imageNumber;
    int64_t width = 0;
    int64_t height = 0;
    // Shared: frames hold the pixels without copying them.
    std::shared_ptr<const std::vector<uint8_t>> rgba;
    // Changes whenever the pixels change.
    uint64_t contentGeneration = 0;
};

// One placement of an image on the screen.
struct KittyGraphicsRenderPlacement {
    uint64_t token = 0;
    uint32_t placementId = 0;
    uint32_t imageId = 0;
    KittyGraphicsPixelRect visibleSource;
    KittyGraphicsCellGeometry geometry;
    int64_t pixelOffsetX = 0;
    int64_t pixelOffsetY = 0;
    int32_t zIndex = 0;
    // Shown only through Unicode placeholder cells.
    bool isVirtual = false;
    uint64_t insertionOrder = 0;
    KittyPlacementSizing sizing = KittyPlacementSizing::cells;

    bool operator==(const KittyGraphicsRenderPlacement&) const = default;
};

// The kitty image state of the active screen, copied for one frame.
struct KittyGraphicsRenderSnapshot {
    uint64_t storageGeneration = 0;
    std::unordered_map<uint32_t, KittyGraphicsRenderImage> imagesById;
    std::vector<KittyGraphicsRenderPlacement> placements;
};

} // namespace pallux
