/*
 * Sizes a host's picture, cuts it into slices one text row high and attaches each to a buffer
 * line. insertRasterImage turns the two size requests into pixels, refuses what is out of range,
 * and gives insertImageSlices a function that builds one slice at a time. rasterImagePlacements
 * later walks the viewport and reads those slices back for the host. The slices carry only
 * geometry and share the picture, so whether its pixels are still there is checked again at each
 * listing.
 */
#include "engine/emulation/TerminalRasterImage.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "engine/emulation/RasterImageLimits.h"
#include "engine/emulation/Terminal.h"

namespace pallux {

std::shared_ptr<TerminalRasterImage> TerminalRasterImage::make(uint32_t id, int64_t width, int64_t height,
                                                               std::vector<uint8_t> rgba) {
    if (!RasterImageLimits::validSourceSize(width, height)) return nullptr;
    // The size check bounds the product, so it cannot overflow.
    if (rgba.size() != static_cast<size_t>(width * height * 4)) return nullptr;
    // make_shared needs a public constructor; the private Passkey type keeps other code from
    // naming the argument, so pictures come from here, after the checks.
    return std::make_shared<TerminalRasterImage>(Passkey(), id, width, height, std::move(rgba));
}

namespace {

// One requested dimension in pixels: `cell` is the cell's size along it, `cells` the terminal's
// count of cells along it, `own` the image's own size.
double requestedPixels(const ImageSizeRequest& request, double cell, double cells, double own) {
    // A percentage is of the terminal's whole extent: 50 percent of 80 cells 10 pixels wide is
    // 400. Auto takes the picture's own size.
    return std::visit(
        [&](const auto& r) -> double {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, ImageSizeRequests::Cells>) return double(r.value) * cell;
            else if constexpr (std::is_same_v<R, ImageSizeRequests::Pixels>) return double(r.value);
            else if constexpr (std::is_same_v<R, ImageSizeRequests::Percent>) return double(r.value) * (cell * cells) / 100;
            else return own;
        },
        request);
}

bool isAuto(const ImageSizeRequest& request) { return std::holds_alternative<ImageSizeRequests::Auto>(request); }

} // namespace

void Terminal::insertRasterImage(const std::shared_ptr<TerminalRasterImage>& image, int64_t cellWidth,
                                 int64_t cellHeight, const ImageSizeRequest& width, const ImageSizeRequest& height,
                                 bool preserveAspectRatio) {
    // All refusals come before the buffer is touched, so a refused picture leaves cursor and lines
    // as they were.
    if (!image || cellWidth <= 0 || cellHeight <= 0 || !image->hasPixels()) return;
    const double imageWidth = double(image->width());
    const double imageHeight = double(image->height());
    const double cellH = double(cellHeight);
    double w = requestedPixels(width, double(cellWidth), double(cols_), imageWidth);
    double h = requestedPixels(height, cellH, double(rows_), imageHeight);
    if (preserveAspectRatio) {
        // When one side is Auto it follows from the other: 200x100 asked 40 pixels tall becomes 80
        // wide. With both Auto no branch applies and the own size stands.
        if (!isAuto(height) && isAuto(width)) {
            w = h * imageWidth / imageHeight;
        } else if (!isAuto(height) && !isAuto(width)) {
            // Fitted inside the box asked for, never cropped.
            const double s = std::min(h / imageHeight, w / imageWidth);
            // A 100x200 picture in a 100x100 box gets the smaller scale, 0.5, and becomes 50x100.
            w = s * imageWidth;
            h = s * imageHeight;
        } else if (isAuto(height) && !isAuto(width)) {
            h = w * imageHeight / imageWidth;
        }
    }
    // Tested after the aspect step, which can enlarge a small request: 1x16384 asked 4 pixels wide
    // comes out 65,536 tall.
    if (!RasterImageLimits::validTargetSize(w, h)) return;
    const int64_t strips = RasterImageLimits::stripCount(h, cellH);
    if (strips == 0) return;

    insertImageSlices(strips, [&](int64_t i, int64_t col) {
        // Positions on screen are scaled back to source pixels: a 100-pixel picture drawn 40 tall
        // in 20-pixel cells has its second slice at top 20, showing 50 source pixels from 50 on.
        const double top = double(i) * cellH;
        // The last slice holds only what remains of the picture.
        const double sliceHeight = std::min(h - top, cellH);
        return std::make_shared<RasterLineImage>(image, w, sliceHeight, imageHeight * top / h,
                                                 sliceHeight * imageHeight / h, col);
    });
}

void Terminal::insertImageSlices(
    int64_t count, const std::function<std::shared_ptr<TerminalImage>(int64_t index, int64_t col)>& makeSlice) {
    Buffer& b = *buffer_;
    const int64_t col = b.x();
    for (int64_t i = 0; i < count; ++i) {
        // The line is worked out anew each round, because on the bottom row a line feed scrolls
        // the screen instead of moving the cursor down.
        b.attachImage(makeSlice(i, col), b.yBase() + b.y());
        updateRange(b.y(), false);
        cmdLineFeedBasic(b);
        // Going back to the starting column leaves the cursor below the picture, in the column
        // where it began.
        b.setX(col);
    }
    updateFullScreen();
}

std::vector<TerminalRasterPlacement> Terminal::rasterImagePlacements() {
    std::vector<TerminalRasterPlacement> placements;
    Buffer& b = *buffer_;
    auto& lines = b.lines();
    for (int64_t i = 0; i < rows_; ++i) {
        // Lines are looked up from the scrolled position, but the placement reports i, the row
        // within the viewport.
        const int64_t row = b.yDisp() + i;
        if (row >= lines.count()) break;
        const auto& line = lines[row];
        if (!line->hasImages()) continue;
        for (const auto& attached : *line->images()) {
            // A line may hold other kinds of TerminalImage; the cast yields null for those and
            // they are passed over.
            const auto* slice = dynamic_cast<const RasterLineImage*>(attached.get());
            if (!slice || !slice->image()->hasPixels()) continue;
            placements.push_back({slice->image(), slice->col(), i, slice->width(), slice->height(), slice->sourceY(),
                                  slice->sourceHeight()});
        }
    }
    return placements;
}

} // namespace pallux
