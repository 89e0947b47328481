#include "engine/metal/MetalGlyphStore.h"

#include <algorithm>

namespace pallux {

MetalGlyphStore::MetalGlyphStore(GlyphAtlas& grayscale, GlyphAtlas& color,
                                 std::function<void(GlyphAtlas&, int64_t)> atlasChanged)
    : grayscale_(grayscale), color_(color), atlasChanged_(std::move(atlasChanged)) {}

platform::TextFontRef MetalGlyphStore::scaledFontFor(const platform::TextFontRef& font, double scale) {
    // The key holds the source font, so its address is not reused while the entry lives.
    const auto key = std::make_pair(font.get(), scale);
    if (auto found = scaledFonts_.find(key); found != scaledFonts_.end())
        return found->second.second;
    auto scaled = font->withPixelSize(font->pixelSize() * scale);
    scaledFonts_.emplace(key, std::make_pair(font, scaled));
    return scaled;
}

uint32_t MetalGlyphStore::rasterFontToken(const platform::TextFontRef& rasterFont) {
    const size_t before = rasterFontRegistry.count();
    if (const auto token = rasterFontRegistry.intern(rasterFont)) {
        count(MetalProfileCounter::rasterFontRegistryLookups);
        count(rasterFontRegistry.count() == before ? MetalProfileCounter::rasterFontRegistryHits
                                                   : MetalProfileCounter::rasterFontRegistryMisses);
        if (counters)
            raise(*counters, MetalProfileCounter::rasterFontRegistryHighWater, int64_t(rasterFontRegistry.count()));
        return *token;
    }
    const int64_t evictions = bitmapCache.permanentEmpty.evictionCount();
    bitmapCache.removeAll();
    rasterFontRegistry.removeAll();
    count(MetalProfileCounter::rasterFontRegistryLookups);
    count(MetalProfileCounter::rasterFontRegistryMisses);
    count(MetalProfileCounter::rasterFontRegistryTeardowns);
    count(MetalProfileCounter::negativeCacheEvictions, bitmapCache.permanentEmpty.evictionCount() - evictions);
    if (counters)
        raise(*counters, MetalProfileCounter::rasterFontRegistryHighWater, int64_t(before));
    return rasterFontRegistry.intern(rasterFont).value_or(0);
}

void MetalGlyphStore::cachePermanentEmpty(const GlyphKey& key) {
    PermanentEmptyGlyphCache& empty = bitmapCache.permanentEmpty;
    const int64_t evictions = empty.evictionCount();
    empty.insert(key);
    count(MetalProfileCounter::emptyRasterizationResults);
    count(MetalProfileCounter::negativeCacheEvictions, empty.evictionCount() - evictions);
    if (counters)
        raise(*counters, MetalProfileCounter::negativeCacheHighWater, empty.highWaterCount());
}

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
    if (!(metrics.inkBounds.width() > 0) || !(metrics.inkBounds.height() > 0)) {
        cachePermanentEmpty(key);
        return std::nullopt;
    }
    count(MetalProfileCounter::rasterizations);
    GlyphRasterizationResult result = rasterizer.rasterize(*font, glyph, metrics);
    switch (result.kind) {
    case GlyphRasterizationResult::Kind::empty: cachePermanentEmpty(key); return std::nullopt;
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
    atlasChanged_(atlas, previousSize);
    if (!region)
        return std::nullopt;
    atlas.write(*region, bitmap.pixels, bitmap.width, bitmap.height);
    const GlyphEntry entry{*region,
                           double(bitmap.width),
                           double(bitmap.height),
                           bitmap.bearing,
                           bitmap.isColor,
                           bitmap.isColor ? GlyphAtlasKind::color : GlyphAtlasKind::grayscale};
    bitmapCache.drawables.insert_or_assign(key, entry);
    return ResolvedGlyph{entry, metrics};
}

GlyphSlotFit MetalGlyphStore::glyphSlotFit(const ResolvedGlyph& resolved, uint32_t glyph, int64_t columnWidth,
                                           double cellWidth, double cellHeight, double baselineFromBottom,
                                           const platform::TextFontRef& font,
                                           const platform::TextFontRef& fittingFont, double renderingScale,
                                           std::optional<GlyphMetricsFont>& metricsFont,
                                           const std::optional<TerminalGlyphPlacementPolicy>& policy,
                                           double iconHeight, bool fitsFallbackToCell) {
    const double cellW = cellWidth * renderingScale;
    const double cellH = cellHeight * renderingScale;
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
    const double advance = metrics.horizontalAdvance;
    // Pixels, y up, relative to the glyph's origin on the baseline.
    QRectF ink = metrics.inkBounds;
    if (metrics.fitInkSizeScale != 1) {
        const double f = metrics.fitInkSizeScale;
        const double middle = ink.center().y();
        ink = QRectF(ink.left(), middle - ink.height() * f / 2, ink.width() * f, ink.height() * f);
    }
    const bool inkEmpty = !(ink.width() > 0) || !(ink.height() > 0);

    if (!policy && fitsFallbackToCell) {
        if (cellW > 0 && cellW < advance) {
            const double s = cellW / advance;
            return {0, 0, s, s};
        }
        return GlyphSlotFit::identity();
    }
    if (!(renderingScale > 0))
        return GlyphSlotFit::identity();
    if (!policy) {
        if (!(advance > 0))
            return GlyphSlotFit::identity();
        const double slotW = cellWidth * double(columnWidth) * renderingScale;
        if (inkEmpty || (ink.width() <= slotW && ink.height() <= cellH))
            return {(slotW - advance) * 0.5 / renderingScale, 0, 1, 1};
        const double s = std::max(std::min({cellH / ink.height(), slotW / ink.width(), 1.0}), 0.1);
        const double dx = (slotW - advance * s) * 0.5 / renderingScale;
        const double dy = (cellH * 0.5 - baselineFromBottom * renderingScale - s * (ink.top() + ink.height() * 0.5)) /
                          renderingScale;
        return {dx, dy, s, s};
    }

    const int64_t cells =
        policy->maximumCellWidth && *policy->maximumCellWidth < columnWidth ? *policy->maximumCellWidth : columnWidth;
    const int64_t used = cells >= 2 ? cells : 1;
    if (inkEmpty)
        return GlyphSlotFit::identity();
    const double padL = cellW * policy->padding.left;
    const double availW = cellW * double(used) - padL - cellW * policy->padding.right;
    const double padB = cellH * policy->padding.bottom;
    const double availH = cellH - cellH * policy->padding.top - padB;
    QRectF box = ink;
    if (policy->placement == TerminalGlyphPlacementPolicy::Placement::grouped && policy->relativeBounds &&
        policy->relativeBounds->width > 0 && policy->relativeBounds->height > 0) {
        const FrameRect& r = *policy->relativeBounds;
        const double width = ink.width() / r.width;
        const double height = ink.height() / r.height;
        box = QRectF(ink.left() - width * r.x, ink.top() - height * r.y, width, height);
    }
    const double H = std::max(availH, 1.0);
    const double W = std::max(availW, 1.0);
    double sx = 1;
    double sy = 1;
    switch (policy->placement) {
    case TerminalGlyphPlacementPolicy::Placement::cover:
        sx = sy = std::max(std::min(H / box.height(), W / box.width()), 0.1);
        break;
    case TerminalGlyphPlacementPolicy::Placement::stretch:
        sx = W / box.width();
        sy = H / box.height();
        break;
    case TerminalGlyphPlacementPolicy::Placement::icon:
    case TerminalGlyphPlacementPolicy::Placement::explicitWidth:
    case TerminalGlyphPlacementPolicy::Placement::grouped: {
        const double target = (iconHeight > 0 && iconHeight < H && cells < 2) ? iconHeight : H;
        sx = sy = std::max(std::min({target / box.height(), W / box.width(), 1.0}), 0.1);
        break;
    }
    }
    const double dx = (padL + (W - sx * box.width()) * 0.5 - box.left() * sx) / renderingScale;
    const double dy =
        (padB + H * 0.5 - baselineFromBottom * renderingScale - sy * (box.top() + box.height() * 0.5)) / renderingScale;
    return {dx, dy, sx, sy};
}

} // namespace pallux
