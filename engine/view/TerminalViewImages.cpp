// Inline images that arrive in the output: an OSC 1337 file decoded by Qt's image readers, a sixel
// picture from its decoded pixels, each measured against the terminal and cut into strips one cell
// row high that ride on the buffer's lines. All of it runs on the parse thread with the terminal
// lock held, so it draws only into QImages.

#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>
#include <variant>

#include "engine/emulation/RasterImageLimits.h"
#include "engine/view/QtRasterImageFile.h"
#include "engine/view/TerminalView.h"

namespace pallux {

namespace {

bool isAuto(const ImageSizeRequest& request) {
    return std::holds_alternative<ImageSizeRequests::Auto>(request);
}

// One side of the target in points: `cell` is the cell's side, `count` the terminal's cells along
// it, `natural` the image's own side in points.
double targetExtent(const ImageSizeRequest& request, double cell, int64_t count, double natural) {
    return std::visit(
        [&](const auto& r) -> double {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, ImageSizeRequests::Cells>) return double(r.value) * cell;
            else if constexpr (std::is_same_v<R, ImageSizeRequests::Pixels>) return double(r.value);
            else if constexpr (std::is_same_v<R, ImageSizeRequests::Percent>)
                return double(r.value) * 0.01 * cell * double(count);
            else return natural;
        },
        request);
}

QSize canvasSize(double width, double height) {
    return QSize(std::max(1, int(std::ceil(width))), std::max(1, int(std::ceil(height))));
}

} // namespace

void TerminalView::createImage(Terminal& source, const std::vector<uint8_t>& data,
                               const ImageSizeRequest& width, const ImageSizeRequest& height,
                               bool preserveAspectRatio) {
    // Only a file whose announced size is within the limits is decoded; a file Qt cannot read
    // changes nothing.
    const std::optional<QImage> image = readRasterImageFile(data, RasterImageFormats::withTiff, [](QSize size) {
        return RasterImageLimits::validSourceSize(size.width(), size.height());
    });
    if (!image) return;
    insertImage(*image, source, width, height, preserveAspectRatio);
}

void TerminalView::createImageFromBitmap(Terminal& source, std::vector<uint8_t>& bytes, int64_t width,
                                         int64_t height) {
    // Premultiplied R, G, B, A bytes, exactly four for every pixel: anything else is not a picture
    // of this size, and reading it as one would read past the bytes or show garbage.
    constexpr int64_t maximumSide = std::numeric_limits<int>::max() / 4;
    if (width <= 0 || height <= 0 || width > maximumSide || height > maximumSide) return;
    if (uint64_t(width) * uint64_t(height) * 4 != bytes.size()) return;
    const auto [cell, scale] = crossThreadState_.withLock([](TerminalViewCrossThreadState& state) {
        return std::make_pair(state.cachedCellPointSize, state.cachedImageScale);
    });
    // A picture that arrives before the cell is measured is dropped.
    if (!cell || !scale) return;
    const QImage image = QImage(bytes.data(), static_cast<int>(width), static_cast<int>(height),
                                static_cast<int>(width * 4), QImage::Format_RGBA8888_Premultiplied)
                             .copy();
    // Wider than the terminal, it is fitted to the terminal's width; otherwise it keeps its size.
    const ImageSizeRequest widthRequest = cell->width * double(source.cols()) < double(width)
                                              ? ImageSizeRequest(ImageSizeRequests::Percent{100})
                                              : ImageSizeRequest(ImageSizeRequests::Auto{});
    insertImage(image, source, widthRequest, ImageSizeRequests::Auto{}, true);
}

void TerminalView::insertImage(const QImage& image, Terminal& terminal, const ImageSizeRequest& width,
                               const ImageSizeRequest& height, bool preserveAspectRatio) {
    const auto [cell, imageScale] = crossThreadState_.withLock([](TerminalViewCrossThreadState& state) {
        return std::make_pair(state.cachedCellPointSize, state.cachedImageScale);
    });
    if (!cell || !imageScale || !(cell->width > 0) || !(cell->height > 0) || !(*imageScale > 0)) return;
    if (image.isNull()) return;

    // The picture's own size in points is its size in pixels.
    const QSizeF points(image.width(), image.height());
    double targetWidth = targetExtent(width, cell->width, terminal.cols(), points.width() / *imageScale);
    double targetHeight = targetExtent(height, cell->height, terminal.rows(), points.height() / *imageScale);
    const bool fitIntoBox = preserveAspectRatio && !isAuto(width) && !isAuto(height);
    if (preserveAspectRatio && isAuto(width) && !isAuto(height))
        targetWidth = targetHeight * points.width() / points.height();
    else if (preserveAspectRatio && isAuto(height) && !isAuto(width))
        targetHeight = targetWidth * points.height() / points.width();

    // Bounded before anything is allocated: a target beyond the limits, or a picture that would
    // take more strips than allowed, inserts nothing.
    if (!RasterImageLimits::validTargetSize(targetWidth, targetHeight)) return;
    const int64_t stripCount = RasterImageLimits::stripCount(targetHeight, cell->height);
    if (stripCount < 1) return;

    QImage picture = image;
    if (fitIntoBox) picture = scale(image, QSizeF(targetWidth, targetHeight));
    // Straight copies of a rectangle reaching past the picture come back transparent there.
    picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) return;

    // Each strip is the part of the picture that one cell height of the target shows, in the
    // picture's pixels.
    const double stripHeight = double(picture.height()) / targetHeight * cell->height;
    const QSize canvas = canvasSize(targetWidth, cell->height);
    const QRectF stripTarget(0, 0, targetWidth, cell->height);

    Buffer& buffer = terminal.buffer();
    const int64_t column = buffer.x();
    bool scrolled = false;
    for (int64_t i = 0; i < stripCount; ++i) {
        // The last strip's crop reaches past the picture: only what remains of it is drawn, at its
        // own proportion from the strip's top, and the rest stays transparent.
        const int top = int(std::floor(double(i) * stripHeight));
        const int bottom = int(std::ceil(double(i + 1) * stripHeight));
        const QImage crop = picture.copy(QRect(0, top, picture.width(), std::max(1, bottom - top)));
        QImage strip(canvas, QImage::Format_ARGB32_Premultiplied);
        strip.fill(Qt::transparent);
        {
            QPainter painter(&strip);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(stripTarget, crop);
        }
        buffer.attachImage(std::make_shared<QtImage>(std::move(strip), int64_t(targetWidth), int64_t(cell->height),
                                                     column),
                           buffer.yBase() + buffer.y());
        terminal.updateRange(buffer.y(), false);

        const int64_t yBase = buffer.yBase();
        const int64_t linesTop = buffer.linesTop();
        terminal.cmdLineFeedBasic(buffer);
        buffer.setX(column);
        if (buffer.yBase() != yBase || buffer.linesTop() != linesTop) scrolled = true;
    }
    if (scrolled) terminal.updateFullScreen();
}

QImage TerminalView::scale(const QImage& image, QSizeF size) {
    if (image.isNull() || !(size.width() > 0) || !(size.height() > 0)) return image;
    QImage canvas(canvasSize(size.width(), size.height()), QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return image;
    canvas.fill(Qt::transparent);
    const double w = image.width();
    const double h = image.height();
    const double s = std::min(size.width() / w, size.height() / h);
    const QRectF target((size.width() - w * s) / 2, (size.height() - h * s) / 2, w * s, h * s);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, image);
    return canvas;
}

} // namespace pallux
