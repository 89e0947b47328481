#include "platform/text/TextFont.h"

#include <hb-ot.h>
#include <hb.h>

#include <QFileInfo>
#include <QGlyphRun>
#include <QPainter>

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <unordered_map>

namespace platform {

// The HarfBuzz face and font of one font file, shared by every size made from it. HarfBuzz asks
// for tables lazily and from whichever thread shapes; the QRawFont kept here only answers those
// requests, under the lock.
struct TextFont::Face {
    std::mutex lock;
    QRawFont tableSource;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    // For a colour bitmap font, the size in pixels of its largest stored bitmaps; 0 otherwise.
    double bitmapSize = 0;
    // Colour glyph images at bitmapSize, their rectangles in pixels of that size.
    std::mutex imageLock;
    std::unordered_map<uint32_t, ColorGlyphImage> images;

    ~Face() {
        if (font) hb_font_destroy(font);
        if (face) hb_face_destroy(face);
    }
};

namespace {

hb_blob_t* referenceTable(hb_face_t*, hb_tag_t tag, void* userData) {
    if (tag == 0) return nullptr; // the whole file: not available through the table interface
    auto* face = static_cast<TextFont::Face*>(userData);
    char name[5] = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag), 0};
    auto* table = new QByteArray;
    {
        std::lock_guard guard(face->lock);
        *table = face->tableSource.fontTable(name);
    }
    if (table->isEmpty()) {
        delete table;
        return nullptr;
    }
    return hb_blob_create(table->constData(), unsigned(table->size()), HB_MEMORY_MODE_READONLY, table,
                          [](void* data) { delete static_cast<QByteArray*>(data); });
}

uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

// Images are kept until this many glyphs have been drawn, then the cache starts again.
constexpr size_t colorGlyphImageLimit = 256;

unsigned bigEndian(const QByteArray& table, qsizetype offset, int bytes) {
    if (offset < 0 || offset + bytes > table.size()) return 0;
    unsigned value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | uchar(table[offset + i]);
    return value;
}

// The largest size in pixels per em of the bitmaps a colour bitmap font stores: from the sizes of
// its bitmap location table, else the strikes of its sbix table; 0 for a font without either.
double storedBitmapSize(const QRawFont& font) {
    unsigned largest = 0;
    const QByteArray locations = font.fontTable("CBLC");
    if (!locations.isEmpty() && !font.fontTable("CBDT").isEmpty()) {
        // A header of 8 bytes, then 48-byte size records whose byte 45 is the vertical size.
        const unsigned sizes = bigEndian(locations, 4, 4);
        for (unsigned i = 0; i < sizes && i < 256; ++i)
            largest = std::max(largest, bigEndian(locations, 8 + qsizetype(i) * 48 + 45, 1));
    }
    const QByteArray strikes = font.fontTable("sbix");
    if (largest == 0 && !strikes.isEmpty()) {
        // A header of 8 bytes with the strike count at 4, then each strike's offset; a strike
        // starts with its size.
        const unsigned count = bigEndian(strikes, 4, 4);
        for (unsigned i = 0; i < count && i < 256; ++i)
            largest = std::max(largest, bigEndian(strikes, bigEndian(strikes, 8 + qsizetype(i) * 4, 4), 2));
    }
    return largest;
}

// The glyph drawn at `font`'s own size into an image of the ink's rectangle, as the font engine
// draws it with no scaling; the rectangle relative to the origin, y down.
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
    // Cropped to the pixels drawn.
    int left = canvas.width(), top = canvas.height(), right = -1, bottom = -1;
    for (int y = 0; y < canvas.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < canvas.width(); ++x) {
            if (qAlpha(line[x]) == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return {};
    const QRect ink(left, top, right - left + 1, bottom - top + 1);
    return {canvas.copy(ink), QRectF(ink.translated(canvasRect.topLeft()))};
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
    QRawFont raw(path, pixelSize, QFont::PreferNoHinting);
    if (!raw.isValid()) return nullptr;
    auto face = std::make_shared<Face>();
    face->tableSource = raw;
    face->bitmapSize = storedBitmapSize(raw);
    face->face = hb_face_create_for_tables(referenceTable, face.get(), nullptr);
    if (hb_face_get_glyph_count(face->face) == 0) return nullptr;
    face->font = hb_font_create(face->face);
    const int upem = int(hb_face_get_upem(face->face));
    hb_font_set_scale(face->font, upem, upem);
    hb_font_make_immutable(face->font);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return TextFontRef(
        new TextFont(std::move(face), raw, canonical.isEmpty() ? path : canonical, faceIndex, pixelSize));
}

TextFont::TextFont(std::shared_ptr<Face> face, QRawFont rawFont, QString filePath, int faceIndex,
                   double pixelSize)
    : face_(std::move(face)), rawFont_(std::move(rawFont)), filePath_(std::move(filePath)),
      faceIndex_(faceIndex), pixelSize_(pixelSize) {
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
    return TextFontRef(new TextFont(face_, std::move(raw), filePath_, faceIndex_, pixelSize));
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

ColorGlyphImage TextFont::colorGlyphImage(uint32_t glyph) const {
    if (!isColorBitmap()) return {};
    const double stored = face_->bitmapSize;
    ColorGlyphImage image;
    {
        std::lock_guard guard(face_->imageLock);
        if (auto it = face_->images.find(glyph); it != face_->images.end()) {
            image = it->second;
        } else {
            QRawFont font = rawFont_;
            font.setPixelSize(stored);
            const double toStored = stored / pixelSize_;
            const QRectF ink = inkBounds(glyph);
            image = rasterizeColorGlyph(
                font, glyph,
                QRectF(ink.x() * toStored, ink.y() * toStored, ink.width() * toStored, ink.height() * toStored),
                advance(glyph) * toStored);
            if (face_->images.size() >= colorGlyphImageLimit) face_->images.clear();
            face_->images.emplace(glyph, image);
        }
    }
    const double toSize = pixelSize_ / stored;
    const QRectF r = image.rect;
    image.rect = QRectF(r.x() * toSize, r.y() * toSize, r.width() * toSize, r.height() * toSize);
    return image;
}

bool TextFont::isSameFont(const TextFont& other) const {
    return this == &other ||
           (filePath_ == other.filePath_ && faceIndex_ == other.faceIndex_ && pixelSize_ == other.pixelSize_);
}

hb_font_t* TextFont::harfBuzzFont() const {
    return face_->font;
}

} // namespace platform
