/*
 * Pins down what a render context derives from a view state, a style and native colours: the
 * identity that cached looks depend on, the translucent background alpha with the blended
 * selection fill, and the caret's reduced attributes with their glyph fallback. The context tests
 * start from viewState(), alter the state or hand contextOf() a change to the colours, and read
 * the finished context. Identities are compared only with one another, so no particular number is
 * relied on. The last test needs no context and checks rounding, clamping and overflow of the
 * pixel helpers.
 */
#include "engine/frame/SnapshotRenderContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "engine/frame/SnapshotCursor.h"
#include "tests/support/FakeFontHandle.h"

namespace pallux {
namespace {

using FakeFont = test_support::FakeFontHandle;

// Handles the private-use scalars U+E000...U+E0FF with its own font.
class IconProvider final : public TerminalGlyphFallbackProvider {
public:
    uint64_t identity = 7;
    // Made once and returned by each call, so a test can check by pointer that this very font was
    // chosen.
    FontReference font = std::make_shared<FakeFont>(99, U"\uE001");
    // Mutable because fallbackFont() is const. It stays 0 until the provider is asked for a font.
    mutable double askedSize = 0;

    uint64_t cacheIdentity() const override { return identity; }
    std::optional<TerminalGlyphPlacementPolicy> placementPolicy(char32_t s) const override {
        if (s < 0xE000 || s > 0xE0FF) return std::nullopt;
        return TerminalGlyphPlacementPolicy{
            TerminalGlyphPlacementPolicy::Placement::icon, 2, std::nullopt, {}};
    }
    FontReference fallbackFont(double pointSize) const override {
        askedSize = pointSize;
        return font;
    }
};

// Four separate font objects let a test tell from the font alone which face was picked. The normal
// one has U+E002 but lacks U+E001, both of which IconProvider handles, so both outcomes of the
// fallback choice can be reached.
FrameViewState viewState() {
    FrameViewState s;
    s.fonts = FrameFontSet(std::make_shared<FakeFont>(1, U"ab\uE002"), std::make_shared<FakeFont>(2),
                           std::make_shared<FakeFont>(3), std::make_shared<FakeFont>(4));
    s.appearance.effectiveForegroundColor = {0.9, 0.9, 0.9, 1};
    s.appearance.effectiveBackgroundColor = {0.1, 0.1, 0.1, 1};
    s.appearance.selectedTextBackgroundColor = {0.2, 0.4, 0.8, 0.5};
    return s;
}

SnapshotNativeColors nativeColors(const FrameViewState& s) {
    SnapshotNativeColors c;
    c.effectiveForegroundColor = s.appearance.effectiveForegroundColor;
    c.effectiveBackgroundColor = s.appearance.effectiveBackgroundColor;
    c.selectedTextBackgroundColor = s.appearance.selectedTextBackgroundColor;
    // Index 1 has to exist, because the palette case below writes to it.
    c.ansiColors = {FrameColor::of(Color(0, 0, 0)), FrameColor::of(Color(65535, 0, 0))};
    return c;
}

// The change runs on colours already copied from the state, so a test can make the two disagree,
// for instance with a translucent background that the state itself does not have.
SnapshotRenderContext contextOf(const FrameViewState& s, const SnapshotStyle& style = {},
                                std::function<void(SnapshotNativeColors&)> change = nullptr) {
    SnapshotNativeColors colors = nativeColors(s);
    if (change) change(colors);
    return SnapshotRenderContext(s, style, colors, 80);
}

// SnapshotTextBuilder empties its attribute sets when this number changes. An input missing from
// it would leave stale looks on screen, and a needless one would throw good sets away.
TEST(SnapshotRenderContext, IdentityChangesWithWhatChangesHowCellsLookOnly) {
    const FrameViewState base = viewState();
    const uint64_t identity = contextOf(base).identity;
    EXPECT_EQ(contextOf(base).identity, identity);

    // Not part of it: selection, blink phase, link highlight, scale and cell size, bidi policy.
    SnapshotStyle selected;
    selected.selectionActive = true;
    selected.selectionEnd = {4, 2};
    selected.textBlinkVisible = false;
    selected.linkHighlightRange = std::vector<TerminalLinkMatch::RowRange>{{1, {0, 3}}};
    FrameViewState scaled = base;
    scaled.renderingScale = 2;
    scaled.cellDimension = {9, 18};
    scaled.bidiHostPolicy = BidiHostPolicy::legacyLeftToRight;
    EXPECT_EQ(contextOf(scaled, selected).identity, identity);

    // Each case changes a single input against the base; a null function leaves that side alone.
    struct Case {
        const char* name;
        std::function<void(FrameViewState&)> state;
        std::function<void(SnapshotNativeColors&)> colors;
    };
    auto provider = std::make_shared<IconProvider>();
    const std::vector<Case> cases = {
        {"palette entry", nullptr, [](SnapshotNativeColors& c) { c.ansiColors[1].green = 0.5; }},
        {"caret colour", nullptr, [](SnapshotNativeColors& c) { c.caretColor.red = 1; }},
        {"link colour", nullptr, [](SnapshotNativeColors& c) { c.linkColor = FrameColor{}; }},
        {"bold font",
         [](FrameViewState& s) { s.fonts.boldReference.storage = std::make_shared<FakeFont>(20); }, nullptr},
        {"fallback provider", [&](FrameViewState& s) { s.glyphFallbackProvider = provider; }, nullptr},
        {"minimum contrast", [](FrameViewState& s) { s.minimumContrastRatio = 4.5; }, nullptr},
        {"bright colours", [](FrameViewState& s) { s.useBrightColors = false; }, nullptr},
    };
    for (const Case& c : cases) {
        FrameViewState s = base;
        if (c.state) c.state(s);
        EXPECT_NE(contextOf(s, {}, c.colors).identity, identity) << c.name;
    }

    // A provider that changes its answers changes the identity again.
    FrameViewState withProvider = base;
    withProvider.glyphFallbackProvider = provider;
    const uint64_t before = contextOf(withProvider).identity;
    // The state still holds the same provider pointer, so only a fresh call of cacheIdentity() can
    // reveal the change.
    provider->identity = 8;
    EXPECT_NE(contextOf(withProvider).identity, before);
    // The two signs of zero are one value.
    FrameViewState zero = base, negativeZero = base;
    // The zeros compare equal but differ in their sign bit, so an identity taken from the raw bits
    // would tell them apart.
    zero.minimumContrastRatio = 0.0;
    negativeZero.minimumContrastRatio = -0.0;
    EXPECT_EQ(contextOf(zero).identity, contextOf(negativeZero).identity);
}

TEST(SnapshotRenderContext, TranslucentBackgroundsAndTheSelectionFill) {
    FrameViewState s = viewState();
    const auto translucent = [](SnapshotNativeColors& c) { c.effectiveBackgroundColor = {0, 0, 0.5, 0.8}; };
    s.translucentCellBackgrounds = true;
    const SnapshotRenderContext on = contextOf(s, {}, translucent);
    ASSERT_TRUE(on.translucentCellBackgroundAlpha);
    EXPECT_DOUBLE_EQ(*on.translucentCellBackgroundAlpha, 0.8);
    // 0.5 of the selection over 0.5 x 0.8 of the background: alpha 0.9.
    EXPECT_DOUBLE_EQ(on.selectionFillColor.alpha, 0.9);
    // Each channel is weighted by its share of the alpha and divided by the total: red is 0.1 /
    // 0.9, about 0.111, as the background has none, and blue is (0.4 + 0.2) / 0.9, about 0.667.
    EXPECT_DOUBLE_EQ(on.selectionFillColor.red, 0.2 * 0.5 / 0.9);
    EXPECT_DOUBLE_EQ(on.selectionFillColor.blue, (0.8 * 0.5 + 0.5 * 0.4) / 0.9);

    s.translucentCellBackgrounds = false;
    const SnapshotRenderContext off = contextOf(s, {}, translucent);
    EXPECT_FALSE(off.translucentCellBackgroundAlpha);
    EXPECT_EQ(off.selectionFillColor, s.appearance.selectedTextBackgroundColor);
    // The alpha is written into the cached cell backgrounds, so switching it has to change the
    // identity too.
    EXPECT_NE(off.identity, on.identity);

    s.translucentCellBackgrounds = true; // an opaque background never gives an alpha
    EXPECT_FALSE(contextOf(s).translucentCellBackgroundAlpha);

    const FrameColor opaque{1, 0, 0, 1};
    EXPECT_EQ(compositedColor(opaque, {0, 0, 1, 1}), opaque);
    const FrameColor half = compositedColor({1, 0, 0, 0.5}, {0, 0, 1, 1});
    // Over an opaque backdrop the total alpha is 1, which leaves half of each colour. These halves
    // are exact in binary, so plain equality holds.
    EXPECT_EQ(half, (FrameColor{0.5, 0, 0.5, 1}));
}

TEST(SnapshotRenderContext, CaretAttributesAndGlyphFallback) {
    FrameViewState s = viewState();
    const FrameColor caret{0, 1, 0, 1}, text{0, 0, 1, 1};
    Attribute bold;
    bold.style = CharacterStyle::bold;
    {
        const SnapshotRenderContext context = contextOf(s);
        SnapshotTextAttributes a = attributedValue(bold, caret, text, context);
        EXPECT_EQ(a.font, s.fonts.bold());
        EXPECT_EQ(a.foregroundColor, caret);
        applyCaretGlyphFallback(U"\uE001", a, context); // no provider: the style's own font
        EXPECT_EQ(a.font, s.fonts.bold());
        EXPECT_FALSE(a.glyphPolicy);
    }
    auto provider = std::make_shared<IconProvider>();
    s.glyphFallbackProvider = provider;
    // Built after the provider is set; the context in the block above has none.
    const SnapshotRenderContext context = contextOf(s);
    struct Case {
        const char* name;
        std::u32string character;
        bool fallsBack;
    };
    // A variation selector does not hinder the fallback, but a combining mark does, even on a
    // scalar that the provider handles.
    const std::vector<Case> cases = {
        {"provider's scalar the font lacks", U"\uE001", true},
        {"with a variation selector", U"\uE001\uFE0F", true},
        {"provider's scalar the font has", U"\uE002", false},
        {"a scalar the provider does not handle", U"x", false},
        {"a combining sequence", U"\uE001\u0301", false},
    };
    for (const Case& c : cases) {
        SnapshotTextAttributes a = attributedValue(Attribute{}, caret, text, context);
        applyCaretGlyphFallback(c.character, a, context);
        EXPECT_EQ(a.font, c.fallsBack ? provider->font : s.fonts.normal()) << c.name;
        EXPECT_EQ(a.glyphPolicy.has_value(), c.fallsBack) << c.name;
    }
    // Since the field starts at 0, this also proves that the provider was asked.
    EXPECT_EQ(provider->askedSize, 13);
}

TEST(FrameViewState, PixelGridFunctions) {
    // 7.5 points at scale 2 are exactly 15 pixels. At scale 1 they become 8, a sliver of 0.2 still
    // takes one pixel, and NaN gives the largest count.
    EXPECT_EQ(FrameViewState::cellPixelCount(7.5, 2), 15);
    EXPECT_EQ(FrameViewState::cellPixelCount(7.5, 1), 8);
    EXPECT_EQ(FrameViewState::cellPixelCount(0.2, 1), 1);
    EXPECT_EQ(FrameViewState::cellPixelCount(std::nan(""), 1), std::numeric_limits<int64_t>::max());

    // 80 cells of 15 pixels make 1200. A cell size of 0 counts as one pixel per cell, no cells
    // still give 1, and a product too large for the type stops at its maximum.
    EXPECT_EQ(terminalPixelCount(80, 7.5, 2), 1200);
    EXPECT_EQ(terminalPixelCount(80, 0, 2), 80);
    EXPECT_EQ(terminalPixelCount(0, 7.5, 2), 1);
    EXPECT_EQ(terminalPixelCount(4, 1e300, 1), std::numeric_limits<int64_t>::max());

    // The scaled position is cut to a whole pixel and kept within 0 to count - 1: 1000 x 2 ends at
    // 99, -6 at 0, and 21.4 becomes 21. NaN gives 0.
    EXPECT_EQ(terminalDevicePixelIndex(1000, 2, 100), 99);
    EXPECT_EQ(terminalDevicePixelIndex(-3, 2, 100), 0);
    EXPECT_EQ(terminalDevicePixelIndex(10.7, 2, 100), 21);
    EXPECT_EQ(terminalDevicePixelIndex(10, 2, 1), 0);
    EXPECT_EQ(terminalDevicePixelIndex(std::nan(""), 2, 100), 0);
}

} // namespace
} // namespace pallux
