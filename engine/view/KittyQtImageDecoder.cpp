#include "engine/view/KittyQtImageDecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

namespace pallux {

namespace {

// Megabytes Qt may allocate for one image: 10,000 x 10,000 pixels at 8 bytes each, with room.
constexpr int allocationLimitMegabytes = 1024;

// Formats whose readers only decode pixels; vector formats (SVG) and anything else are refused.
bool isRasterFormat(const QByteArray& format) {
    static const char* const formats[] = {"png", "jpeg", "jpg", "gif", "bmp", "pbm", "pgm", "ppm", "ico", "cur"};
    const QByteArray lower = format.toLower();
    return std::any_of(std::begin(formats), std::end(formats), [&](const char* f) { return lower == f; });
}

} // namespace

KittyQtImageDecoder::KittyQtImageDecoder() {
    const int current = QImageReader::allocationLimit();
    if (current != 0 && current < allocationLimitMegabytes) QImageReader::setAllocationLimit(allocationLimitMegabytes);
}

std::optional<KittyImageDecoder::Image> KittyQtImageDecoder::decode(std::span<const uint8_t> data,
                                                                    uint32_t maximumSide) const {
    if (data.empty() || data.size() > size_t(std::numeric_limits<int>::max())) return std::nullopt;
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    if (!isRasterFormat(reader.format())) return std::nullopt;
    const QSize announced = reader.size();
    auto sideOk = [maximumSide](int side) { return side >= 1 && uint32_t(side) <= maximumSide; };
    if (!sideOk(announced.width()) || !sideOk(announced.height())) return std::nullopt;
    QImage image = reader.read();
    if (image.isNull() || image.size() != announced) return std::nullopt;
    image = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) return std::nullopt;

    Image out;
    out.width = static_cast<uint32_t>(image.width());
    out.height = static_cast<uint32_t>(image.height());
    const size_t rowBytes = size_t{out.width} * 4;
    out.rgba.resize(rowBytes * out.height);
    for (uint32_t y = 0; y < out.height; ++y)
        std::memcpy(out.rgba.data() + y * rowBytes, image.constScanLine(static_cast<int>(y)), rowBytes);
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
