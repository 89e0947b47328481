#pragma once

#include <QImage>
#include <QRawFont>
#include <QRectF>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

struct hb_font_t;

namespace platform {

class TextFont;
using TextFontRef = std::shared_ptr<const TextFont>;

// A font's vertical metrics in pixels at its size. Ascent, descent and leading are distances (not
// negative); the underline position keeps the font's own sign: the distance of the underline above
// the baseline, negative below it.
// A glyph of a colour bitmap font as an image: `image` is the glyph's pixels as the font stores
// them (cropped to its ink), `rect` where they go relative to the glyph's origin on the baseline at
// the font's size, y down. A glyph without pixels has a null image.
struct ColorGlyphImage {
    QImage image;
    QRectF rect;
};

struct TextFontMetrics {
    double ascent = 0;
    double descent = 0;
    double leading = 0;
    double underlinePosition = 0;
    double underlineThickness = 0;
    double capHeight = 0;
    double xHeight = 0;
};

// One face of a font file at one size in pixels (a point is one logical pixel). Metrics, glyph
// lookup and advances come from the font's own tables through HarfBuzz, unhinted, so they do not
// depend on the rasterizer's hinting; the QRawFont draws the glyphs. A font never changes once made
// and may be used on any thread.
class TextFont {
public:
    // Null when the file cannot be read as a font.
    static TextFontRef fromFile(const QString& path, double pixelSize, int faceIndex = 0);

    ~TextFont();
    TextFont(const TextFont&) = delete;
    TextFont& operator=(const TextFont&) = delete;

    // The same face at another size; shares the tables with this one.
    TextFontRef withPixelSize(double pixelSize) const;

    const QRawFont& rawFont() const { return rawFont_; }
    // The same font as rawFont(), made on the calling thread and kept for it: the font engine's
    // glyph caches are not for two threads at once, so a thread other than the one that draws
    // with rawFont() draws with this. Made as rawFont() was made, from the same file at the same
    // sizes, so its glyphs come out the same. Invalid when the file cannot be loaded again.
    QRawFont rawFontOfThisThread() const;
    const QString& filePath() const { return filePath_; }
    int faceIndex() const { return faceIndex_; }
    QString familyName() const { return rawFont_.familyName(); }
    QString styleName() const { return rawFont_.styleName(); }
    double pixelSize() const { return pixelSize_; }
    const TextFontMetrics& metrics() const { return metrics_; }

    // 0 (the font's "missing" glyph) when the font has no glyph for the scalar.
    uint32_t glyphIndex(char32_t scalar) const;
    bool hasGlyph(char32_t scalar) const { return glyphIndex(scalar) != 0; }
    // The glyph the font's own glyph names give `name`; 0 when none has it.
    uint32_t glyphNamed(std::string_view name) const;
    // The glyph's advance width in pixels.
    double advance(uint32_t glyph) const;
    // The glyph's ink relative to its origin on the baseline, y down; empty for a blank glyph.
    QRectF inkBounds(uint32_t glyph) const;
    // The advance of the scalar's glyph; 0 when the font lacks it.
    double characterAdvance(char32_t scalar) const;

    // Whether the font's glyphs are colour bitmaps (colour bitmap or sbix tables), which come in a
    // few fixed sizes: such glyphs are drawn as images through colorGlyphImage, since the font
    // engine's own scaling of them is not safe.
    bool isColorBitmap() const;
    // The glyph's stored bitmap, never scaled by the font engine: from the smallest strike of at
    // least twice the font's size (else the largest), cropped to its ink and scaled down once to two
    // image pixels per pixel of the font's size. The images are made once per face, glyph and
    // that density.
    // Any thread may ask: the image is made outside the face's lock, so threads making images of
    // other glyphs never wait for each other, and a glyph being made for one thread is waited for,
    // never made twice.
    ColorGlyphImage colorGlyphImage(uint32_t glyph) const;
    // Whether colorGlyphImage would have to make the glyph's image: a colour bitmap glyph whose image
    // is neither made nor being made.
    bool needsColorGlyphImage(uint32_t glyph) const;
    // Makes the images of the glyphs asked for, a few at once on the process's worker threads and
    // this one, and returns when all are made. Only stored PNG bitmaps are decoded there: a glyph
    // the font engine has to draw is left to colorGlyphImage on the thread that draws it, as the
    // font engine's glyph caches are not for two threads at once.
    struct ColorGlyphRequest {
        const TextFont* font = nullptr;
        uint32_t glyph = 0;
    };
    static void makeColorGlyphImages(std::span<const ColorGlyphRequest> requests);
    // The images of a face are kept until they hold this many bytes, then the face starts again:
    // some thousand emoji at a terminal's sizes.
    static constexpr size_t colorGlyphImageByteLimit = size_t(8) << 20;
    // The bytes the face's images hold, and how many images the face has made so far.
    size_t colorGlyphImageBytes() const;
    size_t colorGlyphImagesMade() const;

    // Equal fonts (same file, face and size) give equal hashes.
    uint64_t hash() const { return hash_; }
    bool isSameFont(const TextFont& other) const;

    // Font units to pixels at this size.
    double unitScale() const { return unitScale_; }
    // The HarfBuzz font over this face's tables, at a scale of one unit per font unit; shared by
    // every size of the face and immutable.
    hb_font_t* harfBuzzFont() const;

    // The tables and HarfBuzz objects every size of a face shares; opaque outside the font.
    struct Face;

private:
    TextFont(std::shared_ptr<Face> face, QRawFont rawFont, QString filePath, int faceIndex, double pixelSize,
             double loadedPixelSize);
    // The glyph's image with `density` image pixels per em, its rectangle in those pixels; none
    // when the font engine would have to draw it and `mayRasterize` is false.
    std::optional<ColorGlyphImage> colorGlyphAt(uint32_t glyph, double density, bool mayRasterize) const;
    // colorGlyphImage, from a stored PNG only unless `mayRasterize`; none when not made.
    std::optional<ColorGlyphImage> keptColorGlyphImage(uint32_t glyph, bool mayRasterize) const;

    std::shared_ptr<Face> face_;
    QRawFont rawFont_;
    QString filePath_;
    int faceIndex_ = 0;
    double pixelSize_ = 0;
    // The size the file was loaded at; a font at another size is a copy resized to it.
    double loadedPixelSize_ = 0;
    double unitScale_ = 0;
    uint64_t hash_ = 0;
    TextFontMetrics metrics_;
};

} // namespace platform
