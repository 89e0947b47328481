#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/emulation/KittyGraphicsRenderSnapshot.h"
#include "engine/frame/FrameGeometry.h"
#include "engine/kitty/KittyPlaceholder.h"

namespace pallux {

// Where a kitty placement is drawn within a row, by both painters.
enum class KittyGraphicsRenderLayer : uint8_t { belowBackgrounds, belowText, aboveText };

// The layer of a placement by its z-index: below -2^30 under the cell backgrounds, the rest of the
// negative ones between the backgrounds and the text. None for a virtual one, which only
// placeholder cells show.
std::optional<KittyGraphicsRenderLayer> kittyRenderLayer(const KittyGraphicsRenderPlacement& placement);

// width x height x 4 when both sides are positive and the product fits in a size_t.
std::optional<size_t> kittyRgbaLength(int64_t width, int64_t height);

// The part of `source` inside an image of width x height pixels; none when nothing is left. The
// far edges saturate, so a huge or negative rectangle cannot overflow on its way in.
std::optional<KittyGraphicsPixelRect> clippedKittySource(const KittyGraphicsPixelRect& source, int64_t width,
                                                         int64_t height);

// The largest rectangle of the image's proportions inside `rect`, centred; `rect` itself when a
// size is not positive.
FrameRect kittyAspectFitRect(FrameSize imageSize, const FrameRect& rect);

// The rectangles below are in points, y down, with the screen line L's top at `lineTop`; a
// painter that counts y up converts them at its own edge.

// The area a placement's picture covers, as seen from screen line `line`. Stretched over its
// cells it reaches from the top of its first row to the bottom of its last, and the pixel offsets
// (image pixels, `imageScale` to a point) move its left and top edges right and down while the
// right and bottom edges stay. Sized by one count it spans that count and keeps the picture's
// proportions; sized by neither it has the picture's own size (an image pixel is 1/`imageScale`
// point). None when the placement does not cross the line or the area is empty.
std::optional<FrameRect> kittyPlacementRect(const KittyGraphicsRenderPlacement& placement, int64_t line,
                                            double lineTop, FrameSize cell, double imageScale);

// Whether a virtual placement shows through a placeholder cell: its image, its placement id (any
// when the cell's is 0), and a grid of positive size that holds the cell's grid position.
bool kittyPlaceholderMatches(const KittyPlaceholderCell& cell, const KittyGraphicsRenderPlacement& placement);

// The virtual placement's whole grid laid so that the cell on the line at `lineTop` shows its own
// grid position; the pixel offsets move it right and down. None when the grid has no area.
std::optional<FrameRect> kittyPlaceholderGridRect(const KittyPlaceholderCell& cell,
                                                  const KittyGraphicsRenderPlacement& placement, double lineTop,
                                                  FrameSize cellSize, double imageScale);

} // namespace pallux
