/*
 * Places a prepared row on the screen, giving cells in device pixels with y counted up from the
 * view's bottom. placeRow works out the row's edges and, for double-height lines, a pivot and a
 * clip rectangle. Its cell quads are stretched by one shared Transform, clipped, and appended to
 * the list of their layer. Pictures take a second path, through shared geometry that counts y
 * down, and are flipped before drawing. No state is kept between calls, so the same prepared row
 * can be placed again at another screen row.
 */
#include "engine/metal/MetalRowPlacement.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/frame/KittyPlacementGeometry.h"
#include "engine/frame/PowerlineRenderer.h"
#include "engine/metal/MetalImages.h"

namespace pallux {

namespace {

using Mode = BufferLine::RenderLineMode;

// Double-height lines are double width as well, so every mode but `single` counts.
bool doublesWidth(Mode mode) { return mode != Mode::single; }
bool doublesHeight(Mode mode) { return mode == Mode::doubledTop || mode == Mode::doubledDown; }

// Stretches a line by two: x from the view's left edge, y away from the pivot, which itself stays
// put. With a pivot of 40, y 50 becomes 60 and y 30 becomes 20.
struct Transform {
    Mode mode;
    double pivot;
    double x(double value) const { return doublesWidth(mode) ? 2 * value : value; }
    double y(double value) const { return doublesHeight(mode) ? pivot + 2 * (value - pivot) : value; }
    // The quad through the transform, lower corner the minimum.
    ClippedQuad quad(double x0, double y0, double x1, double y1) const {
        double ax = x(x0), bx = x(x1), ay = y(y0), by = y(y1);
        if (ax > bx)
            std::swap(ax, bx);
        if (ay > by)
            std::swap(ay, by);
        // Only positions are filled in; callers that draw from a texture set u and v afterwards.
        return {float(ax), float(ay), float(bx), float(by)};
    }
};

void appendColorCell(std::vector<ColorCell>& output, const ClippedQuad& q, const MetalFloat4& color) {
    output.push_back({{q.x0, q.y0}, {q.x1 - q.x0, q.y1 - q.y0}, color});
}

void appendTextCell(std::vector<TextCell>& output, const ClippedQuad& q, const MetalFloat4& color) {
    // The texture extent is a signed difference, so a quad whose v runs downwards keeps its
    // direction.
    output.push_back({{q.x0, q.y0}, {q.x1 - q.x0, q.y1 - q.y0}, {q.u0, q.v0}, {q.u1 - q.u0, q.v1 - q.v0}, color});
}

// The texture rectangle of an image's `source` pixels, v from the bottom row (the texture holds
// the picture bottom row first).
FrameRect kittyUvRect(const KittyGraphicsPixelRect& source, int64_t width, int64_t height) {
    // Width and height must not be zero, as both divide. For source y 10 and height 20 in a
    // picture 100 high, v starts at (100 - 10 - 20) / 100 = 0.7 and spans 0.2.
    const double w = double(width), h = double(height);
    return {double(source.x) / w, (h - double(source.y) - double(source.height)) / h, double(source.width) / w,
            double(source.height) / h};
}

// Rectangles of the shared picture geometry are y down from the view's top; here y counts up.
FrameRect flipped(const FrameRect& rect, double viewHeight) {
    // The new y is the rectangle's lower edge: in a view 600 high, y 100 with height 20 becomes
    // 480.
    return {rect.x, viewHeight - rect.y - rect.height, rect.width, rect.height};
}

// Adds three kinds of pictures in turn: the row's own, kitty placements that cross the row, and
// kitty placeholder cells. Rectangles stay in points here; the scale is handed to imageDraw along
// with mode and pivot.
void placePictures(const PreparedRow& prepared, const RowPlacementGeometry& g, double rowBottom,
                   const std::optional<ClipRect>& clip, double pivot, RowDrawData& data) {
    const Mode mode = prepared.renderMode;
    const double scale = g.scale;
    const FrameSize cell{g.cellWidth, g.cellHeight};
    const auto append = [&](std::vector<ImageDraw>& list, std::optional<ImageDraw> draw) {
        if (draw)
            list.push_back(std::move(*draw));
    };
    // Row pictures hang from the row's top edge, a point per strip pixel.
    for (const PreparedImage& image : prepared.images)
        append(data.otherImageDraws,
               imageDraw(image.texture,
                         {g.cellWidth * double(image.column), rowBottom + g.cellHeight - double(image.pixelHeight),
                          double(image.pixelWidth), double(image.pixelHeight)},
                         {0, 0, 1, 1}, mode, clip, pivot, scale));
    // Without kitty data or a texture lookup, only the row's own pictures are drawn.
    if (!g.kitty || !g.kittyTexture)
        return;
    // Measured down from the view's top, as the shared geometry expects, while rowBottom is
    // measured up from the view's bottom.
    const double lineTop = g.cellHeight * double(g.screenRow);
    // A placement is cut to the row's band in every mode: each row it crosses draws its own slice.
    const double rowBottomPx = scale * rowBottom;
    // `clip` cannot serve here, because it is empty unless the line is double height.
    const ClipRect band{0, float(rowBottomPx), float(g.viewWidthPx), float(rowBottomPx + g.cellHeight * scale)};
    for (const KittyGraphicsRenderPlacement& placement : g.kitty->placements) {
        const std::optional<KittyGraphicsRenderLayer> layer = kittyRenderLayer(placement);
        if (!layer)
            continue;
        // Tested before the texture is asked for, so a placement with no area in this row causes
        // no lookup.
        const std::optional<FrameRect> area = kittyPlacementRect(placement, g.screenRow, lineTop, cell, g.imageScale);
        if (!area)
            continue;
        const std::optional<KittyTextureRef> texture = g.kittyTexture(placement.imageId);
        if (!texture)
            continue;
        // The visible source is cut against the texture's own size, which is also what the u and v
        // values are divided by.
        const auto source = clippedKittySource(placement.visibleSource, texture->width, texture->height);
        if (!source)
            continue;
        // Anything that is neither below the backgrounds nor below the text goes into the list
        // over the text.
        std::vector<ImageDraw>& list = *layer == KittyGraphicsRenderLayer::belowBackgrounds ? data.belowBackgroundImageDraws
                                       : *layer == KittyGraphicsRenderLayer::belowText      ? data.underImageDraws
                                                                                           : data.overImageDraws;
        append(list, imageDraw(texture->name, flipped(*area, g.viewHeight),
                               kittyUvRect(*source, texture->width, texture->height), mode, band, pivot, scale));
    }
    for (const KittyPlaceholderCell& cell : prepared.kittyPlaceholders) {
        // The first matching placement wins; a placeholder cell without one draws nothing.
        const auto placement = std::find_if(g.kitty->placements.begin(), g.kitty->placements.end(),
                                            [&](const auto& p) { return kittyPlaceholderMatches(cell, p); });
        if (placement == g.kitty->placements.end())
            continue;
        const std::optional<KittyTextureRef> texture = g.kittyTexture(placement->imageId);
        if (!texture)
            continue;
        // The loop's `cell` hides the cell size of the same name above, so the size is spelled out
        // again.
        const auto grid = kittyPlaceholderGridRect(cell, *placement, lineTop, {g.cellWidth, g.cellHeight}, g.imageScale);
        const auto source = clippedKittySource(placement->visibleSource, texture->width, texture->height);
        if (!grid || !source)
            continue;
        // The cell's rectangle has y counting up, so the grid is flipped too before the two are
        // combined.
        const FrameRect cellRect{g.cellWidth * double(cell.col), rowBottom, g.cellWidth, g.cellHeight};
        const auto geometry = kittyVirtualImageGeometry(*source, texture->width, texture->height,
                                                        flipped(*grid, g.viewHeight), cellRect, scale);
        if (geometry)
            append(data.placeholderImageDraws,
                   imageDraw(texture->name, geometry->visibleRect, geometry->uvRect, mode, clip, pivot, scale));
    }
}

} // namespace

// Cuts a textured quad and moves its texture coordinates in proportion, so the visible part is not
// squeezed. Without a clip the quad comes back unchanged, even an empty one.
std::optional<ClippedQuad> clipRect(ClippedQuad q, const std::optional<ClipRect>& clip) {
    if (!clip)
        return q;
    // Width and height divide below, so empty quads must leave here. Written as a negation, the
    // test also turns away NaN.
    if (!(q.x1 > q.x0) || !(q.y1 > q.y0))
        return std::nullopt;
    const float x0 = std::max(q.x0, clip->x0), x1 = std::min(q.x1, clip->x1);
    const float y0 = std::max(q.y0, clip->y0), y1 = std::min(q.y1, clip->y1);
    // A quad that only touches the clip's edge gives nothing.
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    // For y from 20 to 60 with v from 0 to 1 and a clip from 40 to 60, v0 becomes 0 + 1 * (40 -
    // 20) / 40 = 0.5 and v1 stays 1.
    const float du = q.u1 - q.u0, dv = q.v1 - q.v0;
    const float w = q.x1 - q.x0, h = q.y1 - q.y0;
    return ClippedQuad{x0,
                       y0,
                       x1,
                       y1,
                       q.u0 + du * (x0 - q.x0) / w,
                       q.v0 + dv * (y0 - q.y0) / h,
                       q.u0 + du * (x1 - q.x0) / w,
                       q.v0 + dv * (y1 - q.y0) / h};
}

// The version for plain colour: the result carries no texture coordinates, and with no division an
// empty quad needs no test of its own. Without a clip an empty quad passes through.
std::optional<ClippedQuad> clipPlainRect(ClippedQuad q, const std::optional<ClipRect>& clip) {
    if (!clip)
        return q;
    const float x0 = std::max(q.x0, clip->x0), x1 = std::min(q.x1, clip->x1);
    const float y0 = std::max(q.y0, clip->y0), y1 = std::min(q.y1, clip->y1);
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    return ClippedQuad{x0, y0, x1, y1};
}

// Builds a line from rectangles between x0 and x1, centred on yc with thickness t, all in device
// pixels; s is the scale. Each rectangle is stretched separately, so on a double-width line the
// dashes and gaps double too.
void appendUnderlineSegments(double x0, double x1, double yc, double t, const MetalFloat4& color, UnderlineStyle style,
                             double s, Mode mode, const std::optional<ClipRect>& clip, double pivotY,
                             std::vector<ColorCell>& output) {
    const Transform transform{mode, pivotY};
    const auto rectangle = [&](double a, double b, double centre) {
        const ClippedQuad quad = transform.quad(a, centre - t / 2, b, centre + t / 2);
        // clipPlainRect lets empty quads through when there is no clip, so they are stopped here.
        if (!(quad.x1 > quad.x0) || !(quad.y1 > quad.y0))
            return;
        if (const auto clipped = clipPlainRect(quad, clip))
            appendColorCell(output, *clipped, color);
    };
    // The unit for dots and waves is never thinner than one point, which also keeps the loops
    // below moving forward for a hairline as long as the scale is positive.
    const double m = std::max(t, s);
    switch (style) {
    case UnderlineStyle::none: return;
    case UnderlineStyle::single:
    // A double line gets one stroke per call; placeRow calls again for the second.
    case UnderlineStyle::double_: rectangle(x0, x1, yc); return;
    case UnderlineStyle::dotted:
    case UnderlineStyle::dashed: {
        const bool dotted = style == UnderlineStyle::dotted;
        // With t 1 and s 2, m is 2: dots are 2 wide and start every 6 pixels, dashes are 4 wide
        // and start every 8.
        const double dash = dotted ? m : std::max(2 * t, 2 * s);
        const double period = dotted ? dash + 2 * m : dash + std::max(2 * t, 2 * s);
        // The pattern starts afresh at x0 of each span, and the last dash is cut at x1.
        for (double x = x0; x < x1; x += period)
            rectangle(x, std::min(x1, x + dash), yc);
        return;
    }
    case UnderlineStyle::curly: {
        // The wavelength equals 4 * m and the steps are m wide, so the wave is sampled at its
        // quarters. With t 1 and s 2 it is 8 pixels long and the pieces sit at offsets 0, +2, 0
        // and -2 from yc.
        const double wavelength = std::max(4 * t, 4 * s);
        for (double x = x0; x < x1;) {
            const double c = yc + m * std::sin(2 * std::numbers::pi * (x - x0) / wavelength);
            const double end = std::min(x1, x + m);
            rectangle(x, end, c);
            x = end;
        }
        return;
    }
    }
}

// Turns the prepared row into the lists for g.screenRow. Shapes and text glyphs share
// glyphCellsGray, so the order of the loops below is the order of cells within that list.
RowDrawData placeRow(const PreparedRow& prepared, const RowPlacementGeometry& g) {
    RowDrawData data;
    const double scale = g.scale;
    // Screen row 0 is at the top: with a view 600 high and cells 20 high its lower edge is 580,
    // and that of row 29 is 0.
    const double rowBottom = g.viewHeight - g.cellHeight * double(g.screenRow + 1);
    const double rowTop = rowBottom + g.cellHeight;
    const double rowBottomPx = scale * rowBottom;
    // Whole-pixel cell sizes of at least 1, used by shapes that sit on a pixel grid; backgrounds
    // keep the fractional size.
    const double cellWpx = std::max(1.0, roundHalfAway(g.cellWidth * scale));
    const double cellHpx = std::max(1.0, roundHalfAway(g.cellHeight * scale));
    const double baselineY = rowBottom + g.yOffset;
    const Mode mode = prepared.renderMode;
    // Stays empty for lines of normal height, which makes the clip functions return their quads
    // untouched.
    std::optional<ClipRect> clip;
    double pivot = 0;
    if (doublesHeight(mode)) {
        clip = ClipRect{0, float(rowBottomPx), float(g.viewWidthPx), float(rowBottomPx + g.cellHeight * scale)};
        // Take a row from 20 to 40 pixels. For the top half the pivot is 40, so the content
        // stretches to 0 to 40 and the clip keeps its upper half. For the bottom half the pivot is
        // 20, so it stretches to 20 to 60 and the lower half remains.
        pivot = mode == Mode::doubledTop ? scale * rowTop : rowBottomPx;
    }
    const Transform transform{mode, pivot};

    // Returns the stretched quad before clipping, because the powerline join below is computed
    // from the full shape.
    const auto customGlyph = [&](const PreparedCustomGlyph& glyph, double x0, double y0, double x1, double y1) {
        ClippedQuad quad = transform.quad(x0, y0, x1, y1);
        quad.u0 = glyph.u0;
        quad.v0 = glyph.v0;
        quad.u1 = glyph.u1;
        quad.v1 = glyph.v1;
        if (const auto clipped = clipRect(quad, clip))
            appendTextCell(data.glyphCellsGray, *clipped, glyph.color);
        return quad;
    };
    for (const PreparedCustomGlyph& glyph : prepared.boxDrawings) {
        // Columns advance by the rounded width so that neighbours meet on whole pixels. A cell of
        // 8.4 points at scale 2 is 16.8 pixels, rounded to 17, and column 10 starts at 170 instead
        // of 168.
        const double x0 = double(glyph.column) * cellWpx;
        const double y0 = roundHalfAway(rowBottomPx);
        customGlyph(glyph, x0, y0, x0 + double(glyph.itemWidthPx),
                    y0 + (g.antiAliasCustomBlockGlyphs ? g.cellHeight * scale : cellHpx));
    }
    for (const PreparedCustomGlyph& glyph : prepared.blockElements) {
        // Antialiased blocks follow the fractional grid that the backgrounds use; the others sit
        // on the whole-pixel grid of the box drawings.
        if (g.antiAliasCustomBlockGlyphs) {
            const double x0 = g.cellWidth * scale * double(glyph.column);
            customGlyph(glyph, x0, rowBottomPx, x0 + g.cellWidth * scale * double(glyph.columnWidth),
                        rowBottomPx + cellHpx);
        } else {
            const double x0 = double(glyph.column) * cellWpx;
            const double y0 = roundHalfAway(rowBottomPx);
            customGlyph(glyph, x0, y0, x0 + double(glyph.itemWidthPx), y0 + cellHpx);
        }
    }
    for (const PreparedCustomGlyph& glyph : prepared.powerlineGlyphs) {
        const double x0 = g.cellWidth * scale * double(glyph.column);
        const ClippedQuad quad =
            customGlyph(glyph, x0, rowBottomPx, x0 + glyph.entryWidth, rowBottomPx + glyph.entryHeight);
        const FrameRect cell{quad.x0, quad.y0, quad.x1 - quad.x0, quad.y1 - quad.y0};
        // `cell` has already been stretched, so the join rectangle is clipped but not put through
        // the transform again.
        if (const auto join = PowerlineRenderer::devicePixelJoinRect(glyph.codePoint, cell)) {
            const ClippedQuad rect{float(join->x), float(join->y), float(join->x + join->width),
                                   float(join->y + join->height)};
            if (const auto clipped = clipPlainRect(rect, clip))
                appendColorCell(data.powerlineJoinCells, *clipped, glyph.color);
        }
    }

    for (const PreparedBackground& background : prepared.backgrounds) {
        // The right edge is computed from the end column by the same formula as the next run's
        // left edge, so adjoining runs share one edge.
        const ClippedQuad quad = transform.quad(
            g.cellWidth * scale * double(background.startColumn), rowBottomPx,
            g.cellWidth * scale * double(background.startColumn + background.columnSpan),
            rowBottomPx + g.cellHeight * scale);
        MetalFloat4 color = background.color;
        // Translucent backgrounds are written without blending, so they go premultiplied.
        if (g.translucentCellBackgroundAlpha)
            color = {color.x * color.w, color.y * color.w, color.z * color.w, color.w};
        if (const auto clipped = clipPlainRect(quad, clip))
            appendColorCell(data.backgroundCells, *clipped, color);
    }

    for (const PreparedGlyph& glyph : prepared.glyphs) {
        // The bearing is already in pixels, while baseline, offset and fit are in points and need
        // the scale.
        const double y0 = glyph.bearingY + scale * (baselineY + glyph.coreTextY + glyph.fitDY);
        ClippedQuad quad = transform.quad(glyph.x0, y0, glyph.x1, y0 + glyph.height);
        // One texel to one pixel: the lower corner on whole pixels, the size kept.
        const float width = quad.x1 - quad.x0;
        const float height = quad.y1 - quad.y0;
        // Rounding follows the stretch, so doubled glyphs land on whole pixels as well, and
        // precedes clipping, so the texture is cut at the final position. A glyph from 10.4 to
        // 18.4 moves to 10 to 18.
        quad.x0 = std::round(quad.x0);
        quad.y0 = std::round(quad.y0);
        quad.x1 = quad.x0 + width;
        quad.y1 = quad.y0 + height;
        quad.u0 = glyph.u0;
        quad.v0 = glyph.v0;
        quad.u1 = glyph.u1;
        quad.v1 = glyph.v1;
        if (const auto clipped = clipRect(quad, clip))
            appendTextCell(glyph.usesColorAtlas ? data.glyphCellsColor : data.glyphCellsGray, *clipped, glyph.color);
    }

    for (const PreparedDecoration& decoration : prepared.decorations) {
        for (const PreparedDecorationSpan& span : decoration.spans) {
            // The centre is in points and is scaled in the call, whereas the span's x values and
            // the thickness are passed on unscaled.
            const double centre = decoration.position + baselineY + span.coreTextY;
            appendUnderlineSegments(span.x0, span.x1, scale * centre, decoration.thicknessPx, decoration.color,
                                    decoration.style, scale, mode, clip, pivot, data.decorationCells);
            // The second stroke lies doubleGap + 1 points lower, measured between centres: a gap
            // of 2 at scale 2 puts it 6 pixels below the first.
            if (decoration.isDouble)
                appendUnderlineSegments(span.x0, span.x1, scale * (centre - decoration.doubleGap - 1),
                                        decoration.thicknessPx, decoration.color, decoration.style, scale, mode,
                                        clip, pivot, data.decorationCells);
        }
    }
    placePictures(prepared, g, rowBottom, clip, pivot, data);
    return data;
}

} // namespace pallux
