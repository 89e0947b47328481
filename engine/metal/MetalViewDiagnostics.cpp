/*
 * Carries profile counters from an array indexed by enumerator into the named 64-bit fields of a
 * view's diagnostics. A constant table pairs each counter with a pointer to its destination
 * member, one loop walks the table, and a compile-time size check ties the table to the counter
 * set. No state is kept between calls, and both objects belong to the caller.
 */
#include "engine/metal/MetalViewDiagnostics.h"

#include <utility>

#include "engine/metal/MetalProfile.h"

namespace pallux {

// Assigns rather than adds, so calling it again with newer counters replaces the earlier figures.
// Members of `d` that the table does not name keep the values they had.
void fillMetalDiagnostics(TerminalViewDiagnostics& d, const MetalProfileCounters& counters) {
    using C = MetalProfileCounter;
    using Field = int64_t TerminalViewDiagnostics::*;
    // Each row carries its own enumerator, so the order of the rows need not follow the enum. A
    // member of a type other than int64_t would not convert to `Field` and would stop the build.
    static constexpr std::pair<C, Field> fields[] = {
        {C::metricsCacheLookups, &TerminalViewDiagnostics::metricsCacheLookups},
        {C::metricsCacheHits, &TerminalViewDiagnostics::metricsCacheHits},
        {C::metricsCacheMisses, &TerminalViewDiagnostics::metricsCacheMisses},
        {C::glyphAtlasLookups, &TerminalViewDiagnostics::glyphAtlasLookups},
        {C::glyphAtlasHits, &TerminalViewDiagnostics::glyphAtlasHits},
        {C::glyphAtlasMisses, &TerminalViewDiagnostics::glyphAtlasMisses},
        {C::permanentEmptyHits, &TerminalViewDiagnostics::permanentEmptyGlyphHits},
        {C::fullGlyphCacheMisses, &TerminalViewDiagnostics::fullGlyphCacheMisses},
        {C::rasterizations, &TerminalViewDiagnostics::glyphRasterizations},
        {C::bitmapRasterizationResults, &TerminalViewDiagnostics::bitmapRasterizationResults},
        {C::emptyRasterizationResults, &TerminalViewDiagnostics::emptyRasterizationResults},
        {C::transientRasterizationFailures, &TerminalViewDiagnostics::transientRasterizationFailures},
        {C::glyphBoundsQueries, &TerminalViewDiagnostics::glyphBoundsQueries},
        {C::glyphDrawCalls, &TerminalViewDiagnostics::glyphDrawCalls},
        {C::negativeCacheEvictions, &TerminalViewDiagnostics::negativeGlyphCacheEvictions},
        {C::negativeCacheHighWater, &TerminalViewDiagnostics::negativeGlyphCacheHighWater},
        {C::rasterFontRegistryLookups, &TerminalViewDiagnostics::rasterFontRegistryLookups},
        {C::rasterFontRegistryHits, &TerminalViewDiagnostics::rasterFontRegistryHits},
        {C::rasterFontRegistryMisses, &TerminalViewDiagnostics::rasterFontRegistryMisses},
        {C::rasterFontRegistryHighWater, &TerminalViewDiagnostics::rasterFontRegistryHighWater},
        {C::rasterFontRegistryTeardowns, &TerminalViewDiagnostics::rasterFontRegistryTeardowns},
        {C::drawableHitsAvoidedMetricsLookup, &TerminalViewDiagnostics::drawableHitsAvoidedMetricsLookup},
        {C::drawableHitsRequiredMetricsLookup, &TerminalViewDiagnostics::drawableHitsRequiredMetricsLookup},
        {C::metricsReusedFromDrawableMiss, &TerminalViewDiagnostics::metricsReusedFromDrawableMiss},
        {C::metricsFontRegistryHighWater, &TerminalViewDiagnostics::metricsFontRegistryHighWater},
        {C::fullIdentityTokensAliasingRasterIdentity, &TerminalViewDiagnostics::fullIdentityTokensAliasingRasterIdentity},
        {C::fullCacheKeysAliasingRasterGlyphKey, &TerminalViewDiagnostics::fullCacheKeysAliasingRasterGlyphKey},
        {C::grayscaleAtlasGrows, &TerminalViewDiagnostics::grayscaleAtlasGrows},
        {C::colorAtlasGrows, &TerminalViewDiagnostics::colorAtlasGrows},
        {C::grayscaleAtlasResets, &TerminalViewDiagnostics::grayscaleAtlasResets},
        {C::colorAtlasResets, &TerminalViewDiagnostics::colorAtlasResets},
        {C::metricsEntryLimitResets, &TerminalViewDiagnostics::metricsEntryLimitResets},
        {C::metricsFontLimitResets, &TerminalViewDiagnostics::metricsFontLimitResets},
        {C::rowsRebuilt, &TerminalViewDiagnostics::metalRowsRebuilt},
        {C::atlasInvalidationBuildAttempts, &TerminalViewDiagnostics::atlasInvalidationBuildAttempts},
    };
    // Adding a counter without a row here breaks the build. Only the number of rows is compared: a
    // counter listed twice in place of another would pass and leave the other one's field unset.
    static_assert(std::size(fields) == MetalProfileCounters::count);
    // The enumerator is the index into `values` and the member pointer picks the target: with 12
    // stored under rowsRebuilt, `d.metalRowsRebuilt` becomes 12.
    for (const auto& [which, field] : fields)
        d.*field = counters.values[static_cast<size_t>(which)];
}

} // namespace pallux
