/*
 * Takes a font and a glyph index through the store to a region in an atlas, and a resolved glyph
 * on to its fit in a slot of cells. The shared fixture uses atlases whose texels can be read back,
 * and profile counters that tell a remembered answer from new work. Later tests fill the font
 * registry and the shaping, metrics and empty-glyph caches to their bounds, then add one more item
 * to see what is dropped and which tokens stay valid. Metrics and inked texels come from real font
 * files, so the results depend on those being installed at the fixed paths.
 */
#include "engine/metal/MetalGlyphStore.h"

#include <gtest/gtest.h>

#include "platform/text/TextShaping.h"

namespace pallux {
namespace {

const QString glyphStoreMonoPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const QString glyphStoreEmojiPath = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// Member order matters: the atlases need the factory, and the store takes references to both
// atlases, so it comes after them. The change callback captures `this`, so a copied or moved
// fixture would still count into the old one.
struct StoreFixture {
    ByteAtlasTextureFactory factory;
    // The tests that read texels take 256 as the row length of the texture; change it here and
    // their index arithmetic must follow.
    std::unique_ptr<GlyphAtlas> gray = GlyphAtlas::make(factory, GlyphAtlasFormat::grayscale, 256, 1024);
    std::unique_ptr<GlyphAtlas> color = GlyphAtlas::make(factory, GlyphAtlasFormat::bgra, 256, 1024);
    int atlasChanges = 0;
    MetalGlyphStore store{*gray, *color, [this](GlyphAtlas&, int64_t) { ++atlasChanges; }};
    MetalProfileCounters counters;
    // Counting is on while this pointer is set; the aliasing test clears it to turn statistics
    // off.
    StoreFixture() { store.counters = &counters; }
    int64_t count(MetalProfileCounter which) { return counter(counters, which); }

    // The font serves both as the raster font and as the fitting font. The metrics font starts
    // empty on each call, so whatever a second call remembers comes from the store and not from
    // the caller.
    std::optional<ResolvedGlyph> entry(const platform::TextFontRef& font, uint32_t glyph) {
        std::optional<GlyphMetricsFont> metricsFont;
        return store.glyphEntry(store.rasterFontToken(font), font, font, 1, metricsFont, glyph);
    }
};

TEST(MetalGlyphStore, BlankGlyphsAreRememberedAndInkedOnesPlaced) {
    StoreFixture f;
    auto font = platform::TextFont::fromFile(glyphStoreMonoPath, 20);
    ASSERT_TRUE(font);
    const uint32_t space = font->glyphIndex(U' ');
    // A space has no ink, so there is no entry to return, but finding that out costs one metrics
    // lookup the first time.
    EXPECT_FALSE(f.entry(font, space));
    EXPECT_EQ(f.count(MetalProfileCounter::metricsCacheLookups), 1);
    EXPECT_EQ(f.count(MetalProfileCounter::emptyRasterizationResults), 1);
    // Known empty now: answered without measuring again.
    EXPECT_FALSE(f.entry(font, space));
    EXPECT_EQ(f.count(MetalProfileCounter::permanentEmptyHits), 1);
    EXPECT_EQ(f.count(MetalProfileCounter::metricsCacheLookups), 1);

    const auto a = f.entry(font, font->glyphIndex(U'A'));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->entry.atlasKind, GlyphAtlasKind::grayscale);
    EXPECT_FALSE(a->entry.isColor);
    EXPECT_TRUE(a->metrics);
    // The first glyph in an empty atlas lands at (1, 1), not (0, 0), and the region is exactly the
    // size of the bitmap.
    EXPECT_EQ(a->entry.region, (AtlasRegion{1, 1, int64_t(a->entry.width), int64_t(a->entry.height)}));
    // A capital stands on the baseline: its bitmap starts at or just under it.
    EXPECT_GE(a->entry.bearing.y(), -1);
    EXPECT_LE(a->entry.bearing.y(), 0);
    EXPECT_EQ(f.atlasChanges, 1);

    // Metrics come along just with a newly made entry. A repeat finds the same entry without them,
    // so a caller that needs metrics after a hit must get them elsewhere.
    const auto again = f.entry(font, font->glyphIndex(U'A'));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->metrics);
    EXPECT_EQ(again->entry, a->entry);
    // This counts over the whole test: neither the blank space nor the repeated letter adds a
    // rasterization.
    EXPECT_EQ(f.count(MetalProfileCounter::rasterizations), 1);

    // The coverage reached the grayscale atlas: some texel of the region is inked.
    const auto texels = f.gray->texture().readAll();
    // Texels above half coverage count as inked; asking for more than 10 of them rules out a
    // region that holds just faint edges.
    int inked = 0;
    for (int64_t y = a->entry.region.y; y < a->entry.region.y + a->entry.region.height; ++y)
        for (int64_t x = a->entry.region.x; x < a->entry.region.x + a->entry.region.width; ++x)
            inked += texels[size_t(y * 256 + x)] > 128;
    EXPECT_GT(inked, 10);
}

TEST(MetalGlyphStore, ColourGlyphsGoToTheColourAtlas) {
    StoreFixture f;
    auto emoji = platform::TextFont::fromFile(glyphStoreEmojiPath, 20);
    ASSERT_TRUE(emoji);
    EXPECT_TRUE(fontHasColorGlyphs(*emoji));
    // The answer belongs to the font and not to a glyph: it is given before any glyph has been
    // looked up.
    EXPECT_FALSE(fontHasColorGlyphs(*platform::TextFont::fromFile(glyphStoreMonoPath, 20)));
    const auto grin = f.entry(emoji, emoji->glyphIndex(U'\U0001F600'));
    ASSERT_TRUE(grin);
    EXPECT_TRUE(grin->entry.isColor);
    EXPECT_EQ(grin->entry.atlasKind, GlyphAtlasKind::color);
    const auto texels = f.color->texture().readAll();
    const auto& r = grin->entry.region;
    // Four bytes per texel here, with alpha the last of them. A 20 x 20 region at (1, 1) has its
    // middle at row 11, column 11, so its bytes start at (11 x 256 + 11) x 4 = 11308.
    const size_t middle = size_t(((r.y + r.height / 2) * 256 + r.x + r.width / 2) * 4);
    EXPECT_GT(texels[middle + 3], 200);
}

TEST(MetalGlyphStore, RasterizerCoversTheInkWithWholePixels) {
    auto font = platform::TextFont::fromFile(glyphStoreMonoPath, 20);
    GlyphRasterizer rasterizer;
    GlyphMetrics metrics;
    // Ink 0.2 wide that straddles a pixel edge in both directions: 3.9 to 4.1 widens to 3 to 5,
    // and -0.1 to 0.1 widens to -1 to 1. That makes 2 x 2 pixels with the bearing at the lower
    // corner, (3, -1).
    metrics.inkBounds = QRectF(3.9, -0.1, 0.2, 0.2);
    const auto result = rasterizer.rasterize(*font, font->glyphIndex(U'A'), metrics);
    ASSERT_EQ(result.kind, GlyphRasterizationResult::Kind::bitmap);
    EXPECT_EQ(result.bitmap.width, 2);
    EXPECT_EQ(result.bitmap.height, 2);
    EXPECT_EQ(result.bitmap.bearing, QPointF(3, -1));
    // 2 x 2 pixels of 4 bytes: the bitmap is four bytes wide per pixel even for a glyph from a
    // font without colour.
    EXPECT_EQ(result.bitmap.pixels.size(), 16u);

    // Ink without width is empty whatever its height. The bounds passed in decide this, not the
    // outline of the glyph.
    metrics.inkBounds = QRectF(1, 1, 0, 4);
    EXPECT_EQ(rasterizer.rasterize(*font, 1, metrics).kind, GlyphRasterizationResult::Kind::empty);

    // The real ink of a letter: grey coverage, never colour.
    GlyphMetricsCache cache;
    GlyphMetricsFont metricsFont = cache.intern(font, nullptr, 1);
    const auto a = rasterizer.rasterize(*font, font->glyphIndex(U'A'), cache.metrics(metricsFont, font->glyphIndex(U'A')).metrics);
    ASSERT_EQ(a.kind, GlyphRasterizationResult::Kind::bitmap);
    EXPECT_FALSE(a.bitmap.isColor);
}

// Cells of 10 x 20 points; with an ascent of 15 and a descent of 5 the baseline is 5 above the
// cell's bottom.
GlyphFitMetrics cellsOf10By20(double ascent = 15) {
    GlyphFitMetrics view;
    view.cellSize = FrameSize{10, 20};
    view.ascent = ascent;
    view.descent = 5;
    return view;
}

// One row of the fit table. The ink is measured from the glyph's origin with y up, `expected`
// lists dx, dy, scaleX and scaleY in that order, and the name is printed when a row fails.
struct FitCase {
    const char* name;
    double advance;
    QRectF ink;
    int64_t columns;
    bool fallback;
    GlyphSlotFit expected;
};

// A fallback glyph in one cell is shrunk by its advance: 10 / 20 = 0.5, and its offset stays 0. A
// glyph of the main font in one cell is left alone even with ink 30 x 30. In two cells the height
// of the ink sets the scale, with 0.1 as the floor: 20 / 2000 would be 0.01.
TEST(MetalGlyphStore, SlotFitsScaleFallbackAndWideGlyphs) {
    StoreFixture f;
    auto font = platform::TextFont::fromFile(glyphStoreMonoPath, 20);
    // Cells of 10 x 20 points at scale 1, baseline 5 above the cell's bottom.
    const FitCase cases[] = {
        {"wide fallback", 20, QRectF(0, 0, 18, 10), 1, true, {0, 0, 0.5, 0.5}},
        {"narrow fallback", 8, QRectF(0, 0, 7, 10), 1, true, GlyphSlotFit::identity()},
        {"fits two cells", 12, QRectF(1, 0, 10, 15), 2, false, {4, 0, 1, 1}},
        // Ink 40 high in a 20-high cell: half size, its middle (0.5 x 10 = 5 above the origin)
        // put on the cell's middle: 10 - 5 - 5 = 0.
        {"twice the cell height", 12, QRectF(0, -10, 10, 40), 2, false, {7, 0, 0.5, 0.5}},
        {"one plain cell", 12, QRectF(0, 0, 30, 30), 1, false, GlyphSlotFit::identity()},
        {"tiny scale floor", 12, QRectF(0, 0, 10, 2000), 2, false, {(20 - 1.2) / 2, 10 - 5 - 0.1 * 1000, 0.1, 0.1}},
    };
    // The dx of a two-cell slot centres the scaled advance and not the ink: (20 - 12) / 2 = 4 at
    // full size, and (20 - 12 x 0.5) / 2 = 7 at half size. The vertical move is 0 when the ink
    // already fits.
    for (const FitCase& c : cases) {
        // The metrics are supplied by hand with a default entry, so the fit is computed from the
        // numbers of the row and not from the real glyph.
        ResolvedGlyph resolved{{}, GlyphMetrics{c.ink, c.advance, 20, 1}};
        std::optional<GlyphMetricsFont> metricsFont;
        const GlyphSlotFit fit = f.store.glyphSlotFit(resolved, 1, c.columns, cellsOf10By20(), font, font, 1,
                                                      metricsFont, std::nullopt, c.fallback);
        // Factors such as 0.1 have no exact binary form, hence a tolerance instead of equality.
        EXPECT_NEAR(fit.dx, c.expected.dx, 1e-9) << c.name;
        EXPECT_NEAR(fit.dy, c.expected.dy, 1e-9) << c.name;
        EXPECT_NEAR(fit.scaleX, c.expected.scaleX, 1e-9) << c.name;
        EXPECT_NEAR(fit.scaleY, c.expected.scaleY, 1e-9) << c.name;
    }
}

TEST(MetalGlyphStore, PolicyFitsFollowTheirPlacement) {
    StoreFixture f;
    auto font = platform::TextFont::fromFile(glyphStoreMonoPath, 20);
    // Ink of 5 x 40 against a cell of 10 x 20 wants a factor of 2 across and 0.5 down, so each
    // placement gives a result that can be told apart.
    ResolvedGlyph resolved{{}, GlyphMetrics{QRectF(0, 0, 5, 40), 10, 20, 1}};
    std::optional<GlyphMetricsFont> metricsFont;
    // A one-cell icon is at most the ascent high: 8 here.
    const auto fit = [&](TerminalGlyphPlacementPolicy policy, int64_t columns, double) {
        return f.store.glyphSlotFit(resolved, 1, columns, cellsOf10By20(8), font, font, 1, metricsFont, policy, false);
    };
    TerminalGlyphPlacementPolicy stretch;
    stretch.placement = TerminalGlyphPlacementPolicy::Placement::stretch;
    // Stretch scales the axes independently: 10 / 5 = 2 across and 20 / 40 = 0.5 down.
    const auto stretched = fit(stretch, 1, 0);
    EXPECT_DOUBLE_EQ(stretched.scaleX, 2);
    EXPECT_DOUBLE_EQ(stretched.scaleY, 0.5);

    TerminalGlyphPlacementPolicy cover;
    cover.placement = TerminalGlyphPlacementPolicy::Placement::cover;
    // Cover keeps the proportions, so both axes get one factor, the smaller of 2 and 0.5. It
    // measures against the full cell height of 20; the icon height of 8 would give 0.2.
    const auto covered = fit(cover, 1, 0);
    EXPECT_EQ(covered.scaleX, covered.scaleY);
    EXPECT_DOUBLE_EQ(covered.scaleX, 0.5);

    // At most one cell of a two-column slot: the icon height applies.
    TerminalGlyphPlacementPolicy icon;
    icon.maximumCellWidth = 1;
    // 8 / 40 = 0.2 is the scale. The ink, then 1 wide, is centred in the single allowed cell and
    // not in the slot of two: (10 - 1) / 2 = 4.5.
    const auto iconFit = fit(icon, 2, 8);
    EXPECT_DOUBLE_EQ(iconFit.scaleX, 0.2);
    EXPECT_DOUBLE_EQ(iconFit.dx, (10 - 0.2 * 5) / 2);
    // Without the width limit the two-cell slot uses the full cell height again: 20 / 40 = 0.5.
    const auto twoCells = fit(TerminalGlyphPlacementPolicy{}, 2, 8);
    EXPECT_DOUBLE_EQ(twoCells.scaleX, 0.5);
}

TEST(MetalGlyphStore, FullRasterFontRegistryTearsDownWithFreshTokens) {
    StoreFixture f;
    auto font = platform::TextFont::fromFile(glyphStoreMonoPath, 20);
    uint32_t highest = 0;
    std::vector<platform::TextFontRef> fonts;
    for (int i = 0; i < 4096; ++i) {
        // Sizes run from 8 to 48.95 in steps of 0.01, so the 4096 fonts are all different and fill
        // the registry exactly.
        fonts.push_back(font->withPixelSize(8 + i * 0.01));
        highest = std::max(highest, f.store.rasterFontToken(fonts.back()));
    }
    // The first of them is still known.
    EXPECT_EQ(f.store.rasterFontToken(fonts.front()), 1u);
    const auto a = f.entry(fonts.front(), font->glyphIndex(U'A'));
    ASSERT_TRUE(a);
    // Together with the letter just placed, this gives the teardown something to clear in both
    // maps: a drawable and a known-empty glyph.
    f.store.cachePermanentEmpty({1, 3});
    // The registry itself refuses a new font once it is full. The store's `rasterFontToken` is
    // what tears everything down and then registers the font.
    EXPECT_EQ(f.store.rasterFontRegistry.intern(font->withPixelSize(99)), std::nullopt);
    const uint32_t fresh = f.store.rasterFontToken(font->withPixelSize(99));
    // Numbering goes on after a teardown instead of starting at 1 again, so a key kept from before
    // cannot match a different font.
    EXPECT_GT(fresh, highest);
    EXPECT_EQ(f.count(MetalProfileCounter::rasterFontRegistryTeardowns), 1);
    EXPECT_TRUE(f.store.bitmapCache.drawables.empty());
    EXPECT_EQ(f.store.bitmapCache.permanentEmpty.count(), 0u);
    // A font seen before the teardown comes back under a new token too.
    EXPECT_GT(f.store.rasterFontToken(fonts.front()), fresh);
}

// While statistics are on: a second full identity (another fitting font) over one raster font is
// an alias of the raster identity, and each of its glyphs once an alias of the atlas key.
TEST(MetalGlyphStore, FullIdentitiesAliasingOneAtlasKeyAreCounted) {
    StoreFixture f;
    auto raster = platform::TextFont::fromFile(glyphStoreMonoPath, 20);
    auto fittingA = platform::TextFont::fromFile(glyphStoreMonoPath, 10);
    auto fittingB = platform::TextFont::fromFile(glyphStoreMonoPath, 12);
    const uint32_t token = f.store.rasterFontToken(raster);
    // Full identities have their own numbering from 1, apart from the raster tokens. The second
    // one over the same raster token is the alias that gets counted; asking again for the first
    // returns its token and counts nothing.
    const uint32_t a = f.store.profileFullFontToken(raster, fittingA, 2, token);
    const uint32_t b = f.store.profileFullFontToken(raster, fittingB, 2, token);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(f.store.profileFullFontToken(raster, fittingA, 2, token), a);
    EXPECT_EQ(f.count(MetalProfileCounter::fullIdentityTokensAliasingRasterIdentity), 1);
    // Glyph 7 is first claimed by `a`, and the repeat changes nothing. Then `b` reaches the same
    // raster key and makes the one alias. Glyph 8 has a single user, so it adds none.
    f.store.recordProfileGlyphIdentityAlias(a, token, 7);
    f.store.recordProfileGlyphIdentityAlias(a, token, 7);
    f.store.recordProfileGlyphIdentityAlias(b, token, 7);
    f.store.recordProfileGlyphIdentityAlias(b, token, 8);
    EXPECT_EQ(f.count(MetalProfileCounter::fullCacheKeysAliasingRasterGlyphKey), 1);
    // Statistics off: no token, nothing recorded.
    f.store.counters = nullptr;
    // A new combination that would otherwise get a token; 0 stands for none, which fits with real
    // tokens starting at 1.
    EXPECT_EQ(f.store.profileFullFontToken(raster, fittingB, 3, token), 0u);
}

TEST(GlyphCaches, BoundsEmptyWholeCachesOrEvictTheOldest) {
    PermanentEmptyGlyphCache empty(4096);
    for (uint32_t i = 0; i < 4096; ++i)
        empty.insert({1, i});
    EXPECT_EQ(empty.evictionCount(), 0);
    // One key past the bound empties the whole cache and then stores the new key. The eviction
    // count goes up by one for the emptying, not by the 4096 entries lost, and the high-water mark
    // keeps the old peak.
    empty.insert({1, 5000});
    EXPECT_EQ(empty.evictionCount(), 1);
    EXPECT_EQ(empty.count(), 1u);
    EXPECT_EQ(empty.highWaterCount(), 4096);

    auto font = platform::TextFont::fromFile(glyphStoreMonoPath, 20);
    ShaperCache shaper(2048);
    // Empty text gives no run and takes up no place in the cache.
    EXPECT_FALSE(shaper.shape(u"", font, 0));
    EXPECT_EQ(shaper.count(), 0u);
    // Each text is different, "t0" to "t2047", so the cache is exactly full when the loop ends.
    for (int i = 0; i < 2048; ++i) {
        const std::string digits = std::to_string(i);
        ASSERT_TRUE(shaper.shape(u"t" + std::u16string(digits.begin(), digits.end()), font, 0));
    }
    // Used a moment ago, and still the first to go: eviction is first in, first out.
    ASSERT_TRUE(shaper.shape(u"t0", font, 0));
    ASSERT_TRUE(shaper.shape(u"another", font, 0));
    EXPECT_FALSE(shaper.contains(u"t0", font, 0));
    EXPECT_TRUE(shaper.contains(u"t1", font, 0));
    EXPECT_TRUE(shaper.contains(u"another", font, 0));
    EXPECT_EQ(shaper.count(), 2048u);

    MetalColorSIMDCache colors;
    // The lowest byte is red and the third byte is blue, the reverse of the usual 0xRRGGBB
    // notation; the fourth component comes out as 1.
    EXPECT_EQ(colors.rgb(255), (MetalFloat4{1, 0, 0, 1}));
    EXPECT_EQ(colors.rgb(0xFF0000), (MetalFloat4{0, 0, 1, 1}));
}

TEST(GlyphCaches, MetricsCacheStartsNewGenerationsAtItsBounds) {
    auto font = platform::TextFont::fromFile(glyphStoreMonoPath, 20);
    GlyphMetricsCache cache(2, 2);
    GlyphMetricsFont registered = cache.intern(font, nullptr, 1);
    // Fonts are matched by what they are and not by which object holds them, so asking for size 20
    // again finds the same token.
    EXPECT_EQ(cache.intern(font->withPixelSize(20), nullptr, 1).token, registered.token);
    // A miss measures the glyph and keeps it, so the second lookup hits. With glyph 37 the cache
    // then holds its limit of two.
    EXPECT_FALSE(cache.metrics(registered, 36).hit);
    EXPECT_TRUE(cache.metrics(registered, 36).hit);
    EXPECT_FALSE(cache.metrics(registered, 37).hit);
    const uint32_t oldToken = registered.token;
    // The third glyph does not fit: a new generation, the caller's font registered again.
    EXPECT_FALSE(cache.metrics(registered, 38).hit);
    EXPECT_EQ(cache.generation(), 2u);
    EXPECT_EQ(cache.lastDiscardReason(), GlyphMetricsDiscardReason::entryLimit);
    EXPECT_NE(registered.token, oldToken);
    // Glyph 36 went with the old generation and is measured again. It takes the second free place
    // beside 38, so 38 still hits.
    EXPECT_FALSE(cache.metrics(registered, 36).hit);
    EXPECT_TRUE(cache.metrics(registered, 38).hit);

    // A font of an older generation is registered again by a lookup.
    GlyphMetricsFont stale = registered;
    // Size 30 is the second font of this generation and fits; size 40 is the third and starts a
    // new one, which leaves the copied handle behind.
    cache.intern(font->withPixelSize(30), nullptr, 1);
    cache.intern(font->withPixelSize(40), nullptr, 1);
    EXPECT_EQ(cache.lastDiscardReason(), GlyphMetricsDiscardReason::fontLimit);
    // The lookup takes the handle by reference and brings its token and generation up to date, so
    // the caller can go on using it.
    EXPECT_FALSE(cache.metrics(stale, 36).hit);
    EXPECT_EQ(stale.generation, cache.generation());

    // Metrics are pixels, y up: a capital's ink lies above the baseline.
    const auto a = cache.metrics(stale, font->glyphIndex(U'A')).metrics;
    // With y up, `top()` of the rectangle is its lower edge, so the upper edge of the ink is top
    // plus height.
    EXPECT_GT(a.inkBounds.top() + a.inkBounds.height(), 10);
    EXPECT_GT(a.horizontalAdvance, 0);
}

// Glyph runs carry the font that draws them: a character the font lacks is shaped in a fallback.
TEST(GlyphCaches, ShapedRunsSplitWhereTheFontLacksACharacter) {
    auto font = platform::TextFont::fromFile(glyphStoreMonoPath, 20);
    auto fallback = platform::FontFallbackList::fromFiles({"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"});
    ShaperCache shaper;
    // The Chinese character at index 2 splits the text into "ab", that character and "c". String
    // indices count through the whole text and do not restart in each piece, so the last run holds
    // 3.
    const ShaperRun* run = shaper.shape(u"ab\u4E2Dc", font, 0, fallback.get());
    ASSERT_TRUE(run);
    ASSERT_EQ(run->glyphRuns.size(), 3u);
    EXPECT_EQ(run->glyphCount, 4u);
    EXPECT_FALSE(run->glyphRuns[0].isFallback);
    EXPECT_TRUE(run->glyphRuns[1].isFallback);
    EXPECT_EQ(run->glyphRuns[1].stringIndices, (std::vector<size_t>{2}));
    EXPECT_EQ(run->glyphRuns[2].stringIndices, (std::vector<size_t>{3}));
    // Positions run on across the pieces, left to right.
    EXPECT_GT(run->glyphRuns[2].positions[0].x(), run->glyphRuns[1].positions[0].x());
    EXPECT_GT(run->glyphRuns[1].positions[0].x(), run->glyphRuns[0].positions[1].x());
}

} // namespace
} // namespace pallux
