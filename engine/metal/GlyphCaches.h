#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <QPointF>
#include <QRectF>

#include "engine/frame/FrameColor.h"
#include "engine/metal/GlyphAtlas.h"
#include "engine/metal/MetalRecords.h"
#include "platform/text/FontFallback.h"
#include "platform/text/TextFont.h"

namespace pallux {

// A font compared as the text layer compares fonts (same file, face and size), hashed by its hash.
struct FontIdentity {
    platform::TextFontRef font;
    bool operator==(const FontIdentity& other) const { return font->isSameFont(*other.font); }
};
struct FontIdentityHash {
    size_t operator()(const FontIdentity& identity) const { return size_t(identity.font->hash()); }
};

// A font with the font its advances are measured in, at a rendering scale.
struct FontPairIdentity {
    FontIdentity font;
    FontIdentity fittingFont;
    double renderingScale;
    bool operator==(const FontPairIdentity&) const = default;
};
struct FontPairIdentityHash {
    size_t operator()(const FontPairIdentity& identity) const {
        return size_t(identity.font.font->hash() * 31 + identity.fittingFont.font->hash()) ^
               std::hash<double>()(identity.renderingScale);
    }
};

// A glyph of a raster font, by the font's registry token.
struct GlyphKey {
    uint32_t rasterFontToken = 0;
    uint32_t glyph = 0;
    bool operator==(const GlyphKey&) const = default;
};
struct GlyphKeyHash {
    size_t operator()(const GlyphKey& key) const { return (size_t(key.rasterFontToken) << 32) ^ key.glyph; }
};

// A glyph's place in an atlas: its region, the bitmap's size in pixels, and the bitmap's
// lower-left corner relative to the glyph's origin on the baseline (pixels, y up).
struct GlyphEntry {
    AtlasRegion region;
    double width = 0;
    double height = 0;
    QPointF bearing;
    bool isColor = false;
    GlyphAtlasKind atlasKind = GlyphAtlasKind::grayscale;
    bool operator==(const GlyphEntry&) const = default;
};

// A glyph's measurements: ink in the raster font (pixels, y up, relative to the origin on the
// baseline), advance in the fitting font times the rendering scale, the raster font's size, and a
// correction for colour fonts whose bitmaps do not scale with the point size.
struct GlyphMetrics {
    QRectF inkBounds;
    double horizontalAdvance = 0;
    double fontSize = 0;
    double fitInkSizeScale = 1;
    bool operator==(const GlyphMetrics&) const = default;
};

// Tokens for raster fonts, never reused: emptying the registry keeps the next token counting.
class RasterFontRegistry {
public:
    explicit RasterFontRegistry(size_t maxFonts = 4096) : maxFonts_(maxFonts) { tokensByFont_.reserve(64); }
    // The font's token; none when the registry is full.
    std::optional<uint32_t> intern(const platform::TextFontRef& font);
    void removeAll() { tokensByFont_.clear(); }
    size_t count() const { return tokensByFont_.size(); }

private:
    size_t maxFonts_;
    std::unordered_map<FontIdentity, uint32_t, FontIdentityHash> tokensByFont_;
    uint32_t nextToken_ = 1;
};

// Glyphs known to draw nothing; emptied whole when full.
class PermanentEmptyGlyphCache {
public:
    explicit PermanentEmptyGlyphCache(size_t maxEntries = 4096) : maxEntries_(maxEntries) { values_.reserve(1024); }
    void insert(const GlyphKey& key);
    bool contains(const GlyphKey& key) const { return values_.contains(key); }
    void removeAll();
    size_t count() const { return values_.size(); }
    int64_t evictionCount() const { return evictionCount_; }
    int64_t highWaterCount() const { return highWaterCount_; }

private:
    size_t maxEntries_;
    std::unordered_set<GlyphKey, GlyphKeyHash> values_;
    int64_t evictionCount_ = 0;
    int64_t highWaterCount_ = 0;
};

// What the renderer knows of a glyph before rasterizing it.
struct GlyphBitmapCacheLookup {
    enum class Kind : uint8_t { drawable, permanentEmpty, miss };
    Kind kind = Kind::miss;
    GlyphEntry entry;
};

class GlyphBitmapResultCache {
public:
    GlyphBitmapCacheLookup lookup(const GlyphKey& key) const;
    // Empties the drawable map and the empty set.
    void removeAll();
    std::unordered_map<GlyphKey, GlyphEntry, GlyphKeyHash> drawables;
    PermanentEmptyGlyphCache permanentEmpty;
};

enum class GlyphMetricsDiscardReason : uint8_t { entryLimit, fontLimit };

// A font registered in the metrics cache, held by its caller; its generation says whether the
// token is still the cache's.
struct GlyphMetricsFont {
    uint32_t token = 0;
    platform::TextFontRef font;
    platform::TextFontRef fittingFont;
    double renderingScale = 1;
    uint64_t generation = 0;
};

struct GlyphMetricsLookup {
    GlyphMetrics metrics;
    bool hit = false;
};

// Whether a font carries colour glyphs: a CBDT, sbix, COLR or SVG table.
bool fontHasColorGlyphs(const platform::TextFont& font);

// Glyph metrics by (font token, glyph); emptied whole, with a new generation, at either bound.
class GlyphMetricsCache {
public:
    GlyphMetricsCache(size_t maxEntries = 65536, size_t maxFonts = 1024);
    // The fitting font defaults to the font.
    GlyphMetricsFont intern(const platform::TextFontRef& font, const platform::TextFontRef& fittingFont,
                            double renderingScale);
    GlyphMetricsLookup metrics(GlyphMetricsFont& font, uint32_t glyph);

    uint64_t generation() const { return generation_; }
    int64_t fontRegistryHighWater() const { return fontRegistryHighWater_; }
    std::optional<GlyphMetricsDiscardReason> lastDiscardReason() const { return lastDiscardReason_; }

private:
    struct Registered {
        platform::TextFontRef font;
        platform::TextFontRef fittingFont;
        double renderingScale;
    };
    void discardGeneration(GlyphMetricsDiscardReason reason);

    size_t maxEntries_;
    size_t maxFonts_;
    std::unordered_map<GlyphKey, GlyphMetrics, GlyphKeyHash> values_;
    std::unordered_map<FontPairIdentity, uint32_t, FontPairIdentityHash> tokensByFont_;
    std::unordered_map<uint32_t, Registered> fontsByToken_;
    uint32_t nextToken_ = 1;
    uint64_t generation_ = 1;
    int64_t fontRegistryHighWater_ = 0;
    std::optional<GlyphMetricsDiscardReason> lastDiscardReason_;
};

// 24-bit true colours (red in bits 0-7) as GPU float vectors; emptied whole when full.
class MetalColorSIMDCache {
public:
    explicit MetalColorSIMDCache(size_t maxRGBEntries = 65536) : maxRGBEntries_(maxRGBEntries) {}
    static MetalFloat4 convert(const FrameColor& color) { return straightColor(color); }
    MetalFloat4 rgb(uint32_t key);
    size_t count() const { return rgbEntries_.size(); }

private:
    size_t maxRGBEntries_;
    std::unordered_map<uint32_t, MetalFloat4> rgbEntries_;
};

// One font's share of a shaped text: glyphs, their origins on the line (pixels, y up, from the
// start of the text) and the UTF-16 index of each glyph's cluster.
struct ShaperGlyphRun {
    platform::TextFontRef font;
    bool isFallback = false;
    std::vector<uint32_t> glyphs;
    std::vector<QPointF> positions;
    std::vector<size_t> stringIndices;
};

struct ShaperRun {
    std::vector<ShaperGlyphRun> glyphRuns;
    size_t glyphCount = 0;
};

// Shaped texts by (font, size, text, fallback tag), evicted first in, first out past its bound.
// Texts are shaped left to right with HarfBuzz and split where the font lacks a character, so a
// glyph run may carry a fallback font.
class ShaperCache {
public:
    explicit ShaperCache(size_t maxEntries = 2048) : maxEntries_(maxEntries) {}
    // None for an empty text or one that shapes into no run.
    const ShaperRun* shape(const std::u16string& text, const platform::TextFontRef& font, uint64_t fallbackTag,
                           const platform::FontFallbackList* fallback = nullptr);
    bool contains(const std::u16string& text, const platform::TextFontRef& font, uint64_t fallbackTag) const;
    size_t count() const { return cache_.size(); }

private:
    struct Key {
        std::string fontName;
        double fontSize;
        std::u16string text;
        uint64_t fallbackTag;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const {
            return std::hash<std::string>()(key.fontName) ^ (std::hash<std::u16string>()(key.text) * 31) ^
                   std::hash<double>()(key.fontSize) ^ (key.fallbackTag * 0x9E3779B97F4A7C15ull);
        }
    };
    static Key keyOf(const std::u16string& text, const platform::TextFont& font, uint64_t fallbackTag);
    void insert(const Key& key, ShaperRun run);

    size_t maxEntries_;
    std::unordered_map<Key, ShaperRun, KeyHash> cache_;
    std::deque<Key> order_;
};

} // namespace pallux
