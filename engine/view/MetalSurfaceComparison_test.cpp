/*
 * Checks that a comparison without a device reports its reason, counts no pixels and does not
 * match; where a device can be created, the test skips itself.
 */
#include "engine/view/MetalSurfaceComparison.h"

#include <gtest/gtest.h>

#include "engine/metal/MetalDevice.h"

namespace pallux {
namespace {

TEST(MetalSurfaceComparison, WithoutAGlContextNothingIsCompared) {
    if (MetalDevice::create())
        GTEST_SKIP() << "this platform has GL contexts";
    const MetalSurfaceComparison result = compareMetalSurfaces(100, 40);
    EXPECT_EQ(result.unavailableReason, "no Metal device");
    EXPECT_EQ(result.totalPixels, 0);
    EXPECT_FALSE(result.matches());
}

} // namespace
} // namespace pallux
