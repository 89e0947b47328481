/*
 * Names each slot of the flat array in MetalProfileCounters, so an enumerator's position is its
 * storage index. Both helpers reach the array by that index: `counter` hands out the slot itself
 * for reading or writing, and `raise` goes through it to lift a mark.
 */
#pragma once

#include <array>
#include <cstddef>

#include "engine/frame/FrameRenderer.h"

namespace pallux {

// The renderer's counters, by their place in MetalProfileCounters::values.
enum class MetalProfileCounter : size_t {
    metricsCacheLookups,
    metricsCacheHits,
    metricsCacheMisses,
    glyphAtlasLookups,
    glyphAtlasHits,
    glyphAtlasMisses,
    permanentEmptyHits,
    fullGlyphCacheMisses,
    rasterizations,
    bitmapRasterizationResults,
    emptyRasterizationResults,
    transientRasterizationFailures,
    glyphBoundsQueries,
    glyphDrawCalls,
    negativeCacheEvictions,
    negativeCacheHighWater,
    rasterFontRegistryLookups,
    rasterFontRegistryHits,
    rasterFontRegistryMisses,
    rasterFontRegistryHighWater,
    rasterFontRegistryTeardowns,
    drawableHitsAvoidedMetricsLookup,
    drawableHitsRequiredMetricsLookup,
    metricsReusedFromDrawableMiss,
    metricsFontRegistryHighWater,
    fullIdentityTokensAliasingRasterIdentity,
    fullCacheKeysAliasingRasterGlyphKey,
    grayscaleAtlasGrows,
    colorAtlasGrows,
    grayscaleAtlasResets,
    colorAtlasResets,
    metricsEntryLimitResets,
    metricsFontLimitResets,
    rowsRebuilt,
    atlasInvalidationBuildAttempts,
};
// The last enumerator plus one must equal the array's length. A counter added after it has to be
// named here instead, or the check keeps passing on the old end.
static_assert(static_cast<size_t>(MetalProfileCounter::atlasInvalidationBuildAttempts) + 1 ==
              MetalProfileCounters::count);

inline int64_t& counter(MetalProfileCounters& counters, MetalProfileCounter which) {
    return counters.values[static_cast<size_t>(which)];
}
// Raises a high-water mark to `value`.
inline void raise(MetalProfileCounters& counters, MetalProfileCounter which, int64_t value) {
    // Held by reference, so the assignment below lands in the array; with a mark of 5, a value of
    // 3 changes nothing and 9 replaces it.
    int64_t& mark = counter(counters, which);
    if (value > mark)
        mark = value;
}

// Positions 15, 19 and 24, in that order. Inserting a counter above one of them shifts its
// position and stops the build until both lists agree.
static_assert(MetalProfileCounters::highWaterMarks ==
              std::array{static_cast<size_t>(MetalProfileCounter::negativeCacheHighWater),
                         static_cast<size_t>(MetalProfileCounter::rasterFontRegistryHighWater),
                         static_cast<size_t>(MetalProfileCounter::metricsFontRegistryHighWater)});

} // namespace pallux
