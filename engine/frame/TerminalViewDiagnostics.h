#pragma once

#include <cstdint>

namespace pallux {

// A terminal view's public work counters. The view keeps bytesFed, batches, renders and mainHops
// itself; its getter fills the rest from the components that own them: the frame driver (ticks to
// immediateTicks), the render loop (renderLoopFrames, renderLoopCoalesced) and the GPU renderer,
// whose profile counters are fields metricsCacheLookups to atlasInvalidationBuildAttempts in the
// same order.
struct TerminalViewDiagnostics {
    int64_t bytesFed = 0; // bytes handed to the terminal by the view's feed paths
    int64_t batches = 0;  // feed calls, one per chunk of bytes or text
    int64_t ticks = 0;
    int64_t frames = 0;
    int64_t idleTicks = 0;
    int64_t pauses = 0;
    int64_t immediateTicks = 0;
    int64_t renders = 0;  // painter draws plus completed GPU renders
    int64_t mainHops = 0; // closures the view sent to the main queue that ran there
    int64_t renderLoopFrames = 0;
    int64_t renderLoopCoalesced = 0;
    int64_t metricsCacheLookups = 0;
    int64_t metricsCacheHits = 0;
    int64_t metricsCacheMisses = 0;
    int64_t glyphAtlasLookups = 0;
    int64_t glyphAtlasHits = 0;
    int64_t glyphAtlasMisses = 0;
    int64_t permanentEmptyGlyphHits = 0;
    int64_t fullGlyphCacheMisses = 0;
    int64_t glyphRasterizations = 0;
    int64_t bitmapRasterizationResults = 0;
    int64_t emptyRasterizationResults = 0;
    int64_t transientRasterizationFailures = 0;
    int64_t glyphBoundsQueries = 0;
    int64_t glyphDrawCalls = 0;
    int64_t negativeGlyphCacheEvictions = 0;
    int64_t negativeGlyphCacheHighWater = 0;
    int64_t rasterFontRegistryLookups = 0;
    int64_t rasterFontRegistryHits = 0;
    int64_t rasterFontRegistryMisses = 0;
    int64_t rasterFontRegistryHighWater = 0;
    int64_t rasterFontRegistryTeardowns = 0;
    int64_t drawableHitsAvoidedMetricsLookup = 0;
    int64_t drawableHitsRequiredMetricsLookup = 0;
    int64_t metricsReusedFromDrawableMiss = 0;
    int64_t metricsFontRegistryHighWater = 0;
    int64_t fullIdentityTokensAliasingRasterIdentity = 0;
    int64_t fullCacheKeysAliasingRasterGlyphKey = 0;
    int64_t grayscaleAtlasGrows = 0;
    int64_t colorAtlasGrows = 0;
    int64_t grayscaleAtlasResets = 0;
    int64_t colorAtlasResets = 0;
    int64_t metricsEntryLimitResets = 0;
    int64_t metricsFontLimitResets = 0;
    int64_t metalRowsRebuilt = 0;
    int64_t atlasInvalidationBuildAttempts = 0;

    // Bytes per feed call, the remainder dropped; 0 before the first.
    int64_t meanBatchBytes() const { return batches == 0 ? 0 : bytesFed / batches; }

    bool operator==(const TerminalViewDiagnostics&) const = default;
};

} // namespace pallux
