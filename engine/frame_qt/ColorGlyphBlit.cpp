/*
 * Draws one glyph of a colour bitmap font at device resolution into a scratch image, trims the
 * result to its inked pixels and returns them with their offset from the glyph's origin. The cache
 * looks a picture up by font, glyph and scales, and on a miss draws it and keeps it together with
 * its font. Misses share one scratch image, which grows as needed, so two of them must not draw at
 * the same time.
 */
#include "engine/frame_qt/ColorGlyphBlit.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/frame_qt/GlyphFitting.h"
#include "engine/frame_qt/RasterGlyphBlit.h"

namespace pallux {

DeviceColorGlyph drawDeviceColorGlyph(const platform::TextFontRef& font, uint32_t glyph, const GlyphSlotFit& fit,
                                      double deviceScale, QImage& scratch) {
    DeviceColorGlyph result;
    // Written as a negated comparison so that a NaN scale is turned away along with zero and
    // negative ones; the result then stays empty.
    if (!font || !font->isColorBitmap() || !(deviceScale > 0)) return result;
    const QRectF r = font->colorGlyphImage(glyph).rect;
    if (!(r.width() > 0) || !(r.height() > 0)) return result;
    // The device pixels the scaled picture touches, with room for the engine's edges; drawn again
    // with more room should it reach the edge.
    const double xs[] = {r.left() * fit.scaleX * deviceScale, r.right() * fit.scaleX * deviceScale};
    const double ys[] = {r.top() * fit.scaleY * deviceScale, r.bottom() * fit.scaleY * deviceScale};
    for (int slack = 2; slack <= 8; slack *= 2) {
        // With edges at 1.2 and 17.6 and a slack of 2, left is 1 - 2 = -1 and width is 18 + 2 + 1
        // = 21. The min and max keep this right when a negative scale swaps the edges.
        const int left = int(std::floor(std::min(xs[0], xs[1]))) - slack;
        const int top = int(std::floor(std::min(ys[0], ys[1]))) - slack;
        const int width = int(std::ceil(std::max(xs[0], xs[1]))) + slack - left;
        const int height = int(std::ceil(std::max(ys[0], ys[1]))) + slack - top;
        if (width > 4096 || height > 4096) return result;
        if (scratch.width() < width || scratch.height() < height)
            scratch = QImage(std::max(width, scratch.width()), std::max(height, scratch.height()),
                             QImage::Format_ARGB32_Premultiplied);
        // Only the part drawn into is cleared: the clip keeps the picture inside it.
        for (int y = 0; y < height; ++y)
            std::memset(scratch.scanLine(y), 0, size_t(width) * 4);
        {
            // Drawn as the row painter draws a colour glyph: through a painter clipped to a
            // rectangle, anti-aliased, with the glyph's origin on a whole device pixel.
            QPainter painter(&scratch);
            // Set before the transform, so the rectangle counts in scratch pixels. Beyond it the
            // scratch may still hold an earlier, larger picture.
            painter.setClipRect(QRect(0, 0, width, height));
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setTransform(QTransform(deviceScale, 0, 0, deviceScale, -left, -top));
            RunGlyphFits fits;
            fits.scaled = fit.isScaled();
            fits.fits.assign(1, fit);
            const QPointF origin(0, 0);
            drawFittedGlyphs(painter, font, std::span(&glyph, 1), std::span(&origin, 1), fits);
        }
        const QRect inked = inkedRect(scratch, width, height);
        if (inked.isEmpty()) return result;
        const int minX = inked.left(), minY = inked.top(), maxX = inked.right(), maxY = inked.bottom();
        // Ink on the border may have been cut off, so the next pass doubles the slack; at 8 the
        // picture is taken as it is.
        if ((minX == 0 || minY == 0 || maxX == width - 1 || maxY == height - 1) && slack < 8) continue;
        // Back from scratch pixels to an offset from the origin: left -1 and minX 2 give 1.
        result.left = left + minX;
        result.top = top + minY;
        result.width = maxX - minX + 1;
        result.height = maxY - minY + 1;
        result.pixels.resize(size_t(result.width) * size_t(result.height));
        for (int y = 0; y < result.height; ++y)
            std::memcpy(result.pixels.data() + size_t(y) * size_t(result.width),
                        reinterpret_cast<const uint32_t*>(scratch.constScanLine(minY + y)) + minX,
                        size_t(result.width) * 4);
        return result;
    }
    return result;
}

namespace {

// What a kept picture costs, its entry included.
size_t bytesOf(const DeviceColorGlyph& glyph) {
    return glyph.pixels.size() * sizeof(uint32_t) + sizeof(DeviceColorGlyph) + 64;
}

} // namespace

size_t DeviceColorGlyphCache::KeyHash::operator()(const Key& key) const noexcept {
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(key.font)) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(key.glyph) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    // Each step mixes in the hash so far, so swapping scaleX and scaleY gives a different
    // sequence.
    for (const double d : {key.scaleX, key.scaleY, key.deviceScale})
        h ^= std::bit_cast<uint64_t>(d) + (h << 6) + (h >> 2);
    return size_t(h);
}

size_t DeviceColorGlyphCache::EntryBytes::operator()(const Entry& entry) const noexcept {
    return bytesOf(entry.glyph);
}

const DeviceColorGlyph& DeviceColorGlyphCache::glyph(const platform::TextFontRef& font, uint32_t glyph,
                                                     const GlyphSlotFit& fit, double deviceScale) {
    const Key key{font.get(), glyph, fit.scaleX, fit.scaleY, deviceScale};
    if (const Entry* kept = pictures_.find(key)) return kept->glyph;
    ++drawn_;
    // Empty results are kept too, so a glyph without a picture is not drawn again while its entry
    // stays.
    return pictures_.insert(key, Entry{font, drawDeviceColorGlyph(font, glyph, fit, deviceScale, scratch_)}).glyph;
}

} // namespace pallux
