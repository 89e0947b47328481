/*
 * Resolves glyphs to atlas entries and works out how each one is fitted to its cells. A font is
 * scaled, its raster font gets a token, and token plus glyph index form the key under which
 * glyphEntry looks up, measures, rasterizes and stores a glyph. glyphSlotFit then takes that
 * result and reuses its metrics when the lookup had to measure. Tokens and cached glyphs depend on
 * each other, so they are emptied together. The profiling paths touch counters and their own maps,
 * and do not change what is drawn.
 */
#include "engine/metal/MetalGlyphStore.h"

#include <algorithm>

namespace pallux {

MetalGlyphStore::MetalGlyphStore(GlyphAtlas& grayscale, GlyphAtlas& color,
                                 std::function<void(GlyphAtlas&, int64_t)> atlasChanged)
    : grayscale_(grayscale), color_(color), atlasChanged_(std::move(atlasChanged)) {}

platform::TextFontRef MetalGlyphStore::scaledFontFor(const platform::TextFontRef& font, double scale) {
    // The key holds the source font, so its address is not reused while the entry lives.
    const auto key = std::make_pair(font.get(), scale);
    // Entries stay until dropFonts, so asking again for the same font and scale returns the same
    // scaled object, and with it a stable identity for the token registry.
    if (auto found = scaledFonts_.find(key); found != scaledFonts_.end())
        return found->second.second;
    auto scaled = font->withPixelSize(font->pixelSize() * scale);
    scaledFonts_.emplace(key, std::make_pair(font, scaled));
    return scaled;
}

uint32_t MetalGlyphStore::rasterFontToken(const platform::TextFontRef& rasterFont) {
    // Comparing the count before and after tells a hit from a miss: interning a known font leaves
    // it unchanged, a new one raises it.
    const size_t before = rasterFontRegistry.count();
    if (const auto token = rasterFontRegistry.intern(rasterFont)) {
        count(MetalProfileCounter::rasterFontRegistryLookups);
        count(rasterFontRegistry.count() == before ? MetalProfileCounter::rasterFontRegistryHits
                                                   : MetalProfileCounter::rasterFontRegistryMisses);
        if (counters)
            raise(*counters, MetalProfileCounter::rasterFontRegistryHighWater, int64_t(rasterFontRegistry.count()));
        return *token;
    }
    // The registry is full. Cached glyphs are keyed by the tokens about to be forgotten, so they
    // go with it. The eviction count is read first so that just the evictions caused here are
    // added to the statistics.
    const int64_t evictions = bitmapCache.permanentEmpty.evictionCount();
    bitmapCache.removeAll();
    rasterFontRegistry.removeAll();
    count(MetalProfileCounter::rasterFontRegistryLookups);
    count(MetalProfileCounter::rasterFontRegistryMisses);
    count(MetalProfileCounter::rasterFontRegistryTeardowns);
    count(MetalProfileCounter::negativeCacheEvictions, bitmapCache.permanentEmpty.evictionCount() - evictions);
    // The registry is empty by now, so the peak is the count taken on entry.
    if (counters)
        raise(*counters, MetalProfileCounter::rasterFontRegistryHighWater, int64_t(before));
    return rasterFontRegistry.intern(rasterFont).value_or(0);
}

// Remembers that the glyph draws nothing, so later lookups skip both measuring and rasterizing.
// The insert may push out older entries; the difference in the eviction count records how many.
void MetalGlyphStore::cachePermanentEmpty(const GlyphKey& key) {
    PermanentEmptyGlyphCache& empty = bitmapCache.permanentEmpty;
    const int64_t evictions = empty.evictionCount();
    empty.insert(key);
    count(MetalProfileCounter::emptyRasterizationResults);
    count(MetalProfileCounter::negativeCacheEvictions, empty.evictionCount() - evictions);
    if (counters)
        raise(*counters, MetalProfileCounter::negativeCacheHighWater, empty.highWaterCount());
}

uint32_t MetalGlyphStore::profileFullFontToken(const platform::TextFontRef& rasterFont,
                                               const platform::TextFontRef& fittingFont, double renderingScale,
                                               uint32_t rasterFontToken) {
    if (!counters)
        return 0;
    // A missing fitting font counts as the raster font itself, so both spellings give one
    // identity.
    const FontPairIdentity identity{{rasterFont}, {fittingFont ? fittingFont : rasterFont}, renderingScale};
    if (auto found = profileFullFontTokens_.find(identity); found != profileFullFontTokens_.end())
        return found->second;
    if (profileFullFontTokens_.size() >= 4096)
        return 0;
    const uint32_t token = nextProfileFullFontToken_++;
    profileFullFontTokens_.emplace(identity, token);
    // The first identity seen for a raster token is its reference, and each new one after it
    // counts as an alias: three identities over one raster token count two.
    if (profileFirstFullFontByRaster_.contains(rasterFontToken))
        count(MetalProfileCounter::fullIdentityTokensAliasingRasterIdentity);
    else
        profileFirstFullFontByRaster_.emplace(rasterFontToken, token);
    return token;
}

void MetalGlyphStore::recordProfileGlyphIdentityAlias(uint32_t fullFontToken, uint32_t rasterFontToken,
                                                      uint32_t glyph) {
    if (!counters || fullFontToken == 0)
        return;
    const GlyphKey full{fullFontToken, glyph};
    // Each full key is examined once, and recording stops when 65536 keys are held, which bounds
    // the memory profiling uses.
    if (profileFullGlyphKeys_.contains(full) || profileFullGlyphKeys_.size() > 65535)
        return;
    profileFullGlyphKeys_.insert(full);
    if (profileFirstFullGlyphByRaster_.contains({rasterFontToken, glyph}))
        count(MetalProfileCounter::fullCacheKeysAliasingRasterGlyphKey);
    else
        profileFirstFullGlyphByRaster_.emplace(GlyphKey{rasterFontToken, glyph}, full);
}

// A changed generation means the metrics cache discarded its contents. It is compared after each
// call that can cause this, so that the last discard reason still belongs to the change being
// counted.
void MetalGlyphStore::handleMetricsGenerationChange() {
    if (metricsCache.generation() == metricsCacheGeneration_)
        return;
    metricsCacheGeneration_ = metricsCache.generation();
    if (metricsCache.lastDiscardReason() == GlyphMetricsDiscardReason::fontLimit)
        count(MetalProfileCounter::metricsFontLimitResets);
    else
        count(MetalProfileCounter::metricsEntryLimitResets);
}

GlyphMetrics MetalGlyphStore::metricsFor(const platform::TextFontRef& font, const platform::TextFontRef& fittingFont,
                                         double renderingScale, std::optional<GlyphMetricsFont>& metricsFont,
                                         uint32_t glyph) {
    // The first glyph of a run that needs metrics interns the font pair; the rest of the run
    // reuses the handle through this reference. A run whose glyphs are all cached and need no
    // fitting skips it.
    if (!metricsFont) {
        metricsFont = metricsCache.intern(font, fittingFont, renderingScale);
        handleMetricsGenerationChange();
        if (counters)
            raise(*counters, MetalProfileCounter::metricsFontRegistryHighWater, metricsCache.fontRegistryHighWater());
    }
    const GlyphMetricsLookup lookup = metricsCache.metrics(*metricsFont, glyph);
    handleMetricsGenerationChange();
    count(MetalProfileCounter::metricsCacheLookups);
    if (lookup.hit) {
        count(MetalProfileCounter::metricsCacheHits);
    } else {
        count(MetalProfileCounter::metricsCacheMisses);
        count(MetalProfileCounter::glyphBoundsQueries);
    }
    return lookup.metrics;
}

std::optional<ResolvedGlyph> MetalGlyphStore::glyphEntry(uint32_t rasterFontToken, const platform::TextFontRef& font,
                                                         const platform::TextFontRef& fittingFont,
                                                         double renderingScale,
                                                         std::optional<GlyphMetricsFont>& metricsFont, uint32_t glyph) {
    const GlyphKey key{rasterFontToken, glyph};
    count(MetalProfileCounter::glyphAtlasLookups);
    // A drawable hit returns without metrics, leaving the caller to measure if the fit needs it. A
    // known empty glyph ends here, and just a full miss goes on to the rasterizer.
    const GlyphBitmapCacheLookup cached = bitmapCache.lookup(key);
    switch (cached.kind) {
    case GlyphBitmapCacheLookup::Kind::drawable:
        count(MetalProfileCounter::glyphAtlasHits);
        return ResolvedGlyph{cached.entry, std::nullopt};
    case GlyphBitmapCacheLookup::Kind::permanentEmpty:
        count(MetalProfileCounter::glyphAtlasMisses);
        count(MetalProfileCounter::permanentEmptyHits);
        if (counters)
            raise(*counters, MetalProfileCounter::negativeCacheHighWater, bitmapCache.permanentEmpty.highWaterCount());
        return std::nullopt;
    case GlyphBitmapCacheLookup::Kind::miss:
        count(MetalProfileCounter::glyphAtlasMisses);
        count(MetalProfileCounter::fullGlyphCacheMisses);
        break;
    }
    const GlyphMetrics metrics = metricsFor(font, fittingFont, renderingScale, metricsFont, glyph);
    // Written as negated comparisons so that a NaN size counts as empty along with zero and
    // negative ones.
    if (!(metrics.inkBounds.width() > 0) || !(metrics.inkBounds.height() > 0)) {
        cachePermanentEmpty(key);
        return std::nullopt;
    }
    count(MetalProfileCounter::rasterizations);
    GlyphRasterizationResult result = rasterizer.rasterize(*font, glyph, metrics);
    switch (result.kind) {
    case GlyphRasterizationResult::Kind::empty: cachePermanentEmpty(key); return std::nullopt;
    // Not cached, unlike an empty result, so the next lookup tries the glyph again.
    case GlyphRasterizationResult::Kind::transientFailure:
        count(MetalProfileCounter::transientRasterizationFailures);
        return std::nullopt;
    case GlyphRasterizationResult::Kind::bitmap:
        count(MetalProfileCounter::bitmapRasterizationResults);
        count(MetalProfileCounter::glyphDrawCalls);
        break;
    }
    const GlyphBitmap& bitmap = result.bitmap;
    GlyphAtlas& atlas = bitmap.isColor ? color_ : grayscale_;
    const int64_t previousSize = atlas.size();
    const auto region = atlas.ensureRegion(bitmap.width, bitmap.height);
    // Runs before the entry is stored and even when no room was found. A reservation may reset the
    // atlas, and a callback that answers by dropping the drawables would otherwise drop this new
    // entry too.
    atlasChanged_(atlas, previousSize);
    // Without room nothing is remembered, so a later lookup rasterizes the glyph again.
    if (!region)
        return std::nullopt;
    atlas.write(*region, bitmap.pixels, bitmap.width, bitmap.height);
    const GlyphEntry entry{*region,
                           double(bitmap.width),
                           double(bitmap.height),
                           bitmap.bearing,
                           bitmap.isColor,
                           bitmap.isColor ? GlyphAtlasKind::color : GlyphAtlasKind::grayscale};
    // Metrics are returned beside the entry but not stored in it, which is why later hits come
    // back without them.
    bitmapCache.drawables.insert_or_assign(key, entry);
    return ResolvedGlyph{entry, metrics};
}

GlyphSlotFit MetalGlyphStore::glyphSlotFit(const ResolvedGlyph& resolved, uint32_t glyph, int64_t columnWidth,
                                           const GlyphFitMetrics& view, const platform::TextFontRef& font,
                                           const platform::TextFontRef& fittingFont, double renderingScale,
                                           std::optional<GlyphMetricsFont>& metricsFont,
                                           const std::optional<TerminalGlyphPlacementPolicy>& policy,
                                           bool fitsFallbackToCell) {
    // The common case, a one-column glyph with no policy or fallback fit, stays where it is and
    // costs no metrics lookup.
    if (!fitsFallbackToCell && !policy && columnWidth <= 1) {
        if (!resolved.metrics)
            count(MetalProfileCounter::drawableHitsAvoidedMetricsLookup);
        return GlyphSlotFit::identity();
    }
    GlyphMetrics metrics;
    if (resolved.metrics) {
        count(MetalProfileCounter::metricsReusedFromDrawableMiss);
        metrics = *resolved.metrics;
    } else {
        count(MetalProfileCounter::drawableHitsRequiredMetricsLookup);
        metrics = metricsFor(font, fittingFont, renderingScale, metricsFont, glyph);
    }
    // The divisions below need a positive scale; zero, negative and NaN all leave the glyph
    // unmoved.
    if (!(renderingScale > 0))
        return GlyphSlotFit::identity();
    // Pixels, y up, relative to the glyph's origin on the baseline; colour fonts whose bitmaps do
    // not follow the point size have their ink corrected about its vertical middle.
    QRectF ink = metrics.inkBounds;
    if (metrics.fitInkSizeScale != 1) {
        const double f = metrics.fitInkSizeScale;
        const double middle = ink.center().y();
        // Height shrinks about the middle while the left edge stays put. At a factor of 0.5, ink
        // from y 0 to 40 becomes 10 to 30, and a width of 40 becomes 20.
        ink = QRectF(ink.left(), middle - ink.height() * f / 2, ink.width() * f, ink.height() * f);
    }
    // The fits are the row painter's, in points with y down: the glyph goes there and its
    // vertical offset comes back up.
    const double s = renderingScale;
    // Flipping y turns the ink's highest edge into the rectangle's top. At scale 2, ink with top
    // -4, height 30 and width 20 gives y -13, height 15 and width 10 in points.
    const GlyphFitGlyph points{metrics.horizontalAdvance / s,
                               {ink.left() / s, -(ink.top() + ink.height()) / s, ink.width() / s, ink.height() / s}};
    // A placement policy wins over the fallback fit when both apply. The qualified name is needed
    // because this member function hides the free function of the same name.
    GlyphSlotFit fit = policy               ? pallux::glyphSlotFit(view, points, columnWidth, *policy)
                       : fitsFallbackToCell ? fallbackGlyphFit(view, points)
                                            : pallux::glyphSlotFit(view, points, columnWidth);
    fit.dy = -fit.dy;
    return fit;
}

} // namespace pallux
