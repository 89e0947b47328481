#include "engine/metal/GlyphRasterizer.h"

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstring>

namespace pallux {

GlyphRasterizationResult GlyphRasterizer::rasterize(const platform::TextFont& font, uint32_t glyph,
                                                    const GlyphMetrics& metrics) const {
    const QRectF& ink = metrics.inkBounds;
    if (!(ink.width() > 0) || !(ink.height() > 0))
        return {};
    // The whole pixels covering the ink, y up; the atlas adds its own gutter.
    const double x0 = std::floor(ink.left());
    const double y0 = std::floor(ink.top());
    const int64_t width = int64_t(std::ceil(ink.left() + ink.width()) - x0);
    const int64_t height = int64_t(std::ceil(ink.top() + ink.height()) - y0);
    if (width < 1 || height < 1)
        return {};

    // Premultiplied ARGB in native order: blue, green, red, alpha in memory.
    QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {GlyphRasterizationResult::Kind::transientFailure, {}};
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // The ink box's lower-left corner on the bitmap's; in the image (y down) the baseline
        // origin is at (-x0, height + y0).
        const QPointF origin(-x0, double(height) + y0);
        if (font.isColorBitmap()) {
            const platform::ColorGlyphImage picture = font.colorGlyphImage(glyph);
            if (!picture.image.isNull())
                painter.drawImage(picture.rect.translated(origin), picture.image);
        } else {
            QGlyphRun run;
            run.setRawFont(font.rawFont());
            run.setGlyphIndexes({quint32(glyph)});
            run.setPositions({QPointF(0, 0)});
            painter.setPen(Qt::white);
            painter.drawGlyphRun(origin, run);
        }
    }

    GlyphBitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bearing = QPointF(x0, y0);
    bitmap.pixels.resize(size_t(width * height * 4));
    for (int64_t row = 0; row < height; ++row)
        std::memcpy(bitmap.pixels.data() + size_t(row * width * 4), image.constScanLine(int(row)), size_t(width * 4));
    // White ink keeps the three channels equal at every coverage; only glyphs with colours of
    // their own differ.
    for (size_t i = 0; i + 3 < bitmap.pixels.size() && !bitmap.isColor; i += 4)
        bitmap.isColor = bitmap.pixels[i] != bitmap.pixels[i + 1] || bitmap.pixels[i + 1] != bitmap.pixels[i + 2];
    return {GlyphRasterizationResult::Kind::bitmap, std::move(bitmap)};
}

} // namespace pallux
