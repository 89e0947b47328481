/*
 * Checks how two sets of counters merge and how a set is copied into the view's diagnostics. Both
 * tests write slots through `counter`, run one operation and compare the results.
 */
#include "engine/metal/MetalProfile.h"

#include <gtest/gtest.h>

#include "engine/metal/MetalViewDiagnostics.h"

namespace pallux {
namespace {

TEST(MetalProfileCounters, AddSumsCountsAndKeepsTheLargerHighWaterMark) {
    using C = MetalProfileCounter;
    MetalProfileCounters total;
    MetalProfileCounters frame;
    counter(total, C::glyphAtlasLookups) = 4;
    counter(frame, C::glyphAtlasLookups) = 6;
    // The receiving side holds the larger mark here: summing would give 8 and overwriting would
    // give 3, so only keeping the maximum leaves 5.
    for (const C mark : {C::negativeCacheHighWater, C::rasterFontRegistryHighWater, C::metricsFontRegistryHighWater}) {
        counter(total, mark) = 5;
        counter(frame, mark) = 3;
    }
    counter(frame, C::rowsRebuilt) = 2;
    total.add(frame);
    EXPECT_EQ(counter(total, C::glyphAtlasLookups), 10);
    EXPECT_EQ(counter(total, C::rowsRebuilt), 2);
    for (const C mark : {C::negativeCacheHighWater, C::rasterFontRegistryHighWater, C::metricsFontRegistryHighWater})
        EXPECT_EQ(counter(total, mark), 5);
    // A larger mark on the other side wins too.
    MetalProfileCounters higher;
    // The other marks in `higher` stay at their defaults; only this one exceeds the 5 already in
    // `total`.
    counter(higher, C::negativeCacheHighWater) = 9;
    total.add(higher);
    EXPECT_EQ(counter(total, C::negativeCacheHighWater), 9);
}

TEST(MetalProfileCounters, ReachTheViewDiagnosticsUnderTheirNamesThere) {
    MetalProfileCounters counters;
    // Each slot gets a different value, so a field filled from the wrong counter shows up.
    // Starting at 100 also tells the counter at index 0 from a field left at zero.
    for (size_t i = 0; i < MetalProfileCounters::count; ++i)
        counters.values[i] = int64_t(i) + 100;
    TerminalViewDiagnostics d;
    fillMetalDiagnostics(d, counters);
    using C = MetalProfileCounter;
    // The table copies the diagnostics' values as it is built, so it must come after the fill.
    const struct {
        C counter;
        int64_t value;
    } cases[] = {
        {C::metricsCacheLookups, d.metricsCacheLookups},
        {C::permanentEmptyHits, d.permanentEmptyGlyphHits},
        {C::rasterizations, d.glyphRasterizations},
        {C::negativeCacheEvictions, d.negativeGlyphCacheEvictions},
        {C::negativeCacheHighWater, d.negativeGlyphCacheHighWater},
        {C::rowsRebuilt, d.metalRowsRebuilt},
        {C::atlasInvalidationBuildAttempts, d.atlasInvalidationBuildAttempts},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value, counter(counters, c.counter)) << static_cast<size_t>(c.counter);
    // The view's own counters are not the renderer's.
    EXPECT_EQ(d.bytesFed, 0);
    // Since every counter is at least 100, a zero here shows that none was copied into this field.
    EXPECT_EQ(d.renderLoopFrames, 0);
}

} // namespace
} // namespace pallux
