/*
 * Paints rectangles, horizontal lines and glyphs by writing 32-bit premultiplied pixels straight
 * into the image a QPainter is drawing on, with rounding that follows Qt's raster engine.
 * DirectRasterTarget::of() checks that the painter's state allows this and captures the pixels,
 * clip, scale and offset that the fill and blend methods use. SolidLineFootprints draws a sample
 * line to learn which pixels the engine covers, and drawSolidHorizontalLine() fills those.
 * GlyphCoverageCache keeps alpha masks made by GlyphCoverageRasterizer: makeAhead() prepares many
 * in parallel, and coverage() makes one on demand when it is not kept.
 */
#include "engine/frame_qt/RasterGlyphBlit.h"

#include <QGlyphRun>
#include <QPaintEngine>
#include <QPainter>
#include <QRgba64>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/dispatch/WorkerPool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pallux {

namespace {

// x * a / 255 on each byte of a 32-bit pixel, rounded as the raster engine rounds it.
inline uint32_t rasterByteMul(uint32_t x, uint32_t a) {
    // Spreads the four bytes over 16-bit lanes, blue and red in the low half, green and alpha in
    // the high half, so that one multiplication scales them together without one channel running
    // into the next.
    uint64_t t = ((uint64_t(x) | (uint64_t(x) << 24)) & 0x00ff00ff00ff00ffull) * a;
    // Adding t / 256 and a half before the shift gives a rounded division by 255. For 255 * 128 =
    // 32640 it is (32640 + 127 + 128) >> 8 = 128, where a bare shift would give 127.
    t = (t + ((t >> 8) & 0x00ff00ff00ff00ffull) + 0x0080008000800080ull) >> 8;
    t &= 0x00ff00ff00ff00ffull;
    return uint32_t(t) | uint32_t(t >> 24);
}

// Source-over of a premultiplied colour at `coverage` / 255 of its strength. One formula serves every
// coverage: at none, x * 255 / 255 rounds back to x and the pixel stays; at full coverage the colour
// comes through whole and an opaque one leaves nothing of the pixel.
inline uint32_t rasterBlendPixel(uint32_t dst, uint32_t src, uint32_t coverage) {
    // The colour is scaled first because the pixel's remaining share depends on the scaled alpha.
    // Opaque white at coverage 128 over opaque black gives s = 0x80808080, keeps 127 / 255 of the
    // pixel and ends as 0xff808080.
    const uint32_t s = rasterByteMul(src, coverage);
    return s + rasterByteMul(dst, 255 - (s >> 24));
}

#if defined(__SSE2__)
// x * a / 255 rounded, on 16-bit lanes that each hold a byte: at most 255 * 255 + 254 + 128, so no
// lane overflows.
inline __m128i rasterByteMul16(__m128i x, __m128i a) {
    const __m128i t = _mm_mullo_epi16(x, a);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(0x80)), 8);
}

// rasterBlendPixel on two pixels held as 16-bit lanes, their coverages spread over each one's lanes.
inline __m128i rasterBlendPair(__m128i dst, __m128i src, __m128i coverage) {
    const __m128i s = rasterByteMul16(src, coverage);
    // Copies lane 3 of each half, the alpha of that pixel, over the pixel's four lanes.
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
    // The colour's share and what remains of the pixel add up to at most 255 in each channel, so
    // the sum needs no carry into the next byte.
    return _mm_add_epi16(s, rasterByteMul16(dst, _mm_sub_epi16(_mm_set1_epi16(255), alpha)));
}
#endif

// Writes `count` pixels of one value, four at a time.
inline void rasterFillSpan(uint32_t* line, int count, uint32_t value) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i four = _mm_set1_epi32(int(value));
    for (; i + 4 <= count; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), four);
#endif
    // Writes the last pixels that do not make a group of four, or the whole span where SSE2 is not
    // available.
    for (; i < count; ++i)
        line[i] = value;
}

// Blends `count` pixels at `line` with one coverage byte each from `coverage`.
void rasterBlendSpan(uint32_t* line, const uint8_t* coverage, int count, uint32_t src) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i source = _mm_unpacklo_epi8(_mm_set1_epi32(int(src)), zero);
    // Alpha is the top byte, so the comparison holds exactly when alpha is 255.
    if (src >= 0xff000000u) {
        // An opaque colour at coverage a has alpha a, so the pixel keeps 255 - a of itself: no
        // alpha to fetch from the colour's share, and full coverage is the colour itself.
        const __m128i ff = _mm_set1_epi16(255);
        const __m128i whole = _mm_set1_epi32(int(src));
        for (; i + 4 <= count; i += 4) {
            uint32_t four;
            // Four coverage bytes are read as one word, which lets a wholly empty or wholly
            // covered group be recognised with a single comparison. memcpy is used because the
            // mask may start at any address.
            std::memcpy(&four, coverage + i, 4);
            if (four == 0) continue;
            if (four == 0xffffffffu) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), whole);
                continue;
            }
            // Repeats each coverage over the four channels of its pixel: bytes c0 c1 c2 c3 become
            // c0 c0 c1 c1 c2 c2 c3 c3 in `spread`, then four lanes of c0 and four of c1 in the low
            // half, and c2 and c3 likewise in the high half.
            const __m128i bytes = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(four)), zero);
            const __m128i spread = _mm_unpacklo_epi16(bytes, bytes);
            const __m128i coverLow = _mm_unpacklo_epi32(spread, spread);
            const __m128i coverHigh = _mm_unpackhi_epi32(spread, spread);
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
            const __m128i low = _mm_add_epi16(rasterByteMul16(source, coverLow),
                                              rasterByteMul16(_mm_unpacklo_epi8(pixels, zero),
                                                              _mm_sub_epi16(ff, coverLow)));
            const __m128i high = _mm_add_epi16(rasterByteMul16(source, coverHigh),
                                               rasterByteMul16(_mm_unpackhi_epi8(pixels, zero),
                                                               _mm_sub_epi16(ff, coverHigh)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), _mm_packus_epi16(low, high));
        }
    }
    // Serves translucent colours. After the opaque branch fewer than four pixels are left, so this
    // loop is passed over.
    for (; i + 4 <= count; i += 4) {
        uint32_t four;
        std::memcpy(&four, coverage + i, 4);
        // Pixels without coverage stay as they are.
        if (four == 0) continue;
        const __m128i bytes = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(four)), zero);
        const __m128i spread = _mm_unpacklo_epi16(bytes, bytes);
        const __m128i coverLow = _mm_unpacklo_epi32(spread, spread);
        const __m128i coverHigh = _mm_unpackhi_epi32(spread, spread);
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
        const __m128i low = rasterBlendPair(_mm_unpacklo_epi8(pixels, zero), source, coverLow);
        const __m128i high = rasterBlendPair(_mm_unpackhi_epi8(pixels, zero), source, coverHigh);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < count; ++i)
        if (const uint32_t a = coverage[i]) line[i] = rasterBlendPixel(line[i], src, a);
}

// The engine's rounding of fill edges to device pixels (halves away from zero on the positive side).
inline int rasterRound(double d) {
    // For a negative value, int(d - 1) is a whole number below d, so the part that is truncated
    // stays positive and halves go up: 1.5 gives 2, -1.5 gives -1 and -2.7 gives -3.
    return d >= 0.0 ? int(d + 0.5) : int(d - double(int(d - 1)) + 0.5) + int(d - 1);
}

// One shared glyph run for the coverage draws, reading the glyph where it lies.
void drawOneGlyph(QPainter& painter, const QRawFont& font, quint32 glyph) {
    static const QPointF origin(0, 0);
    QGlyphRun run;
    run.setRawFont(font);
    // The run refers to the glyph and the position without copying them, so both have to live
    // until drawGlyphRun() returns.
    run.setRawData(&glyph, &origin, 1);
    painter.drawGlyphRun(QPointF(0, 0), run);
}

} // namespace

// Premultiplies with 16 bits a channel and reduces to 8 bits afterwards, which loses less in faint
// colours than multiplying 8-bit channels.
uint32_t rasterPremultiplied(const QColor& color) {
    return qPremultiply(color.rgba64()).toArgb32();
}

std::optional<DirectRasterTarget> DirectRasterTarget::of(QPainter& painter, const QRectF& clip) {
    QPaintEngine* engine = painter.paintEngine();
    // A clip set on the painter is refused because the target can carry just one rectangle, less a
    // few pieces taken out by the system clip.
    if (!engine || engine->type() != QPaintEngine::Raster || painter.hasClipping()) return std::nullopt;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image) return std::nullopt;
    auto* image = static_cast<QImage*>(device);
    // Both formats hold 32-bit pixels with alpha or an unused byte on top, so the same word
    // arithmetic serves either.
    if (image->format() != QImage::Format_ARGB32_Premultiplied && image->format() != QImage::Format_RGB32)
        return std::nullopt;
    if (painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1)
        return std::nullopt;
    const QTransform transform = painter.deviceTransform();
    // One positive scale is kept for both axes, so rotation, shear, mirroring and uneven scaling
    // are turned away. The negated comparison also rejects a scale that is not a number.
    if (transform.type() > QTransform::TxScale || transform.m11() != transform.m22() || !(transform.m11() > 0))
        return std::nullopt;
    // The clip the engine makes of a rectangle: its mapped edges rounded to device pixels, within
    // the image and any clip the system set.
    const QRectF mapped = transform.mapRect(clip);
    const int x1 = rasterRound(mapped.x());
    const int y1 = rasterRound(mapped.y());
    // Both edges are rounded and the size is their difference. Edges at 10.4 and 20.6 become 10
    // and 21, a width of 11, where rounding the width of 10.2 would give 10.
    QRect deviceClip(x1, y1, rasterRound(mapped.right()) - x1, rasterRound(mapped.bottom()) - y1);
    deviceClip &= image->rect();
    DirectRasterTarget target;
    const QRegion system = engine->systemClip();
    // An empty system clip means that none is set, not that nothing may be drawn.
    if (!system.isEmpty()) {
        deviceClip &= system.boundingRect();
        if (system.rectCount() != 1 && !deviceClip.isEmpty()) {
            // Drawn over anyway, the few pixels the system clip leaves out are kept and put back.
            const QRegion outside = QRegion(deviceClip).subtracted(system);
            // Checked before the loop, which stores the rectangles in an array with room for
            // maxLeftOut of them.
            if (size_t(outside.rectCount()) > maxLeftOut) return std::nullopt;
            int64_t pixels = 0;
            for (const QRect& r : outside) {
                pixels += int64_t(r.width()) * r.height();
                target.leftOut_[target.leftOutCount_++] = r;
            }
            // Gives up when more than a quarter of the clip would have to be saved and put back:
            // of 10,000 pixels, 2,500 are accepted and 2,501 are not.
            if (pixels * 4 > int64_t(deviceClip.width()) * deviceClip.height()) return std::nullopt;
        }
    }
    // The pixels the engine draws into, written in place as the engine writes them.
    target.bits_ = const_cast<uint8_t*>(image->constBits());
    target.stride_ = image->bytesPerLine();
    target.clip_ = deviceClip;
    target.scale_ = transform.m11();
    target.dx_ = transform.dx();
    target.dy_ = transform.dy();
    return target;
}

// Packs the left-out pixels rectangle after rectangle and row after row, without the image's row
// padding. Call it before drawing, and restoreLeftOut() afterwards.
void DirectRasterTarget::saveLeftOut(std::vector<uint32_t>& store) const {
    size_t size = 0;
    for (const QRect& r : leftOut())
        size += size_t(r.width()) * size_t(r.height());
    store.resize(size);
    uint32_t* to = store.data();
    for (const QRect& r : leftOut())
        for (int row = r.top(); row <= r.bottom(); ++row) {
            const auto* line = reinterpret_cast<const uint32_t*>(bits_ + qsizetype(row) * stride_) + r.left();
            to = std::copy(line, line + r.width(), to);
        }
}

// Reads the pixels back in the order saveLeftOut() wrote them. The store carries no sizes of its
// own, so it must come from the same target.
void DirectRasterTarget::restoreLeftOut(const std::vector<uint32_t>& store) const {
    const uint32_t* from = store.data();
    for (const QRect& r : leftOut())
        for (int row = r.top(); row <= r.bottom(); ++row) {
            auto* line = reinterpret_cast<uint32_t*>(bits_ + qsizetype(row) * stride_) + r.left();
            std::copy(from, from + r.width(), line);
            from += r.width();
        }
}

// Rounds each mapped edge by itself, so neighbours share an edge without gap or overlap. At scale
// 1.5 and no offset, x from 1 to 2 covers pixel 2 alone, and x from 2 to 3 covers pixels 3 and 4.
// A negative width or height is turned round by the swaps.
QRect DirectRasterTarget::fillArea(const QRectF& rect) const {
    const double x = rect.x() * scale_ + dx_;
    const double y = rect.y() * scale_ + dy_;
    const double r = (rect.x() + rect.width()) * scale_ + dx_;
    const double b = (rect.y() + rect.height()) * scale_ + dy_;
    int x1 = rasterRound(x), x2 = rasterRound(r), y1 = rasterRound(y), y2 = rasterRound(b);
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    return QRect(x1, y1, x2 - x1, y2 - y1) & clip_;
}

void DirectRasterTarget::fillRect(const QRectF& rect, uint32_t premultiplied, bool replace) const {
    fillArea(fillArea(rect), premultiplied, replace);
}

// Expects an area already within the clip, as the QRectF overload of fillArea() returns it; no
// bounds are applied here.
void DirectRasterTarget::fillArea(const QRect& area, uint32_t premultiplied, bool replace) const {
    if (area.isEmpty()) return;
    // Blending a fully transparent colour changes nothing, but replacing with it has to clear the
    // pixels.
    if (!replace && premultiplied == 0) return;
    const bool solid = replace || premultiplied >= 0xff000000u;
    for (int row = area.top(); row <= area.bottom(); ++row) {
        auto* line = reinterpret_cast<uint32_t*>(bits_ + qsizetype(row) * stride_) + area.left();
        if (solid) {
            rasterFillSpan(line, area.width(), premultiplied);
        } else {
            const uint32_t keep = 255 - (premultiplied >> 24);
            for (int i = 0; i < area.width(); ++i)
                line[i] = premultiplied + rasterByteMul(line[i], keep);
        }
    }
}

// Gives the same pixels as filling the areas one after another, since within a row the fills still
// apply in list order and a later one lies on top. Going by row visits each image line once
// however many fills cross it. The areas must already lie within the clip.
void DirectRasterTarget::fillAreasByRow(std::span<const Fill> fills, bool replace) const {
    int top = INT_MAX;
    int bottom = INT_MIN;
    for (const Fill& f : fills)
        if (!f.area.isEmpty()) {
            top = std::min(top, f.area.top());
            bottom = std::max(bottom, f.area.bottom());
        }
    // Without a non-empty fill, top is still INT_MAX and bottom INT_MIN, so the loop does not run.
    for (int row = top; row <= bottom; ++row) {
        auto* const line = reinterpret_cast<uint32_t*>(bits_ + qsizetype(row) * stride_);
        for (const Fill& f : fills) {
            if (row < f.area.top() || row > f.area.bottom() || f.area.isEmpty()) continue;
            if (!replace && f.color == 0) continue;
            uint32_t* const span = line + f.area.left();
            if (replace || f.color >= 0xff000000u) {
                rasterFillSpan(span, f.area.width(), f.color);
            } else {
                const uint32_t keep = 255 - (f.color >> 24);
                for (int i = 0; i < f.area.width(); ++i)
                    span[i] = f.color + rasterByteMul(span[i], keep);
            }
        }
    }
}

// Unlike the QRect overload of fillArea(), this clips the rectangle itself, so callers may pass
// one that reaches outside.
void DirectRasterTarget::blendRect(const QRect& rect, uint32_t premultiplied) const {
    const QRect area = rect & clip_;
    if (area.isEmpty() || premultiplied == 0) return;
    const uint32_t keep = 255 - (premultiplied >> 24);
    for (int row = area.top(); row <= area.bottom(); ++row) {
        auto* line = reinterpret_cast<uint32_t*>(bits_ + qsizetype(row) * stride_) + area.left();
        if (keep == 0)
            rasterFillSpan(line, area.width(), premultiplied);
        else
            for (int i = 0; i < area.width(); ++i)
                line[i] = premultiplied + rasterByteMul(line[i], keep);
    }
}

// Draws a mask of `width` bytes a row, without padding, whose first byte belongs to device pixel
// (x, y).
void DirectRasterTarget::blendCoverage(const uint8_t* coverage, int width, int height, int x, int y,
                                       uint32_t premultiplied) const {
    if (premultiplied == 0) return;
    const int left = std::max(x, clip_.left());
    // QRect::right() is the last column inside, so one is added to get an exclusive end; bottom()
    // is treated alike.
    const int right = std::min(x + width, clip_.right() + 1);
    const int top = std::max(y, clip_.top());
    const int bottom = std::min(y + height, clip_.bottom() + 1);
    if (right <= left) return;
    for (int row = top; row < bottom; ++row) {
        auto* line = reinterpret_cast<uint32_t*>(bits_ + qsizetype(row) * stride_) + left;
        // Skips the mask's clipped rows and columns: a mask at x = -3 against a clip starting at 0
        // begins with its fourth byte.
        rasterBlendSpan(line, coverage + qsizetype(row - y) * width + (left - x), right - left, premultiplied);
    }
}

void DirectRasterTarget::blendPixels(const uint32_t* pixels, int width, int height, int x, int y) const {
    const int left = std::max(x, clip_.left());
    const int right = std::min(x + width, clip_.right() + 1);
    const int top = std::max(y, clip_.top());
    const int bottom = std::min(y + height, clip_.bottom() + 1);
    for (int row = top; row < bottom; ++row) {
        auto* line = reinterpret_cast<uint32_t*>(bits_ + qsizetype(row) * stride_);
        // Shifted back by x so that source and line share one index: with x = 10, line[10] takes
        // the first pixel of the row.
        const uint32_t* source = pixels + qsizetype(row - y) * width - x;
        for (int i = left; i < right; ++i) {
            const uint32_t s = source[i];
            if (s >= 0xff000000u)
                line[i] = s;
            else if (s)
                line[i] = s + rasterByteMul(line[i], 255 - (s >> 24));
        }
    }
}

// Measures how the engine rasterizes such a line, once for each exact combination of the three
// values. A null result means the shape cannot be drawn as a plain rectangle, and a failed
// measurement is remembered as well. Use the pointer before the next call, which may empty the
// store.
const SolidLineFootprints::Footprint* SolidLineFootprints::of(double deviceYFraction, double penWidth,
                                                                double scale) {
    for (const Kept& kept : kept_)
        if (kept.fraction == deviceYFraction && kept.penWidth == penWidth && kept.scale == scale)
            return kept.footprint ? &*kept.footprint : nullptr;
    if (kept_.size() >= limit) kept_.clear();
    // One line of a known length, its y as far into its pixel as the line to draw; the pixels it
    // covers show the engine's rounding of its edges and ends.
    constexpr int margin = 8;
    constexpr int startX = 8;
    constexpr int length = 16;
    const int height = int(std::ceil(penWidth * scale)) + 2 * margin;
    const int width = startX + length + 8;
    // Returns before anything is kept, so a pen without width or a very thick one costs no entry
    // and no large scratch image.
    if (!(penWidth > 0) || height > 512) return nullptr;
    if (scratch_.width() < width || scratch_.height() < height)
        scratch_ = QImage(width, std::max(height, scratch_.height()), QImage::Format_ARGB32_Premultiplied);
    scratch_.fill(0);
    {
        // The enclosing block ends the painter before the pixels are read and before the scratch
        // image can be replaced by a later call.
        QPainter painter(&scratch_);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(QColor(255, 255, 255), penWidth, Qt::SolidLine, Qt::FlatCap));
        // Puts the line's start at device column 8 and its y at row 8 plus the fraction. The
        // margin leaves room for ink above and below.
        painter.setTransform(QTransform(scale, 0, 0, scale, startX, margin + deviceYFraction));
        painter.drawLine(QPointF(0, 0), QPointF(length / scale, 0));
    }
    const QRect inked = inkedRect(scratch_, width, height);
    const int minX = inked.isEmpty() ? width : inked.left(), minY = inked.isEmpty() ? height : inked.top();
    const int maxX = inked.isEmpty() ? -1 : inked.right(), maxY = inked.isEmpty() ? -1 : inked.bottom();
    std::optional<Footprint> footprint;
    // The length must survive the division by the scale exactly, or the line's end would miss
    // device column 24 and the measured end would be wrong for lines that end on a whole pixel.
    bool rectangle = maxX >= 0 && double(length) / scale * scale == double(length);
    for (int y = minY; rectangle && y <= maxY; ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(scratch_.constScanLine(y));
        for (int x = minX; rectangle && x <= maxX; ++x)
            rectangle = line[x] == 0xffffffffu;
    }
    if (rectangle)
        footprint = Footprint{minY - margin, maxY + 1 - margin, minX - startX, maxX + 1 - (startX + length)};
    kept_.push_back({deviceYFraction, penWidth, scale, footprint});
    return kept_.back().footprint ? &*kept_.back().footprint : nullptr;
}

// Scans the top-left `width` by `height` pixels, since a reused scratch image may be larger. The
// image must have 32-bit pixels. When none is set, the maxima stay at -1 and an empty rectangle is
// returned.
QRect inkedRect(const QImage& image, int width, int height) {
    int minX = width, minY = height, maxX = -1, maxY = -1;
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x)
            if (line[x]) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    }
    if (maxX < 0) return {};
    return QRect(QPoint(minX, minY), QPoint(maxX, maxY));
}

// Returns false with nothing drawn when the line's ends are not on whole device pixels or no
// footprint fits. A line that comes out empty counts as drawn.
bool drawSolidHorizontalLine(const DirectRasterTarget& target, SolidLineFootprints& footprints, double x0,
                             double x1, double y, double penWidth, uint32_t premultiplied) {
    const std::optional<QPoint> start = target.wholeDevicePixel(QPointF(x0, 0));
    const std::optional<QPoint> end = target.wholeDevicePixel(QPointF(x1, 0));
    if (!start || !end || end->x() < start->x()) return false;
    const double deviceY = target.deviceY(y);
    // Splits y into a row and a fraction, so lines at 12.25 and 40.25 share one footprint. The
    // limit below keeps the row within an int and also rejects a y that is not a number.
    const double whole = std::floor(deviceY);
    if (!(std::abs(whole) < 1e9)) return false;
    const SolidLineFootprints::Footprint* footprint = footprints.of(deviceY - whole, penWidth, target.scale());
    if (!footprint) return false;
    const int left = start->x() + footprint->startInset;
    const int right = end->x() + footprint->endInset;
    if (right > left)
        target.blendRect(QRect(left, int(whole) + footprint->top, right - left, footprint->bottom - footprint->top),
                         premultiplied);
    return true;
}

// Mixes shifted copies of the hash so far into each step, so the result depends on which field
// holds a value. The scale goes in by its bit pattern.
size_t GlyphCoverageCache::KeyHash::operator()(const Key& key) const noexcept {
    const uint64_t scaleBits = std::bit_cast<uint64_t>(key.scale);
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(key.font)) * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t(key.glyph) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2));
    h ^= scaleBits + (h << 6) + (h >> 2);
    return size_t(h);
}

// Looks in a small table of recent results first, then in the main store, and rasterizes when both
// fail. Treat the reference as short-lived: a rotation of the store may drop the entry behind it.
const GlyphCoverage& GlyphCoverageCache::coverage(const platform::TextFontRef& font, uint32_t glyph, double scale) {
    const Key key{font.get(), glyph, scale};
    if (recent_.empty()) recent_.resize(recentSlots);
    Recent* recent = &recent_[KeyHash()(key) % recentSlots];
    // Different keys can share a slot, so the key is compared too. The latest one to miss takes
    // the slot over.
    if (recent->coverage && recent->key == key) return *recent->coverage;
    const GlyphCoverage* found = nullptr;
    if (const Entry* kept = coverages_.find(key)) {
        found = &kept->coverage;
    } else {
        ++rasterized_;
        GlyphCoverage made = rasterizer_.rasterize(*font, font->rawFont(), glyph, scale);
        rasterizer_.finish();
        found = &coverages_.insert(key, Entry{font, std::move(made)}).coverage;
    }
    // Has to come before the slot is written. After a rotation it clears the whole table, whose
    // pointers may refer to dropped entries, and would wipe the new result as well.
    forgetRecentAfterRotation();
    *recent = {key, found};
    return *found;
}

namespace {

// A worker thread's own, gone with the thread.
GlyphCoverageRasterizer& rasterizerOfThisThread() {
    thread_local GlyphCoverageRasterizer rasterizer;
    return rasterizer;
}

} // namespace

bool GlyphCoverageCache::contains(const platform::TextFont* font, uint32_t glyph, double scale) const {
    return coverages_.contains(Key{font, glyph, scale});
}

void GlyphCoverageCache::forgetRecentAfterRotation() {
    if (coverages_.rotations() == recentRotations_) return;
    recentRotations_ = coverages_.rotations();
    std::fill(recent_.begin(), recent_.end(), Recent{});
}

// Works in three steps: the calling thread collects what is missing, pool jobs rasterize into
// separate places of `made`, and the calling thread inserts the results. The jobs leave the store
// alone, so it needs no lock.
void GlyphCoverageCache::makeAhead(std::span<const Request> requests, size_t otherJobs,
                                   const std::function<void(size_t)>& otherJob) {
    // The requests not kept, each once.
    std::vector<const Request*> missing;
    std::unordered_map<Key, bool, KeyHash> asked;
    for (const Request& request : requests) {
        // A coverage mask holds no colour, so colour bitmap fonts are passed over, as are requests
        // without a font.
        if (!request.font || request.font->isColorBitmap()) continue;
        const Key key{request.font.get(), request.glyph, request.scale};
        if (contains(key.font, key.glyph, key.scale) || !asked.try_emplace(key, true).second) continue;
        missing.push_back(&request);
    }
    // Calling an empty std::function would throw, so its jobs are dropped.
    if (!otherJob) otherJobs = 0;
    if (missing.empty() && otherJobs == 0) return;
    std::vector<std::optional<GlyphCoverage>> made(missing.size());
    const std::thread::id painting = std::this_thread::get_id();
    // A few glyphs to a job, drawn with one painter.
    constexpr size_t perJob = 16;
    // The other jobs take the first indices. With 2 of them and 40 missing glyphs there are 2 + 3
    // indices, and index 4 is glyph job 2, which draws glyphs 32 to 39.
    platform::WorkerPool::shared().runAll(otherJobs + (missing.size() + perJob - 1) / perJob, [&](size_t index) {
        if (index < otherJobs) {
            otherJob(index);
            return;
        }
        const size_t job = index - otherJobs;
        // The calling thread may run jobs itself and then uses the cache's own rasterizer. Other
        // threads use one of their own, as a scratch image and its painter cannot be shared
        // between threads.
        const bool onPaintingThread = std::this_thread::get_id() == painting;
        GlyphCoverageRasterizer& rasterizer = onPaintingThread ? rasterizer_ : rasterizerOfThisThread();
        for (size_t i = job * perJob; i < std::min(missing.size(), (job + 1) * perJob); ++i) {
            const platform::TextFont& font = *missing[i]->font;
            // This thread's own engine for the font; a font that cannot be made here again is left
            // to coverage() on the painting thread.
            const QRawFont raw = onPaintingThread ? font.rawFont() : font.rawFontOfThisThread();
            if (!raw.isValid()) continue;
            // An index belongs to exactly one job, so jobs write to `made` without locking.
            made[i] = rasterizer.rasterize(font, raw, missing[i]->glyph, missing[i]->scale);
        }
        // Ends the painter on the thread that opened it, before the job is over.
        rasterizer.finish();
    });
    for (size_t i = 0; i < missing.size(); ++i) {
        if (!made[i]) continue;
        // Neither generation holds it: only the coverages not kept were made.
        ++rasterized_;
        coverages_.insert(Key{missing[i]->font.get(), missing[i]->glyph, missing[i]->scale},
                          Entry{missing[i]->font, std::move(*made[i])});
    }
    forgetRecentAfterRotation();
}

// Draws the glyph in white on a cleared scratch image and cuts out the alpha of the pixels it
// touched. The result is empty for a glyph without ink, such as a space. The painter stays open
// for the next glyph, so the caller has to call finish() after a batch.
GlyphCoverage GlyphCoverageRasterizer::rasterize(const platform::TextFont& font, const QRawFont& raw, uint32_t glyph,
                                                 double scale) {
    QImage& scratch = scratch_;
    GlyphCoverage result;
    const QRectF ink = font.inkBounds(glyph);
    if (!(ink.width() > 0) || !(ink.height() > 0)) return result;
    // The ink from the font's outlines with room for the rasterizer's hinting and edges; drawn
    // again with more room should the glyph reach the edge.
    double slack = std::max(3.0, font.pixelSize() * scale * 0.15);
    for (int attempt = 0; attempt < 4; ++attempt, slack *= 2) {
        // Bounds in device pixels relative to the glyph's origin, widened outwards to whole
        // pixels. Left and top are often negative.
        const int left = int(std::floor(ink.left() * scale - slack));
        const int top = int(std::floor(ink.top() * scale - slack));
        const int width = int(std::ceil(ink.right() * scale + slack)) - left;
        const int height = int(std::ceil(ink.bottom() * scale + slack)) - top;
        if (scratch.width() < width || scratch.height() < height) {
            // The painter must end before the image it draws on is replaced. Taking the larger of
            // old and new sizes means the image does not shrink again.
            finish();
            scratch = QImage(std::max(width, scratch.width()), std::max(height, scratch.height()),
                             QImage::Format_ARGB32_Premultiplied);
        }
        // Only the part drawn into and read back is cleared: the clip keeps the glyph inside it.
        // The engine writes the pixels as it draws, so they are written and read here directly.
        for (int y = 0; y < height; ++y)
            std::memset(const_cast<uchar*>(scratch.constScanLine(y)), 0, size_t(width) * 4);
        if (!painter_) {
            painter_ = std::make_unique<QPainter>(&scratch);
            painter_->setRenderHint(QPainter::TextAntialiasing, true);
            painter_->setRenderHint(QPainter::Antialiasing, false);
            painter_->setPen(QColor(255, 255, 255));
        }
        // The clip in device pixels, as a new painter's would be.
        painter_->resetTransform();
        painter_->setClipRect(QRect(0, 0, width, height));
        // The offset brings device position (left, top) to the scratch image's corner, so the
        // glyph lands inside the clip.
        painter_->setTransform(QTransform(scale, 0, 0, scale, -left, -top));
        drawOneGlyph(*painter_, raw, glyph);
        int minX = width, minY = height, maxX = -1, maxY = -1;
        for (int y = 0; y < height; ++y) {
            const auto* line = reinterpret_cast<const uint32_t*>(scratch.constScanLine(y));
            for (int x = 0; x < width; ++x)
                if (line[x] >> 24) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
        }
        if (maxX < 0) return result;
        // Ink on the outermost pixels may have been cut off by the clip, so another attempt is
        // made with twice the slack. The fourth attempt is accepted as it is.
        const bool reachesEdge = minX == 0 || minY == 0 || maxX == width - 1 || maxY == height - 1;
        if (reachesEdge && attempt + 1 < 4) continue;
        // Turns the scratch position back into an offset from the glyph's origin: left = -12 and
        // minX = 11 give -1.
        result.left = left + minX;
        result.top = top + minY;
        result.width = maxX - minX + 1;
        result.height = maxY - minY + 1;
        // One byte a pixel and no padding between rows, the layout blendCoverage() reads.
        result.alpha.resize(size_t(result.width) * size_t(result.height));
        for (int y = 0; y < result.height; ++y) {
            const auto* line = reinterpret_cast<const uint32_t*>(scratch.constScanLine(minY + y)) + minX;
            for (int x = 0; x < result.width; ++x)
                result.alpha[size_t(y) * size_t(result.width) + size_t(x)] = uint8_t(line[x] >> 24);
        }
        return result;
    }
    return result;
}

} // namespace pallux

namespace pallux {

// Ends painting but keeps the scratch image for the next batch; rasterize() opens a new painter
// when it needs one.
void GlyphCoverageRasterizer::finish() {
    painter_.reset();
}

// Defined where QPainter is a complete type, which the unique_ptr needs in order to destroy it.
GlyphCoverageRasterizer::~GlyphCoverageRasterizer() = default;
GlyphCoverageRasterizer::GlyphCoverageRasterizer() = default;

} // namespace pallux
