/*
 * Turns encoded image bytes into tightly packed, straight RGBA through Qt's readers. Constructing
 * a decoder raises a process-wide Qt limit that later decodes depend on, and the install function
 * shares one decoder with the whole process.
 */
#include "engine/view/KittyQtImageDecoder.h"

#include "engine/view/QtRasterImageFile.h"

#include <QImage>
#include <QImageReader>

#include <cstring>
#include <mutex>

namespace pallux {

namespace {

// Megabytes Qt may allocate for one image: 10,000 x 10,000 pixels at 8 bytes each, with room.
constexpr int allocationLimitMegabytes = 1024;

} // namespace

KittyQtImageDecoder::KittyQtImageDecoder() {
    const int current = QImageReader::allocationLimit();
    // In Qt a limit of 0 means no limit, so it is left alone.
    if (current != 0 && current < allocationLimitMegabytes) QImageReader::setAllocationLimit(allocationLimitMegabytes);
}

std::optional<KittyImageDecoder::Image> KittyQtImageDecoder::decode(std::span<const uint8_t> data,
                                                                    uint32_t maximumSide) const {
    // The lower bound comes first, so a negative side never reaches the cast, which would turn -1
    // into 4294967295.
    auto sideOk = [maximumSide](int side) { return side >= 1 && uint32_t(side) <= maximumSide; };
    std::optional<QImage> read =
        readRasterImageFile(data, RasterImageFormats::common,
                            [&](QSize size) { return sideOk(size.width()) && sideOk(size.height()); });
    if (!read) return std::nullopt;
    QImage image = std::move(*read);
    image = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // Qt returns a null image when the conversion cannot get its memory.
    if (image.isNull()) return std::nullopt;

    Image out;
    out.width = static_cast<uint32_t>(image.width());
    out.height = static_cast<uint32_t>(image.height());
    const size_t rowBytes = size_t{out.width} * 4;
    out.rgba.resize(rowBytes * out.height);
    for (uint32_t y = 0; y < out.height; ++y)
        std::memcpy(out.rgba.data() + y * rowBytes, image.constScanLine(static_cast<int>(y)), rowBytes);
    // Green 200 at alpha 128 was stored as 100 and comes back as about 199.
    undoPremultipliedAlpha(out.rgba);
    return out;
}

void installKittyQtImageDecoder() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!kittyImageDecoder()) setKittyImageDecoder(std::make_shared<KittyQtImageDecoder>());
    });
}

} // namespace pallux
