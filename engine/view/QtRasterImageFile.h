#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace pallux {

// The raster formats a reader takes: PNG, JPEG, GIF, BMP, the PNM family and ICO, and with
// `withTiff` TIFF too (through Qt's TIFF plugin, when it is installed). Vector formats never.
enum class RasterImageFormats : uint8_t { common, withTiff };

// Reads an image file that arrives in a terminal's output with Qt's image readers, in one of
// `formats`, the first image as stored (no orientation applied). The size the file announces is shown to `acceptsSize` before any pixel is decoded, so
// a file that claims a huge picture costs nothing; one that then decodes to another size is
// refused too.
std::optional<QImage> readRasterImageFile(std::span<const uint8_t> data, RasterImageFormats formats,
                                          const std::function<bool(QSize)>& acceptsSize);

} // namespace pallux
