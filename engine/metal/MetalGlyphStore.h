#pragma once

#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "engine/frame/GlyphSlotFit.h"
#include "engine/frame/TerminalGlyphFallbackProvider.h"
#include "engine/metal/GlyphAtlas.h"
#include "engine/metal/GlyphCaches.h"
#include "engine/metal/GlyphRasterizer.h"
#include "engine/metal/MetalProfile.h"

namespace pallux {

// A glyph's place in an atlas, with its metrics when this lookup had to measure it.
struct ResolvedGlyph {
    GlyphEntry entry;
    std::optional<GlyphMetrics> metrics;
};

// The glyphs of one renderer: raster fonts and their tokens, the atlas entries of glyphs placed,
// the glyphs known empty, metrics, and the fits that put a glyph in its cell slot. Used only while
// a frame is built.
class MetalGlyphStore {
public:
    // `atlasChanged` runs after every atlas reservation with the atlas and its side before it.
    MetalGlyphStore(GlyphAtlas& grayscale, GlyphAtlas& color, std::function<void(GlyphAtlas&, int64_t)> atlasChanged);

    // The font at `scale` times its size: the raster font, whose glyph bounds are pixels.
    platform::TextFontRef scaledFontFor(const platform::TextFontRef& font, double scale);
    // The raster font's token; when the registry is full it is emptied with the glyph caches and
    // the font gets a token never used before.
    uint32_t rasterFontToken(const platform::TextFontRef& rasterFont);
    // The glyph's atlas place; none for a glyph that draws nothing, fails to rasterize this time,
    // or finds no atlas room. `metricsFont` is shared by the glyphs of one run.
    std::optional<ResolvedGlyph> glyphEntry(uint32_t rasterFontToken, const platform::TextFontRef& font,
                                            const platform::TextFontRef& fittingFont, double renderingScale,
                                            std::optional<GlyphMetricsFont>& metricsFont, uint32_t glyph);
    // How the glyph moves (dx, dy in points, y up) and scales to sit in its slot: fallback glyphs
    // wider than a cell, glyphs of wide cells, glyphs under a placement policy, with the row
    // painter's fits. `view` gives the cell size in points and the baseline; a one-cell icon is
    // never taller than its ascent.
    GlyphSlotFit glyphSlotFit(const ResolvedGlyph& resolved, uint32_t glyph, int64_t columnWidth,
                              const GlyphFitMetrics& view, const platform::TextFontRef& font,
                              const platform::TextFontRef& fittingFont, double renderingScale,
                              std::optional<GlyphMetricsFont>& metricsFont,
                              const std::optional<TerminalGlyphPlacementPolicy>& policy, bool fitsFallbackToCell);
    void cachePermanentEmpty(const GlyphKey& key);
    // While statistics are on, how often one atlas key (raster token and glyph) stands for more
    // than one full font identity (raster font, fitting font, scale): the full identity's token
    // (0 when statistics are off or 4096 identities are known) and the aliases it meets.
    uint32_t profileFullFontToken(const platform::TextFontRef& rasterFont, const platform::TextFontRef& fittingFont,
                                  double renderingScale, uint32_t rasterFontToken);
    void recordProfileGlyphIdentityAlias(uint32_t fullFontToken, uint32_t rasterFontToken, uint32_t glyph);
    // The side of the atlas of that kind, for texture coordinates.
    int64_t atlasSide(GlyphAtlasKind kind) const {
        return kind == GlyphAtlasKind::color ? color_.size() : grayscale_.size();
    }
    // An atlas was reset: every placed glyph is gone (the empty ones stay known).
    void dropDrawables() { bitmapCache.drawables.clear(); }
    // The fonts changed meaning (another fallback provider): placed and empty glyphs, raster
    // font tokens (the next token keeps counting) and scaled fonts are all forgotten.
    void dropFonts() {
        bitmapCache.removeAll();
        rasterFontRegistry.removeAll();
        scaledFonts_.clear();
    }

    // Counted into while statistics are on; null otherwise.
    MetalProfileCounters* counters = nullptr;
    uint64_t metricsCacheGeneration() const { return metricsCacheGeneration_; }

    GlyphBitmapResultCache bitmapCache;
    RasterFontRegistry rasterFontRegistry{4096};
    GlyphMetricsCache metricsCache{65536, 1024};
    GlyphRasterizer rasterizer;

private:
    GlyphMetrics metricsFor(const platform::TextFontRef& font, const platform::TextFontRef& fittingFont,
                            double renderingScale, std::optional<GlyphMetricsFont>& metricsFont, uint32_t glyph);
    void handleMetricsGenerationChange();
    void count(MetalProfileCounter which, int64_t by = 1) {
        if (counters)
            counter(*counters, which) += by;
    }

    GlyphAtlas& grayscale_;
    GlyphAtlas& color_;
    std::function<void(GlyphAtlas&, int64_t)> atlasChanged_;
    std::map<std::pair<const platform::TextFont*, double>, std::pair<platform::TextFontRef, platform::TextFontRef>>
        scaledFonts_;
    uint64_t metricsCacheGeneration_ = 1;

    // By raster font, fitting font and scale.
    std::unordered_map<FontPairIdentity, uint32_t, FontPairIdentityHash> profileFullFontTokens_;
    std::unordered_map<uint32_t, uint32_t> profileFirstFullFontByRaster_;
    std::unordered_set<GlyphKey, GlyphKeyHash> profileFullGlyphKeys_;
    std::unordered_map<GlyphKey, GlyphKey, GlyphKeyHash> profileFirstFullGlyphByRaster_;
    uint32_t nextProfileFullFontToken_ = 1;
};

} // namespace pallux
