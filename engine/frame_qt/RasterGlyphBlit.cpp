#include "engine/frame_qt/RasterGlyphBlit.h"

#include <QGlyphRun>
#include <QPaintEngine>
#include <QPainter>
#include <QRgba64>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/dispatch/WorkerPool.h"

namespace pallux {

namespace {

// x * a / 255 on each byte of a 32-bit pixel, rounded as the raster engine rounds it.
inline uint32_t rasterByteMul(uint32_t x, uint32_t a) {
    uint64_t t = ((uint64_t(x) | (uint64_t(x) << 24)) & 0x00ff00ff00ff00ffull) * a;
    t = (t + ((t >> 8) & 0x00ff00ff00ff00ffull) + 0x0080008000800080ull) >> 8;
    t &= 0x00ff00ff00ff00ffull;
    return uint32_t(t) | uint32_t(t >> 24);
}

// Source-over of a premultiplied colour at `coverage` / 255 of its strength.
inline void rasterBlendPixel(uint32_t& dst, uint32_t src, uint32_t coverage) {
    if (coverage == 255) {
        if (src >= 0xff000000u)
            dst = src;
        else if (src != 0)
            dst = src + rasterByteMul(dst, 255 - (src >> 24));
        return;
    }
    const uint32_t s = rasterByteMul(src, coverage);
    dst = s + rasterByteMul(dst, 255 - (s >> 24));
}

// The engine's rounding of fill edges to device pixels (halves away from zero on the positive side).
inline int rasterRound(double d) {
    return d >= 0.0 ? int(d + 0.5) : int(d - double(int(d - 1)) + 0.5) + int(d - 1);
}

// One shared glyph run for the coverage draws, reading the glyph where it lies.
void drawOneGlyph(QPainter& painter, const QRawFont& font, quint32 glyph) {
    static const QPointF origin(0, 0);
    QGlyphRun run;
    run.setRawFont(font);
    run.setRawData(&glyph, &origin, 1);
    painter.drawGlyphRun(QPointF(0, 0), run);
}

} // namespace

uint32_t rasterPremultiplied(const QColor& color) {
    return qPremultiply(color.rgba64()).toArgb32();
}

std::optional<DirectRasterTarget> DirectRasterTarget::of(QPainter& painter, const QRectF& clip) {
    QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || painter.hasClipping()) return std::nullopt;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image) return std::nullopt;
    auto* image = static_cast<QImage*>(device);
    if (image->format() != QImage::Format_ARGB32_Premultiplied && image->format() != QImage::Format_RGB32)
        return std::nullopt;
    if (painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1)
        return std::nullopt;
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxScale || transform.m11() != transform.m22() || !(transform.m11() > 0))
        return std::nullopt;
    // The clip the engine makes of a rectangle: its mapped edges rounded to device pixels, within
    // the image and any clip the system set.
    const QRectF mapped = transform.mapRect(clip);
    const int x1 = rasterRound(mapped.x());
    const int y1 = rasterRound(mapped.y());
    QRect deviceClip(x1, y1, rasterRound(mapped.right()) - x1, rasterRound(mapped.bottom()) - y1);
    deviceClip &= image->rect();
    const QRegion system = engine->systemClip();
    if (!system.isEmpty()) {
        if (system.rectCount() != 1) return std::nullopt;
        deviceClip &= system.boundingRect();
    }
    DirectRasterTarget target;
    // The pixels the engine draws into, written in place as the engine writes them.
    target.bits_ = const_cast<uint8_t*>(image->constBits());
    target.stride_ = image->bytesPerLine();
    target.clip_ = deviceClip;
    target.scale_ = transform.m11();
    target.dx_ = transform.dx();
    target.dy_ = transform.dy();
    return target;
}

namespace {

// Whether `d` is a whole number well within an int.
inline bool isWholeRasterCoordinate(double d) {
    return d > -1e9 && d < 1e9 && double(int64_t(d)) == d;
}

} // namespace

std::optional<QPoint> DirectRasterTarget::wholeDevicePixel(const QPointF& p) const {
    const double x = p.x() * scale_ + dx_;
    const double y = p.y() * scale_ + dy_;
    if (!isWholeRasterCoordinate(x) || !isWholeRasterCoordinate(y) || !isWholeRasterCoordinate(p.x() * 64) ||
        !isWholeRasterCoordinate(p.y() * 64))
        return std::nullopt;
    return QPoint(int(x), int(y));
}

void DirectRasterTarget::fillRect(const QRectF& rect, uint32_t premultiplied, bool replace) const {
    const double x = rect.x() * scale_ + dx_;
    const double y = rect.y() * scale_ + dy_;
    const double r = (rect.x() + rect.width()) * scale_ + dx_;
    const double b = (rect.y() + rect.height()) * scale_ + dy_;
    int x1 = rasterRound(x), x2 = rasterRound(r), y1 = rasterRound(y), y2 = rasterRound(b);
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    const QRect area = QRect(x1, y1, x2 - x1, y2 - y1) & clip_;
    if (area.isEmpty()) return;
    if (!replace && premultiplied == 0) return;
    const bool solid = replace || premultiplied >= 0xff000000u;
    for (int row = area.top(); row <= area.bottom(); ++row) {
        auto* line = reinterpret_cast<uint32_t*>(bits_ + qsizetype(row) * stride_) + area.left();
        if (solid) {
            std::fill_n(line, area.width(), premultiplied);
        } else {
            const uint32_t keep = 255 - (premultiplied >> 24);
            for (int i = 0; i < area.width(); ++i)
                line[i] = premultiplied + rasterByteMul(line[i], keep);
        }
    }
}

void DirectRasterTarget::blendRect(const QRect& rect, uint32_t premultiplied) const {
    const QRect area = rect & clip_;
    if (area.isEmpty() || premultiplied == 0) return;
    const uint32_t keep = 255 - (premultiplied >> 24);
    for (int row = area.top(); row <= area.bottom(); ++row) {
        auto* line = reinterpret_cast<uint32_t*>(bits_ + qsizetype(row) * stride_) + area.left();
        if (keep == 0)
            std::fill_n(line, area.width(), premultiplied);
        else
            for (int i = 0; i < area.width(); ++i)
                line[i] = premultiplied + rasterByteMul(line[i], keep);
    }
}

void DirectRasterTarget::blendCoverage(const uint8_t* coverage, int width, int height, int x, int y,
                                       uint32_t premultiplied) const {
    if (premultiplied == 0) return;
    const int left = std::max(x, clip_.left());
    const int right = std::min(x + width, clip_.right() + 1);
    const int top = std::max(y, clip_.top());
    const int bottom = std::min(y + height, clip_.bottom() + 1);
    for (int row = top; row < bottom; ++row) {
        auto* line = reinterpret_cast<uint32_t*>(bits_ + qsizetype(row) * stride_);
        const uint8_t* source = coverage + qsizetype(row - y) * width - x;
        for (int column = left; column < right; ++column)
            if (const uint32_t a = source[column]) rasterBlendPixel(line[column], premultiplied, a);
    }
}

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
    if (!(penWidth > 0) || height > 512) return nullptr;
    if (scratch_.width() < width || scratch_.height() < height)
        scratch_ = QImage(width, std::max(height, scratch_.height()), QImage::Format_ARGB32_Premultiplied);
    scratch_.fill(0);
    {
        QPainter painter(&scratch_);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(QColor(255, 255, 255), penWidth, Qt::SolidLine, Qt::FlatCap));
        painter.setTransform(QTransform(scale, 0, 0, scale, startX, margin + deviceYFraction));
        painter.drawLine(QPointF(0, 0), QPointF(length / scale, 0));
    }
    int minX = width, minY = height, maxX = -1, maxY = -1;
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(scratch_.constScanLine(y));
        for (int x = 0; x < width; ++x)
            if (line[x]) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    }
    std::optional<Footprint> footprint;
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

bool drawSolidHorizontalLine(const DirectRasterTarget& target, SolidLineFootprints& footprints, double x0,
                             double x1, double y, double penWidth, uint32_t premultiplied) {
    const std::optional<QPoint> start = target.wholeDevicePixel(QPointF(x0, 0));
    const std::optional<QPoint> end = target.wholeDevicePixel(QPointF(x1, 0));
    if (!start || !end || end->x() < start->x()) return false;
    const double deviceY = target.deviceY(y);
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

size_t GlyphCoverageCache::KeyHash::operator()(const Key& key) const noexcept {
    const uint64_t scaleBits = std::bit_cast<uint64_t>(key.scale);
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(key.font)) * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t(key.glyph) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2));
    h ^= scaleBits + (h << 6) + (h >> 2);
    return size_t(h);
}

const GlyphCoverage& GlyphCoverageCache::coverage(const platform::TextFontRef& font, uint32_t glyph, double scale) {
    const Key key{font.get(), glyph, scale};
    if (last_ && key == lastKey_) return *last_;
    lastKey_ = key;
    if (auto found = newer_.find(key); found != newer_.end()) return *(last_ = &found->second.coverage);
    if (newer_.size() >= limit_) {
        older_ = std::move(newer_);
        newer_ = Generation();
    }
    if (auto node = older_.extract(key)) {
        // Moved, not copied: the coverage stays where it is.
        return *(last_ = &newer_.insert(std::move(node)).position->second.coverage);
    }
    ++rasterized_;
    GlyphCoverage made = rasterizer_.rasterize(*font, font->rawFont(), glyph, scale);
    rasterizer_.finish();
    auto [it, inserted] = newer_.try_emplace(key, Entry{font, std::move(made)});
    (void)inserted;
    return *(last_ = &it->second.coverage);
}

namespace {

// A worker thread's own, gone with the thread.
GlyphCoverageRasterizer& rasterizerOfThisThread() {
    thread_local GlyphCoverageRasterizer rasterizer;
    return rasterizer;
}

} // namespace

bool GlyphCoverageCache::contains(const platform::TextFont* font, uint32_t glyph, double scale) const {
    const Key key{font, glyph, scale};
    return newer_.contains(key) || older_.contains(key);
}

void GlyphCoverageCache::makeAhead(std::span<const Request> requests) {
    // The requests not kept, each once.
    std::vector<const Request*> missing;
    std::unordered_map<Key, bool, KeyHash> asked;
    for (const Request& request : requests) {
        if (!request.font || request.font->isColorBitmap()) continue;
        const Key key{request.font.get(), request.glyph, request.scale};
        if (contains(key.font, key.glyph, key.scale) || !asked.try_emplace(key, true).second) continue;
        missing.push_back(&request);
    }
    if (missing.empty()) return;
    std::vector<std::optional<GlyphCoverage>> made(missing.size());
    const std::thread::id painting = std::this_thread::get_id();
    // A few glyphs to a job, drawn with one painter.
    constexpr size_t perJob = 16;
    platform::WorkerPool::shared().runAll((missing.size() + perJob - 1) / perJob, [&](size_t job) {
        const bool onPaintingThread = std::this_thread::get_id() == painting;
        GlyphCoverageRasterizer& rasterizer = onPaintingThread ? rasterizer_ : rasterizerOfThisThread();
        for (size_t i = job * perJob; i < std::min(missing.size(), (job + 1) * perJob); ++i) {
            const platform::TextFont& font = *missing[i]->font;
            // This thread's own engine for the font; a font that cannot be made here again is left
            // to coverage() on the painting thread.
            const QRawFont raw = onPaintingThread ? font.rawFont() : font.rawFontOfThisThread();
            if (!raw.isValid()) continue;
            made[i] = rasterizer.rasterize(font, raw, missing[i]->glyph, missing[i]->scale);
        }
        rasterizer.finish();
    });
    last_ = nullptr;
    for (size_t i = 0; i < missing.size(); ++i) {
        if (!made[i]) continue;
        if (newer_.size() >= limit_) {
            older_ = std::move(newer_);
            newer_ = Generation();
        }
        const Key key{missing[i]->font.get(), missing[i]->glyph, missing[i]->scale};
        older_.erase(key);
        ++rasterized_;
        newer_.try_emplace(key, Entry{missing[i]->font, std::move(*made[i])});
    }
}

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
        const int left = int(std::floor(ink.left() * scale - slack));
        const int top = int(std::floor(ink.top() * scale - slack));
        const int width = int(std::ceil(ink.right() * scale + slack)) - left;
        const int height = int(std::ceil(ink.bottom() * scale + slack)) - top;
        if (scratch.width() < width || scratch.height() < height) {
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
        const bool reachesEdge = minX == 0 || minY == 0 || maxX == width - 1 || maxY == height - 1;
        if (reachesEdge && attempt + 1 < 4) continue;
        result.left = left + minX;
        result.top = top + minY;
        result.width = maxX - minX + 1;
        result.height = maxY - minY + 1;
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

void GlyphCoverageRasterizer::finish() {
    painter_.reset();
}

GlyphCoverageRasterizer::~GlyphCoverageRasterizer() = default;
GlyphCoverageRasterizer::GlyphCoverageRasterizer() = default;

} // namespace pallux
