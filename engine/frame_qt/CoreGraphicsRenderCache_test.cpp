#include "engine/frame_qt/CoreGraphicsRenderCache.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "engine/frame_qt/TextFontHandle.h"
#include "platform/text/FontFallback.h"
#include "platform/text/TextShaping.h"
#include "tests/support/DejaVuFonts.h"

namespace pallux {
namespace {

namespace fonts = platform::test_support;

struct CacheFixture {
    FontReference mono = TextFontHandle::make(platform::TextFont::fromFile(fonts::sansMono, 14));
    FontReference sans = TextFontHandle::make(platform::TextFont::fromFile(fonts::sans, 14));
    std::shared_ptr<const SnapshotTextAttributes> plain = attributes(mono);

    static std::shared_ptr<const SnapshotTextAttributes>
    attributes(FontReference font, std::optional<TerminalGlyphPlacementPolicy> policy = std::nullopt) {
        SnapshotTextAttributes a;
        a.font = std::move(font);
        a.glyphPolicy = policy;
        return std::make_shared<const SnapshotTextAttributes>(std::move(a));
    }
    // One run per piece, each with an attribute set of its own, one cell per UTF-16 unit.
    ViewLineSegment runs(std::initializer_list<std::u16string> pieces) const {
        ViewLineSegmentBuilder builder(0, 1);
        for (const std::u16string& piece : pieces)
            builder.append(piece, attributes(mono), std::vector<int64_t>(piece.size(), 1));
        return builder.finish();
    }
    // One cell per UTF-16 unit.
    static ViewLineSegment segment(const std::u16string& text,
                                   std::shared_ptr<const SnapshotTextAttributes> a) {
        ViewLineSegmentBuilder builder(0, 1);
        const std::vector<int64_t> lengths(text.size(), 1);
        builder.append(text, std::move(a), lengths);
        return builder.finish();
    }
};

TEST(CoreGraphicsRenderCache, ShortTextsAreSharedByTextAndHostFontLongOnesMadeAfresh) {
    CacheFixture f;
    CoreGraphicsRenderCache cache;
    const ViewLineSegment nine = f.segment(u"123456789", f.plain);
    EXPECT_NE(cache.line(nine, f.mono), cache.line(nine, f.mono));
    EXPECT_EQ(cache.lineCount(), 0u);

    const ShapedSegmentLineRef abc = cache.line(f.segment(u"abc", f.plain), f.mono);
    EXPECT_EQ(cache.line(f.segment(u"abc", f.plain), f.mono), abc);
    // Equal attribute sets in other objects are the same text.
    EXPECT_EQ(cache.line(f.segment(u"abc", f.attributes(f.mono)), f.mono), abc);
    EXPECT_NE(cache.line(f.segment(u"abd", f.plain), f.mono), abc);

    // The same text with a host's policy and another font is a line of its own.
    const TerminalGlyphPlacementPolicy icon{};
    const ShapedSegmentLineRef monoIcon = cache.line(f.segment(u"abc", f.attributes(f.mono, icon)), f.mono);
    const ShapedSegmentLineRef sansIcon = cache.line(f.segment(u"abc", f.attributes(f.sans, icon)), f.mono);
    EXPECT_NE(monoIcon, abc);
    EXPECT_NE(sansIcon, monoIcon);
    EXPECT_EQ(TextFontHandle::textFont(sansIcon->runs.at(0).font)->filePath(), fonts::sans);
}

// Every glyph run of the line is what shaping its range of the segment afresh gives.
void expectShapedAfresh(const ViewLineSegment& segment, const ShapedSegmentLine& line, const FontReference& font) {
    std::vector<size_t> cellStarts;
    for (size_t i = 0; i < segment.utf16ToCellOrdinal.size(); ++i)
        if (i == 0 || segment.utf16ToCellOrdinal[i] != segment.utf16ToCellOrdinal[i - 1]) cellStarts.push_back(i);
    ASSERT_EQ(line.runs.size(), segment.runs.size());
    for (size_t r = 0; r < line.runs.size(); ++r) {
        const platform::ShapedRun& run = line.runs[r].shaped;
        EXPECT_EQ(line.runs[r].attributeRun, r);
        EXPECT_EQ(run.start, size_t(segment.runs[r].location)) << r;
        EXPECT_EQ(run.length, size_t(segment.runs[r].length)) << r;
        const platform::ShapedRun fresh = platform::shapeRunInUnits(TextFontHandle::textFont(font), segment.text,
                                                                    run.start, run.length, cellStarts);
        EXPECT_EQ(run.glyphs, fresh.glyphs) << r;
    }
}

TEST(CoreGraphicsRenderCache, ALongLineKeptForTheFrameIsTakenByItsSegmentUntilTheFrameEnds) {
    CacheFixture f;
    CoreGraphicsRenderCache cache;
    const ViewLineSegment text = f.segment(u"a long line of text", f.plain);
    const ShapedSegmentLineRef shaped = cache.line(text, f.mono);
    cache.keepForFrame(text, f.mono, shaped);
    EXPECT_EQ(cache.frameLineCount(), 1u);
    ShapedSegmentLineSlot slot;
    // The same text and attributes in other objects find it; other text, or another host font,
    // is shaped.
    cache.line(f.segment(u"a long line of text", f.attributes(f.mono)), f.mono, slot);
    EXPECT_EQ(slot.kept, shaped);
    cache.line(f.segment(u"a long line of texts", f.plain), f.mono, slot);
    EXPECT_FALSE(slot.kept);
    cache.line(text, f.sans, slot);
    EXPECT_FALSE(slot.kept);
    // Short lines are kept anyway, not for the frame.
    const ViewLineSegment shortText = f.segment(u"abc", f.plain);
    cache.keepForFrame(shortText, f.mono, cache.line(shortText, f.mono));
    EXPECT_EQ(cache.frameLineCount(), 1u);
    cache.endFrame();
    EXPECT_EQ(cache.frameLineCount(), 0u);
    cache.line(text, f.mono, slot);
    EXPECT_FALSE(slot.kept);
    ASSERT_EQ(slot.line().runs.size(), shaped->runs.size());
    EXPECT_EQ(slot.line().runs.front().shaped.glyphs.size(), shaped->runs.front().shaped.glyphs.size());
}

TEST(CoreGraphicsRenderCache, RunsKeepTheirShapeByTextFontAndNeighboursWhereverTheyStand) {
    CacheFixture f;
    CoreGraphicsRenderCache cache;
    // Long segments, so that whole lines are not kept: the runs are.
    const ViewLineSegment first = f.runs({u"hello", u" ", u"world", u"!!!!!"});
    expectShapedAfresh(first, *cache.line(first, f.mono), f.mono);
    // The one-cell run takes its glyph from the character map and is not kept.
    EXPECT_EQ(cache.runCount(), 3u);

    // "world" between the same neighbours, further along: the kept shape with its clusters moved.
    const ViewLineSegment second = f.runs({u"xx", u" ", u"world", u"!!!!!", u"tail"});
    const ShapedSegmentLineRef line = cache.line(second, f.mono);
    expectShapedAfresh(second, *line, f.mono);
    EXPECT_EQ(line->runs[2].shaped.glyphs.front().cluster, 3u);
    // "xx" and "tail" are new, and so is "!!!!!" with "t" after it instead of the end.
    EXPECT_EQ(cache.runCount(), 6u);
    // Drawn again, nothing more is kept and the glyphs are the same.
    expectShapedAfresh(second, *cache.line(second, f.mono), f.mono);
    EXPECT_EQ(cache.runCount(), 6u);
}

TEST(CoreGraphicsRenderCache, OneCellRunsAndTextShapedInContext) {
    CacheFixture f;
    CoreGraphicsRenderCache cache;
    const platform::TextFontRef mono = TextFontHandle::textFont(f.mono);
    // A character the font has, alone in its run: the font's glyph for it, nothing kept. One the
    // font lacks (an ideograph) is shaped, to its missing glyph, and kept.
    const ViewLineSegment cells = f.runs({u"M", u"一", u"123456789"});
    const ShapedSegmentLineRef line = cache.line(cells, f.mono);
    expectShapedAfresh(cells, *line, f.mono);
    EXPECT_EQ(line->runs[0].shaped.glyphs.front().glyph, mono->glyphIndex(U'M'));
    EXPECT_EQ(line->runs[1].shaped.glyphs.front().glyph, 0u);
    EXPECT_EQ(cache.runCount(), 2u);

    // Joining letters, combining marks and the runs beside them are shaped with their whole
    // segment as context, so they are never kept by their own text: only with the whole segment.
    struct Case {
        ViewLineSegment segment;
        size_t kept;
        size_t keptInContext;
    };
    const Case cases[] = {
        {f.runs({u"\u0633\u0644\u0627\u0645", u"123456789"}), 0, 2},
        {f.runs({u"e\u0301e", u"123456789"}), 1, 1}, // the digits stand beside a plain letter
        {f.runs({u"abc", u"\u0301", u"12345678"}), 0, 3},
    };
    for (const Case& c : cases) {
        CoreGraphicsRenderCache fresh;
        expectShapedAfresh(c.segment, *fresh.line(c.segment, f.mono), f.mono);
        EXPECT_EQ(fresh.runCount(), c.kept);
        EXPECT_EQ(fresh.contextRunCount(), c.keptInContext);
        // Shaped again from what was kept, the glyphs are the same and nothing more is kept.
        expectShapedAfresh(c.segment, *fresh.line(c.segment, f.mono), f.mono);
        EXPECT_EQ(fresh.contextRunCount(), c.keptInContext);
    }

    // A run kept in its segment is not taken for the same run in a segment whose text differs
    // elsewhere: each of the three is shaped anew.
    CoreGraphicsRenderCache context;
    const ViewLineSegment before = f.runs({u"abc", u"\u0301", u"12345678"});
    const ViewLineSegment changed = f.runs({u"abc", u"\u0301", u"\u0633\u0644\u0627\u0645xyzw"});
    expectShapedAfresh(before, *context.line(before, f.mono), f.mono);
    expectShapedAfresh(changed, *context.line(changed, f.mono), f.mono);
    EXPECT_EQ(context.contextRunCount(), 6u);
}

TEST(CoreGraphicsRenderCache, CachesEmptyThemselvesWholeWhenFull) {
    CacheFixture f;
    CoreGraphicsRenderCache cache;
    for (size_t i = 0; i < CoreGraphicsRenderCache::lineCacheLimit; ++i)
        cache.line(f.segment(std::u16string(1, char16_t(0x4000 + i)), f.plain), f.mono);
    EXPECT_EQ(cache.lineCount(), CoreGraphicsRenderCache::lineCacheLimit);
    cache.line(f.segment(u"new", f.plain), f.mono);
    EXPECT_EQ(cache.lineCount(), 1u);

    CoreGraphicsRenderCache runs;
    for (size_t i = 0; i < CoreGraphicsRenderCache::runCacheLimit; ++i)
        runs.line(f.segment(std::u16string(9, char16_t(0x4E00 + i)), f.plain), f.mono);
    EXPECT_EQ(runs.runCount(), CoreGraphicsRenderCache::runCacheLimit);
    runs.line(f.segment(u"123456789", f.plain), f.mono);
    EXPECT_EQ(runs.runCount(), 1u);

    for (size_t i = 0; i < CoreGraphicsRenderCache::colorCacheLimit; ++i)
        cache.color(FrameColor{double(i) / 2048, 0, 0, 1});
    EXPECT_EQ(cache.colorCount(), CoreGraphicsRenderCache::colorCacheLimit);
    EXPECT_EQ(cache.color(FrameColor{1, 1, 1, 1}), QColor::fromRgbF(1, 1, 1, 1));
    EXPECT_EQ(cache.colorCount(), 1u);
    cache.clearColors();
    EXPECT_EQ(cache.colorCount(), 0u);
}

// A row of Latin letters no other index gives: the index in letters, then letters it scatters.
std::u16string rowText(size_t index) {
    std::u16string text;
    for (size_t n = index, i = 0; i < 4; ++i, n /= 26)
        text.push_back(char16_t(u'a' + n % 26));
    for (uint32_t n = uint32_t(index) * 2654435761u + 1; text.size() < 120; n = n * 1664525u + 1013904223u)
        text.push_back(char16_t(u'a' + (n >> 24) % 26));
    return text;
}

TEST(CoreGraphicsRenderCache, FramesOfNewTextKeepRunsAtTheirSecondSightOnceTheRunsFillTheirRoom) {
    CacheFixture f;
    CoreGraphicsRenderCache cache;
    size_t next = 0;
    // A frame of `rows` rows: new ones, or again the rows from `again` on. Each row's glyphs are
    // what shaping it afresh gives, whether kept or not.
    auto frame = [&](size_t rows, std::optional<size_t> again = std::nullopt) {
        cache.beginFrame();
        const size_t first = again.value_or(next);
        if (!again) next += rows;
        for (size_t i = first; i < first + rows; ++i) {
            const ViewLineSegment segment = f.segment(rowText(i), f.plain);
            expectShapedAfresh(segment, *cache.line(segment, f.mono), f.mono);
        }
    };
    // Until the kept runs fill their room, every new run is kept.
    while (cache.runBytes() < CoreGraphicsRenderCache::firstSightRunBytes) {
        frame(40);
        ASSERT_FALSE(cache.keepsRunsAtSecondSight());
        ASSERT_EQ(cache.runCount(), next);
    }
    const size_t kept = cache.runCount();
    const size_t bytes = cache.runBytes();

    // Then frames of new rows keep none of them...
    frame(40);
    EXPECT_TRUE(cache.keepsRunsAtSecondSight());
    EXPECT_EQ(cache.runCount(), kept);
    EXPECT_EQ(cache.runBytes(), bytes);
    // ...nor does a small part of a frame painted apart, of rows kept before, end that: a row seen
    // the frame before is kept at its second sight, and found kept at its third.
    const size_t seenOnce = next - 1;
    frame(2, 0);
    frame(1, seenOnce);
    EXPECT_TRUE(cache.keepsRunsAtSecondSight());
    EXPECT_EQ(cache.runCount(), kept + 1);
    frame(1, seenOnce);
    EXPECT_EQ(cache.runCount(), kept + 1);

    // Frames of rows seen before keep new runs at first sight again.
    frame(40, 0);
    frame(1);
    EXPECT_FALSE(cache.keepsRunsAtSecondSight());
    EXPECT_EQ(cache.runCount(), kept + 2);
}

TEST(CoreGraphicsRenderCache, CharactersTheFontLacksAreShapedInAFallbackFont) {
    CacheFixture f;
    CoreGraphicsRenderCache cache(platform::FontFallbackList::fromFiles({fonts::sans}));
    // "a", U+1F600 (two UTF-16 units, one cell), "b", and a private-use scalar no font has.
    ViewLineSegmentBuilder builder(3, 1);
    const int64_t lengths[] = {1, 2, 1, 1};
    builder.append(u"a\U0001F600b\U000F0001", f.plain, lengths);
    const ViewLineSegment segment = builder.finish();
    const ShapedSegmentLineRef line = cache.line(segment, f.mono);
    ASSERT_EQ(line->runs.size(), 3u);
    EXPECT_FALSE(line->runs[0].isFallback);
    EXPECT_TRUE(line->runs[1].isFallback);
    EXPECT_EQ(TextFontHandle::textFont(line->runs[1].font)->filePath(), fonts::sans);
    EXPECT_DOUBLE_EQ(line->runs[1].font->pointSize(), 14);
    ASSERT_EQ(line->runs[1].shaped.glyphs.size(), 1u);
    // Clusters index the segment's text, so the painter finds the glyph's cell.
    EXPECT_EQ(line->runs[1].shaped.glyphs[0].cluster, 1u);
    EXPECT_EQ(segment.cellOrdinals(int64_t(line->runs[1].shaped.start), int64_t(line->runs[1].shaped.length)),
              (CellOrdinalRange{1, 2}));
    // What no font has stays in the run's own font, as its missing glyph, in its own cell.
    const ShapedSegmentRun& last = line->runs[2];
    EXPECT_FALSE(last.isFallback);
    EXPECT_EQ(last.font, f.mono);
    ASSERT_EQ(last.shaped.glyphs.size(), 2u);
    EXPECT_EQ(last.shaped.glyphs[1].glyph, 0u);
    EXPECT_EQ(segment.utf16ToCellOrdinal[last.shaped.glyphs[1].cluster], 3);
}

TEST(CoreGraphicsRenderCache, RunsArePiecesInTheFontsThatSplittingByCoverageChooses) {
    CacheFixture f;
    const platform::TextFontRef mono = TextFontHandle::textFont(f.mono);
    const auto fallback = platform::FontFallbackList::fromFiles({fonts::sans});
    // Printable ASCII, and beside it what needs the whole split: a letter with a mark, an
    // ideograph the font lacks, a control character, a keycap.
    const std::u16string texts[] = {u"plain text, 123 #*~", u"cafe\u0301 au lait", u"wide \u4E00 one",
                                    u"bell \u0007 rang", u"key 1\uFE0F\u20E3 cap"};
    for (const std::u16string& text : texts) {
        CoreGraphicsRenderCache cache(fallback);
        const ShapedSegmentLineRef line = cache.line(f.segment(text, f.plain), f.mono);
        const std::vector<platform::ShapedRun> split = platform::shapeWithFallback(text, mono, fallback.get());
        ASSERT_EQ(line->runs.size(), split.size());
        for (size_t i = 0; i < split.size(); ++i) {
            const platform::ShapedRun& run = line->runs[i].shaped;
            EXPECT_TRUE(run.font->isSameFont(*split[i].font)) << i;
            EXPECT_EQ(run.isFallback, split[i].isFallback) << i;
            EXPECT_EQ(run.start, split[i].start) << i;
            EXPECT_EQ(run.length, split[i].length) << i;
        }
    }
}

TEST(CoreGraphicsRenderCache, RunsWithoutAFontUseTheNormalFont) {
    CacheFixture f;
    CoreGraphicsRenderCache cache;
    const ShapedSegmentLineRef line =
        cache.line(f.segment(u"ab", std::make_shared<const SnapshotTextAttributes>()), f.sans);
    ASSERT_EQ(line->runs.size(), 1u);
    EXPECT_EQ(line->runs[0].font, f.sans);
    EXPECT_EQ(line->runs[0].shaped.glyphs.size(), 2u);
    // Another normal font is another line.
    EXPECT_NE(cache.line(f.segment(u"ab", std::make_shared<const SnapshotTextAttributes>()), f.mono), line);
}

} // namespace
} // namespace pallux
