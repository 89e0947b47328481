/*
 * Decodes an in-memory image through a row of checks, each of which ends in nullopt: the length of
 * the data, the format found in it, the size it announces and the decoded result. Pixels are
 * decoded only after the first three have passed.
 */
#include "engine/view/QtRasterImageFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <iterator>
#include <limits>

namespace pallux {

namespace {

// Formats whose readers only decode pixels; vector formats (SVG) and anything else are refused.
bool isRasterFormat(const QByteArray& format, RasterImageFormats formats) {
    static const char* const common[] = {"png", "jpeg", "jpg", "gif", "bmp", "pbm", "pgm", "ppm", "ico", "cur"};
    const QByteArray lower = format.toLower();
    if (std::any_of(std::begin(common), std::end(common), [&](const char* f) { return lower == f; })) return true;
    return formats == RasterImageFormats::withTiff && (lower == "tiff" || lower == "tif");
}

} // namespace

std::optional<QImage> readRasterImageFile(std::span<const uint8_t> data, RasterImageFormats formats,
                                          const std::function<bool(QSize)>& acceptsSize) {
    if (data.empty() || data.size() > size_t(std::numeric_limits<int>::max())) return std::nullopt;
    // The bytes are not copied, so `data` must stay valid until the reader is done; the buffer and
    // reader are locals and end with this call.
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    // The format is then judged by the bytes themselves, and the check below sees that result.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    if (!isRasterFormat(reader.format(), formats)) return std::nullopt;
    const QSize announced = reader.size();
    // A format handler that cannot tell the size in advance gives an invalid one, and the image is
    // refused. `acceptsSize` is called without a test, so it must hold a function.
    if (!announced.isValid() || !acceptsSize(announced)) return std::nullopt;
    QImage image = reader.read();
    if (image.isNull() || image.size() != announced) return std::nullopt;
    return image;
}

} // namespace pallux
