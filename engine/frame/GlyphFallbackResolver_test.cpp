/*
 * Checks which clusters reduce to one base scalar, and how a fallback provider's cache identity
 * changes. The first test runs a table of clusters; the second changes a small provider's version
 * and compares the identities before and after. Neither needs a font.
 */
#include "engine/frame/GlyphFallbackResolver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/frame/TerminalGlyphFallbackProvider.h"

namespace pallux {
namespace {

TEST(GlyphFallbackResolver, BaseScalarOfClusters) {
    struct Case {
        const char* name;
        std::u32string cluster;
        std::optional<char32_t> expected;
    };
    const std::vector<Case> cases = {
        {"lone scalar", U"A", U'A'},
        {"emoji presentation selector", U"A\uFE0F", U'A'},
        {"Mongolian selector U+180F", U"A\u180F", U'A'},
        {"ideographic selector", U"\u845B\U000E0100", U'\u845B'},
        {"U+180E is no selector", U"A\u180E", std::nullopt},
        {"combining mark", U"A\u0301", std::nullopt},
        {"three scalars", U"\U0001F469\u200D\U0001F4BB", std::nullopt},
        {"empty", U"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GlyphFallbackResolver::baseScalar(c.cluster), c.expected) << c.name;
}

// A provider that states only how its answers change.
class VersionedProvider final : public TerminalGlyphFallbackProvider {
public:
    // Public so a test can change the answer of identity() while the object stays the same.
    uint64_t version = 0;
    uint64_t identity() const override { return version; }
    std::optional<TerminalGlyphPlacementPolicy> placementPolicy(char32_t) const override {
        return std::nullopt;
    }
    FontReference fallbackFont(double) const override { return nullptr; }
};

TEST(TerminalGlyphFallbackProvider, CacheIdentityFollowsTheObjectAndItsIdentity) {
    VersionedProvider a, b;
    // Both versions are 0, so only the objects themselves can tell the two apart.
    EXPECT_NE(a.cacheIdentity(), b.cacheIdentity());
    const uint64_t before = a.cacheIdentity();
    a.version = 3;
    EXPECT_EQ(a.cacheIdentity(), before + 3);
    // Adding 2^64 - 1 to an unsigned 64-bit value is the same as subtracting 1.
    a.version = ~uint64_t(0); // wraps
    EXPECT_EQ(a.cacheIdentity(), before - 1);
}

} // namespace
} // namespace pallux
