#pragma once

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "engine/emulation/KittyGraphicsRenderSnapshot.h"
#include "engine/metal/MetalDrawData.h"
#include "engine/metal/MetalPreparedRow.h"

namespace pallux {

// A clip rectangle in pixels: lower and upper corner.
struct ClipRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct ClippedQuad {
    float x0, y0, x1, y1;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};

// A textured quad cut to the clip, its texture coordinates following; none when nothing is left.
std::optional<ClippedQuad> clipRect(ClippedQuad quad, const std::optional<ClipRect>& clip);
// A plain quad cut to the clip.
std::optional<ClippedQuad> clipPlainRect(ClippedQuad quad, const std::optional<ClipRect>& clip);

// Half away from zero, as every pixel snap of the renderer rounds.
inline double roundHalfAway(double value) { return std::round(value); }

// Where a row lands: its screen geometry.
struct RowPlacementGeometry {
    double viewHeight = 0;
    double cellWidth = 0;
    double cellHeight = 0;
    // The baseline's height above the cell's bottom edge, points.
    double yOffset = 0;
    double viewWidthPx = 0;
    double scale = 1;
    int64_t screenRow = 0;
    bool antiAliasCustomBlockGlyphs = false;
    std::optional<double> translucentCellBackgroundAlpha;
    // The frame's kitty images and placements, with a point per `imageScale` image pixels, and
    // where their textures come from; without them no kitty picture is placed.
    const KittyGraphicsRenderSnapshot* kitty = nullptr;
    double imageScale = 1;
    std::function<std::optional<KittyTextureRef>(uint32_t imageId)> kittyTexture;
};

// Turns a prepared row into the instances of one screen row: pixel-snapped glyph quads, the DEC
// line modes (double width, double-height halves clipped to the row's band), backgrounds and
// decoration rectangles; and its pictures: row pictures hanging from its top edge, its own band of
// every kitty placement that crosses it, and each placeholder cell's part of its virtual placement.
RowDrawData placeRow(const PreparedRow& prepared, const RowPlacementGeometry& geometry);

// Appends the rectangles of one decoration line from x0 to x1 centred on yc (pixels), in its
// style's pattern (dots, dashes and waves restart at x0), through the row's line-mode transform.
void appendUnderlineSegments(double x0, double x1, double yCenter, double thickness, const MetalFloat4& color,
                             UnderlineStyle style, double patternScale, BufferLine::RenderLineMode renderMode,
                             const std::optional<ClipRect>& clip, double pivotY, std::vector<ColorCell>& output);

} // namespace pallux
