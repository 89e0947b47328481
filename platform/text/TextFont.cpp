#include "platform/text/TextFont.h"

#include <hb-ot.h>
#include <hb.h>
#include <png.h>

#include <QFile>
#include <QFileInfo>
#include <QGlyphRun>
#include <QPainter>

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dispatch/WorkerPool.h"

namespace platform {

// The HarfBuzz face and font of one font file, shared by every size made from it. Both HarfBuzz
// and the font engine read the file where it is mapped, so a font costs the pages of it that are
// used, never copies of its tables.
struct TextFont::Face {
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    // For a colour bitmap font, the size in pixels of its largest stored bitmaps; 0 otherwise.
    double bitmapSize = 0;
    // Colour glyph images by glyph and image scale (see colorGlyphImage), and the bytes they hold.
    // The lock guards the maps only: images are made outside it, their keys in `imagesInMaking`
    // meanwhile, and `imageMade` wakes the threads waiting for one.
    std::mutex imageLock;
    std::condition_variable imageMade;
    std::unordered_map<uint64_t, ColorGlyphImage> images;
    std::unordered_set<uint64_t> imagesInMaking;
    size_t imageBytes = 0;
    size_t imagesMade = 0;

    ~Face() {
        if (font) hb_font_destroy(font);
        if (face) hb_face_destroy(face);
    }
};

namespace {

// The font file mapped into memory, read-only; null when it cannot be read. A file is mapped once
// and stays mapped for the life of the process: the font engine's faces read it in place and any
// copy of a QRawFont made over it may outlive the TextFont, so no owner could tell when to unmap.
// The fonts of one machine are few, and a mapping holds only address space beyond the pages read.
hb_blob_t* mappedFile(const QString& path) {
    // Never destroyed, so fonts made while the process exits still find their files.
    static std::mutex lock;
    static auto* files = new std::unordered_map<QString, hb_blob_t*>;
    std::lock_guard guard(lock);
    if (auto it = files->find(path); it != files->end()) return it->second;
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(QFile::encodeName(path).constData());
    if (!blob) return nullptr;
    files->emplace(path, blob);
    return blob;
}

// Loading a font asks the platform's font database, which is asked one thread at a time.
std::mutex& fontLoadingLock() {
    static std::mutex lock;
    return lock;
}

QRectF scaledRect(const QRectF& r, double factor) {
    return QRectF(r.x() * factor, r.y() * factor, r.width() * factor, r.height() * factor);
}

uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

// Colour glyph images hold this many pixels per pixel of the font's size, so that drawn on a screen
// of twice the density, or enlarged to fit a cell, they still give each pixel its own; drawn at the
// font's size, every pixel averages a few of theirs.
constexpr double colorGlyphDensity = 2;

// A font table as HarfBuzz hands it out: a view into the mapped file, no copy.
struct Table {
    hb_blob_t* blob;
    const char* data = nullptr;
    unsigned size = 0;

    Table(hb_face_t* face, hb_tag_t tag) : blob(hb_face_reference_table(face, tag)) {
        data = hb_blob_get_data(blob, &size);
    }
    ~Table() { hb_blob_destroy(blob); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    unsigned bigEndian(uint64_t offset, int bytes) const {
        if (offset + unsigned(bytes) > size) return 0;
        unsigned value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | uchar(data[offset + unsigned(i)]);
        return value;
    }
};

// The largest size in pixels per em of the bitmaps a colour bitmap font stores: from the sizes of
// its bitmap location table, else the strikes of its sbix table; 0 for a font without either.
double storedBitmapSize(hb_face_t* face) {
    unsigned largest = 0;
    const Table locations(face, HB_TAG('C', 'B', 'L', 'C'));
    if (locations.size > 0 && Table(face, HB_TAG('C', 'B', 'D', 'T')).size > 0) {
        // A header of 8 bytes, then 48-byte size records whose byte 45 is the vertical size.
        const unsigned sizes = locations.bigEndian(4, 4);
        for (unsigned i = 0; i < sizes && i < 256; ++i)
            largest = std::max(largest, locations.bigEndian(8 + uint64_t(i) * 48 + 45, 1));
    }
    const Table strikes(face, HB_TAG('s', 'b', 'i', 'x'));
    if (largest == 0 && strikes.size > 0) {
        // A header of 8 bytes with the strike count at 4, then each strike's offset; a strike
        // starts with its size.
        const unsigned count = strikes.bigEndian(4, 4);
        for (unsigned i = 0; i < count && i < 256; ++i)
            largest = std::max(largest, strikes.bigEndian(strikes.bigEndian(8 + uint64_t(i) * 4, 4), 2));
    }
    return largest;
}

// The part of `image` whose pixels are not transparent, and where it lies; null when all are. The
// image returned reads `image`'s pixels in place.
ColorGlyphImage inkOf(const QImage& image, const QRectF& rect) {
    const int width = image.width(), height = image.height();
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        // A line's first and last inked pixels; only those outside the ink found so far matter.
        int first = 0;
        while (first < width && qAlpha(line[first]) == 0)
            ++first;
        if (first == width) continue;
        int last = width - 1;
        while (last > right && qAlpha(line[last]) == 0)
            --last;
        left = std::min(left, first);
        right = std::max(right, last);
        top = std::min(top, y);
        bottom = y;
    }
    if (right < 0) return {};
    const double sx = rect.width() / image.width(), sy = rect.height() / image.height();
    const QRect ink(left, top, right - left + 1, bottom - top + 1);
    const QImage view(image.constScanLine(ink.y()) + ink.x() * 4, ink.width(), ink.height(), image.bytesPerLine(),
                      image.format());
    return {view, QRectF(rect.x() + ink.x() * sx, rect.y() + ink.y() * sy, ink.width() * sx, ink.height() * sy)};
}

// The glyph's stored bitmap when the font keeps it as a PNG (colour bitmap and sbix fonts do),
// decoded as it is, premultiplied, from the strike `font`'s size chooses: the smallest one at least
// that size, else the largest. The image reads a buffer of the thread's own, which the next call
// overwrites: stored bitmaps are tens of kilobytes each, and the caller keeps only a small copy.
// The rectangle is in the font units of `font`'s scale; null when there is no PNG.
ColorGlyphImage storedPng(hb_font_t* font, uint32_t glyph) {
    thread_local std::vector<uint32_t> pixels;
    hb_blob_t* blob = hb_ot_color_glyph_reference_png(font, glyph);
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    bool decoded = length > 0 && png_image_begin_read_from_memory(&png, data, length);
    if (decoded && (png.width == 0 || png.height == 0 || png.width > 4096 || png.height > 4096)) {
        png_image_free(&png);
        decoded = false;
    }
    if (decoded) {
        // 32-bit pixels in QImage's order: 0xAARRGGBB in the machine's byte order.
        png.format = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
        pixels.resize(size_t(png.width) * png.height);
        decoded = png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr);
    }
    hb_blob_destroy(blob);
    hb_glyph_extents_t extents{};
    if (!decoded || !hb_font_get_glyph_extents(font, glyph, &extents) || extents.width <= 0 || extents.height >= 0)
        return {};
    // Most of a picture's pixels are opaque or clear, which premultiplying leaves as they are
    // (clear ones become 0).
    for (uint32_t& pixel : pixels) {
        const uint32_t alpha = pixel >> 24;
        if (alpha == 0) pixel = 0;
        else if (alpha != 255) pixel = qPremultiply(pixel);
    }
    return {QImage(reinterpret_cast<const uchar*>(pixels.data()), int(png.width), int(png.height),
                   QImage::Format_ARGB32_Premultiplied),
            QRectF(extents.x_bearing, -extents.y_bearing, extents.width, -extents.height)};
}

// The glyph drawn at `font`'s own size as the font engine draws it with no scaling, into an image
// with room around the ink; the image's rectangle relative to the origin, y down.
ColorGlyphImage rasterizeColorGlyph(const QRawFont& font, uint32_t glyph, const QRectF& inkGuess,
                                    double advance) {
    // The ink the font's tables give, with room around it in case the bitmap's own box is larger.
    const double size = font.pixelSize();
    QRectF area = inkGuess.united(QRectF(0, -font.ascent(), std::max(advance, 1.0), font.ascent() + font.descent()));
    area.adjust(-size / 4, -size / 4, size / 4, size / 4);
    const QRect canvasRect = area.toAlignedRect();
    if (canvasRect.width() <= 0 || canvasRect.height() <= 0 || canvasRect.width() > 4096 ||
        canvasRect.height() > 4096)
        return {};
    QImage canvas(canvasRect.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        QGlyphRun run;
        run.setRawFont(font);
        run.setGlyphIndexes({quint32(glyph)});
        run.setPositions({QPointF(-canvasRect.x(), -canvasRect.y())});
        painter.drawGlyphRun(QPointF(0, 0), run);
    }
    return {canvas, QRectF(canvasRect)};
}

double position(hb_font_t* font, hb_ot_metrics_tag_t tag) {
    hb_position_t value = 0;
    hb_ot_metrics_get_position_with_fallback(font, tag, &value);
    return value;
}

} // namespace

TextFont::~TextFont() = default;

TextFontRef TextFont::fromFile(const QString& path, double pixelSize, int faceIndex) {
    // QRawFont reads only the first face of a collection.
    if (faceIndex != 0 || !(pixelSize > 0)) return nullptr;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString filePath = canonical.isEmpty() ? path : canonical;
    hb_blob_t* file = mappedFile(filePath);
    if (!file) return nullptr;
    unsigned length = 0;
    const char* bytes = hb_blob_get_data(file, &length);
    // The font engine reads the mapping in place (it never writes to its data).
    QRawFont raw;
    {
        std::lock_guard guard(fontLoadingLock());
        raw.loadFromData(QByteArray::fromRawData(bytes, qsizetype(length)), pixelSize, QFont::PreferNoHinting);
    }
    if (!raw.isValid()) return nullptr;
    auto face = std::make_shared<Face>();
    face->face = hb_face_create(file, unsigned(faceIndex));
    if (hb_face_get_glyph_count(face->face) == 0) return nullptr;
    face->bitmapSize = storedBitmapSize(face->face);
    face->font = hb_font_create(face->face);
    const int upem = int(hb_face_get_upem(face->face));
    hb_font_set_scale(face->font, upem, upem);
    hb_font_make_immutable(face->font);
    return TextFontRef(new TextFont(std::move(face), raw, filePath, faceIndex, pixelSize, pixelSize));
}

TextFont::TextFont(std::shared_ptr<Face> face, QRawFont rawFont, QString filePath, int faceIndex,
                   double pixelSize, double loadedPixelSize)
    : face_(std::move(face)), rawFont_(std::move(rawFont)), filePath_(std::move(filePath)),
      faceIndex_(faceIndex), pixelSize_(pixelSize), loadedPixelSize_(loadedPixelSize) {
    const unsigned upem = hb_face_get_upem(face_->face);
    unitScale_ = pixelSize_ / (upem ? upem : 1000);
    hb_font_t* font = face_->font;
    // The font's tables measure upward from the baseline; descender and underline offset are
    // negative below it. Ascent and descent become distances here.
    metrics_.ascent = position(font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER) * unitScale_;
    metrics_.descent = -position(font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER) * unitScale_;
    metrics_.leading = std::max(0.0, position(font, HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP) * unitScale_);
    metrics_.underlinePosition = position(font, HB_OT_METRICS_TAG_UNDERLINE_OFFSET) * unitScale_;
    metrics_.underlineThickness = position(font, HB_OT_METRICS_TAG_UNDERLINE_SIZE) * unitScale_;
    // Older tables have no cap or x height: then the tops of "H" and "x" give them.
    auto height = [&](hb_ot_metrics_tag_t tag, char32_t letter) {
        hb_position_t value = 0;
        if (hb_ot_metrics_get_position(font, tag, &value) && value > 0) return value * unitScale_;
        const uint32_t glyph = glyphIndex(letter);
        return glyph ? std::max(0.0, -inkBounds(glyph).top()) : 0.0;
    };
    metrics_.capHeight = height(HB_OT_METRICS_TAG_CAP_HEIGHT, U'H');
    metrics_.xHeight = height(HB_OT_METRICS_TAG_X_HEIGHT, U'x');
    hash_ = mix(mix(qHash(filePath_), uint64_t(faceIndex_)), std::bit_cast<uint64_t>(pixelSize_));
}

TextFontRef TextFont::withPixelSize(double pixelSize) const {
    if (!(pixelSize > 0)) return nullptr;
    QRawFont raw = rawFont_;
    raw.setPixelSize(pixelSize);
    return TextFontRef(new TextFont(face_, std::move(raw), filePath_, faceIndex_, pixelSize, loadedPixelSize_));
}

QRawFont TextFont::rawFontOfThisThread() const {
    struct Kept {
        QString path;
        int faceIndex = 0;
        double loadedPixelSize = 0;
        double pixelSize = 0;
        QRawFont raw;
    };
    // Gone with the thread, as a font engine must go on the thread that made it; emptied whole
    // when full.
    thread_local std::vector<Kept> keptOfThread;
    std::vector<Kept>* kept = &keptOfThread;
    const auto find = [&](double size) -> const QRawFont* {
        for (const Kept& k : *kept)
            if (k.pixelSize == size && k.loadedPixelSize == loadedPixelSize_ && k.faceIndex == faceIndex_ &&
                k.path == filePath_)
                return &k.raw;
        return nullptr;
    };
    if (const QRawFont* found = find(pixelSize_)) return *found;
    if (kept->size() >= 32) kept->clear();
    // The font as the file was loaded, then resized as rawFont() was: the sizes of one file share
    // the thread's engine of it, as those of rawFont() share the first thread's.
    QRawFont raw;
    if (const QRawFont* loaded = find(loadedPixelSize_)) {
        raw = *loaded;
    } else {
        hb_blob_t* file = mappedFile(filePath_);
        if (!file) return QRawFont();
        unsigned length = 0;
        const char* bytes = hb_blob_get_data(file, &length);
        {
            std::lock_guard guard(fontLoadingLock());
            raw.loadFromData(QByteArray::fromRawData(bytes, qsizetype(length)), loadedPixelSize_,
                             QFont::PreferNoHinting);
        }
        if (!raw.isValid()) return raw;
        kept->push_back({filePath_, faceIndex_, loadedPixelSize_, loadedPixelSize_, raw});
    }
    if (pixelSize_ != loadedPixelSize_) {
        raw.setPixelSize(pixelSize_);
        kept->push_back({filePath_, faceIndex_, loadedPixelSize_, pixelSize_, raw});
    }
    return raw;
}

uint32_t TextFont::glyphIndex(char32_t scalar) const {
    hb_codepoint_t glyph = 0;
    if (!hb_font_get_nominal_glyph(face_->font, scalar, &glyph)) return 0;
    return glyph;
}

uint32_t TextFont::glyphNamed(std::string_view name) const {
    hb_codepoint_t glyph = 0;
    if (!hb_font_get_glyph_from_name(face_->font, name.data(), int(name.size()), &glyph)) return 0;
    return glyph;
}

double TextFont::advance(uint32_t glyph) const {
    return hb_font_get_glyph_h_advance(face_->font, glyph) * unitScale_;
}

QRectF TextFont::inkBounds(uint32_t glyph) const {
    hb_glyph_extents_t extents{};
    if (!hb_font_get_glyph_extents(face_->font, glyph, &extents)) return {};
    // HarfBuzz gives the top-left corner with y up and a negative height; flip once to y down.
    return QRectF(extents.x_bearing * unitScale_, -extents.y_bearing * unitScale_, extents.width * unitScale_,
                  -extents.height * unitScale_);
}

double TextFont::characterAdvance(char32_t scalar) const {
    const uint32_t glyph = glyphIndex(scalar);
    return glyph ? advance(glyph) : 0;
}

bool TextFont::isColorBitmap() const {
    return face_->bitmapSize > 0;
}

namespace {

// The key of a colour glyph's image: its glyph and the density the font's size rounds to. Sizes
// that round to the same density share the image.
uint64_t colorGlyphKey(uint32_t glyph, double pixelSize) {
    return (uint64_t(glyph) << 32) | uint64_t(std::ceil(pixelSize * colorGlyphDensity));
}

} // namespace

ColorGlyphImage TextFont::colorGlyphImage(uint32_t glyph) const {
    if (!isColorBitmap()) return {};
    return *keptColorGlyphImage(glyph, true);
}

std::optional<ColorGlyphImage> TextFont::keptColorGlyphImage(uint32_t glyph, bool mayRasterize) const {
    // Made once per glyph and density, its rectangle in pixels at the density.
    const uint64_t key = colorGlyphKey(glyph, pixelSize_);
    const double density = double(uint32_t(key));
    const double toFont = pixelSize_ / density;
    Face& face = *face_;
    std::unique_lock guard(face.imageLock);
    for (;;) {
        if (auto it = face.images.find(key); it != face.images.end())
            return ColorGlyphImage{it->second.image, scaledRect(it->second.rect, toFont)};
        if (!face.imagesInMaking.contains(key)) break;
        face.imageMade.wait(guard);
    }
    face.imagesInMaking.insert(key);
    guard.unlock();
    std::optional<ColorGlyphImage> image;
    try {
        image = colorGlyphAt(glyph, density, mayRasterize);
    } catch (...) {
        guard.lock();
        face.imagesInMaking.erase(key);
        guard.unlock();
        face.imageMade.notify_all();
        throw;
    }
    guard.lock();
    face.imagesInMaking.erase(key);
    if (!image) {
        guard.unlock();
        face.imageMade.notify_all();
        return std::nullopt;
    }
    ++face.imagesMade;
    const size_t bytes = size_t(image->image.sizeInBytes());
    if (face.imageBytes + bytes > colorGlyphImageByteLimit) {
        face.images.clear();
        face.imageBytes = 0;
    }
    face.imageBytes += bytes;
    const ColorGlyphImage made{image->image, scaledRect(image->rect, toFont)};
    face.images.emplace(key, std::move(*image));
    guard.unlock();
    face.imageMade.notify_all();
    return made;
}

bool TextFont::needsColorGlyphImage(uint32_t glyph) const {
    if (!isColorBitmap()) return false;
    const uint64_t key = colorGlyphKey(glyph, pixelSize_);
    std::lock_guard guard(face_->imageLock);
    return !face_->images.contains(key) && !face_->imagesInMaking.contains(key);
}

void TextFont::makeColorGlyphImages(std::span<const ColorGlyphRequest> requests) {
    // The pool's threads start with the first images made, not with the first frame.
    if (requests.empty()) return;
    WorkerPool::shared().runAll(requests.size(), [requests](size_t i) {
        // An image that cannot be made now is asked for again where it is drawn.
        try {
            const TextFont* font = requests[i].font;
            if (font && font->isColorBitmap()) font->keptColorGlyphImage(requests[i].glyph, false);
        } catch (...) {
        }
    });
}

size_t TextFont::colorGlyphImageBytes() const {
    std::lock_guard guard(face_->imageLock);
    return face_->imageBytes;
}

size_t TextFont::colorGlyphImagesMade() const {
    std::lock_guard guard(face_->imageLock);
    return face_->imagesMade;
}

std::optional<ColorGlyphImage> TextFont::colorGlyphAt(uint32_t glyph, double density, bool mayRasterize) const {
    ColorGlyphImage stored;
    {
        hb_font_t* sized = hb_font_create_sub_font(face_->font);
        hb_font_set_ppem(sized, unsigned(density), unsigned(density));
        stored = storedPng(sized, glyph);
        hb_font_destroy(sized);
    }
    if (!stored.image.isNull()) {
        stored.rect = scaledRect(stored.rect, density / hb_face_get_upem(face_->face));
    } else {
        // Not a PNG: the font engine draws it at the size its bitmaps are stored in.
        if (!mayRasterize) return std::nullopt;
        const double toStored = face_->bitmapSize / pixelSize_;
        QRawFont font = rawFont_;
        font.setPixelSize(face_->bitmapSize);
        stored = rasterizeColorGlyph(font, glyph, scaledRect(inkBounds(glyph), toStored), advance(glyph) * toStored);
        stored.rect = scaledRect(stored.rect, density / face_->bitmapSize);
    }
    // A glyph without pixels is kept as a null image.
    if (stored.image.isNull()) return ColorGlyphImage{};
    ColorGlyphImage ink = inkOf(stored.image, stored.rect);
    if (ink.image.isNull()) return ColorGlyphImage{};
    // Scaled down once to the density, by averaging: bitmaps are stored far larger than text.
    // Either way the image is copied out of the stored one's pixels.
    const QSize size(std::max(1, int(std::lround(ink.rect.width()))), std::max(1, int(std::lround(ink.rect.height()))));
    if (ink.image.width() > size.width() + 1)
        ink.image = ink.image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    else
        ink.image = ink.image.copy();
    return ink;
}

bool TextFont::isSameFont(const TextFont& other) const {
    return this == &other ||
           (filePath_ == other.filePath_ && faceIndex_ == other.faceIndex_ && pixelSize_ == other.pixelSize_);
}

hb_font_t* TextFont::harfBuzzFont() const {
    return face_->font;
}

} // namespace platform
