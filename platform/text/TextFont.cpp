#include "platform/text/TextFont.h"

#include <hb-ot.h>
#include <hb.h>

#include <QFileInfo>

#include <bit>
#include <cmath>
#include <mutex>

namespace platform {

// The HarfBuzz face and font of one font file, shared by every size made from it. HarfBuzz asks
// for tables lazily and from whichever thread shapes; the QRawFont kept here only answers those
// requests, under the lock.
struct TextFont::Face {
    std::mutex lock;
    QRawFont tableSource;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;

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

bool TextFont::isSameFont(const TextFont& other) const {
    return this == &other ||
           (filePath_ == other.filePath_ && faceIndex_ == other.faceIndex_ && pixelSize_ == other.pixelSize_);
}

hb_font_t* TextFont::harfBuzzFont() const {
    return face_->font;
}

} // namespace platform
