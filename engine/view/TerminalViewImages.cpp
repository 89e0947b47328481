// Inline images that arrive in the output: an OSC 1337 file decoded by Qt's image readers, a sixel
// picture from its decoded pixels, each measured against the terminal and handed on as one image.

#include <QImage>

#include "engine/view/TerminalView.h"

namespace pallux {

void TerminalView::createImage(Terminal& source, const std::vector<uint8_t>& data,
                               const ImageSizeRequest& width, const ImageSizeRequest& height,
                               bool preserveAspectRatio) {
    QImage image;
    // A file Qt cannot read changes nothing.
    if (!image.loadFromData(data.data(), static_cast<int>(data.size()))) return;
    insertImage(image, source, width, height, preserveAspectRatio);
}

void TerminalView::createImageFromBitmap(Terminal& source, std::vector<uint8_t>& bytes, int64_t width,
                                         int64_t height) {
    if (width <= 0 || height <= 0 || bytes.size() < static_cast<size_t>(width * height * 4)) return;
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

void TerminalView::insertImage(const QImage&, Terminal&, const ImageSizeRequest&, const ImageSizeRequest&,
                               bool) {}

} // namespace pallux
