#include "engine/metal/MetalRowPreparation.h"

#include <gtest/gtest.h>

#include "engine/frame_qt/TextFontHandle.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

const QString notoMono = "/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf";
const QString dejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// One terminal row prepared with the context's fonts from one file.
struct PrepareFixture {
    test_support::TerminalFixture f{test_support::optionsOfSize(12, 2)};
    TerminalSnapshot snapshot;
    FrameViewState state;
    SnapshotSelectionState selection;
    SnapshotTextBuilder builder;
    ByteAtlasTextureFactory factory;
    std::unique_ptr<GlyphAtlas> gray = GlyphAtlas::make(factory, GlyphAtlasFormat::grayscale, 256, 1024);
    std::unique_ptr<GlyphAtlas> color = GlyphAtlas::make(factory, GlyphAtlasFormat::bgra, 256, 1024);
    MetalGlyphStore glyphs{*gray, *color, [](GlyphAtlas&, int64_t) {}};
    MetalColorSIMDCache colors;
    MetalPlainRowPreparer preparer;
    ShaperCache shaper;
    std::shared_ptr<const platform::FontFallbackList> fallback;
    MetalRowServices services{glyphs, colors, shaper, nullptr, nullptr, nullptr};
    MetalRowPreparer rows;

    explicit PrepareFixture(const QString& path,
                            std::vector<QString> fallbackFiles = {
                                "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
                                "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"})
        : fallback(platform::FontFallbackList::fromFiles(fallbackFiles)) {
        services.fallback = fallback.get();
        auto font = TextFontHandle::make(platform::TextFont::fromFile(path, 14));
        state.fonts = FrameFontSet(font, font, font, font);
        state.cellDimension = {9, 18};
        state.appearance.effectiveForegroundColor = {1, 1, 1, 0.5};
        state.appearance.effectiveBackgroundColor = {0, 0, 0, 1};
    }
    std::optional<PreparedRow> prepare(const std::string& bytes) {
        f.feed(bytes);
        f.t().terminalLock().withLock([&] { snapshot.refresh(f.t(), state, selection, false); });
        return preparer.prepare(*snapshot.rows()[0], snapshot.yDisp(), *snapshot.renderContext(), builder, glyphs,
                                colors, 1);
    }
    // Either path, as the build pass prepares a row.
    PreparedRow prepareRow(const std::string& bytes) {
        f.feed(bytes);
        f.t().terminalLock().withLock([&] { snapshot.refresh(f.t(), state, selection, false); });
        return rows.prepareRow(*snapshot.rows()[0], snapshot.yDisp(), *snapshot.renderContext(), 9, 18, 4, 1, services);
    }
};

TEST(MetalRowPreparation, AsciiInAPlainFontTakesThePlainPath) {
    struct Case {
        const char* name;
        QString font;
        std::string bytes;
        bool plain;
        size_t minGlyphs;
        size_t maxGlyphs;
    };
    // Spaces draw nothing; a mark may be drawn into its base's glyph.
    for (const Case& c : {Case{"ascii, Noto Mono", notoMono, "ls -la", true, 5, 5},
                          Case{"ascii, DejaVu Sans Mono", dejaVuMono, "ls -la", false, 5, 5},
                          Case{"one CJK character", notoMono, "a\xe4\xb8\xad", false, 2, 2},
                          Case{"an emoji", notoMono, "a\xf0\x9f\x98\x80", false, 2, 2},
                          Case{"a combining mark", notoMono, "e\xcc\x81", false, 1, 2}}) {
        PrepareFixture p(c.font);
        const PreparedRow row = p.prepareRow(c.bytes);
        EXPECT_EQ(p.rows.plainRows, c.plain ? 1 : 0) << c.name;
        EXPECT_EQ(p.rows.shapedRows, c.plain ? 0 : 1) << c.name;
        EXPECT_GE(row.glyphs.size(), c.minGlyphs) << c.name;
        EXPECT_LE(row.glyphs.size(), c.maxGlyphs) << c.name;
    }
}

// The shaped path: a wide character in its two-cell slot from a fallback font, an emoji from the
// colour atlas drawn white (its own colours), the others in the premultiplied foreground.
TEST(MetalRowPreparation, ShapedRowsFitWideAndColourGlyphsInTheirCells) {
    PrepareFixture p(dejaVuMono);
    const PreparedRow row = p.prepareRow("a\xe4\xb8\xad\xf0\x9f\x98\x80\x1b[4m\xe4\xb8\xad\x1b[0m");
    ASSERT_EQ(row.glyphs.size(), 4u);
    const PreparedGlyph& a = row.glyphs[0];
    const PreparedGlyph& cjk = row.glyphs[1];
    const PreparedGlyph& emoji = row.glyphs[2];
    EXPECT_GE(a.x0, 0);
    EXPECT_LE(a.x1, 9);
    EXPECT_GE(cjk.x0, 9 - 0.5);
    EXPECT_LE(cjk.x1, 27 + 0.5);
    EXPECT_FALSE(cjk.usesColorAtlas);
    EXPECT_EQ(cjk.color, (MetalFloat4{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_TRUE(emoji.usesColorAtlas);
    EXPECT_EQ(emoji.color, (MetalFloat4{1, 1, 1, 1}));
    // Fitted into cells 3 and 4: shrunk to the cell height, centred in the slot.
    EXPECT_GE(emoji.x0, 27 - 0.5);
    EXPECT_LE(emoji.x1, 45 + 0.5);
    EXPECT_LE(emoji.height, 18 + 0.5);
    // The underlined wide character: one span, two cells wide.
    ASSERT_EQ(row.decorations.size(), 1u);
    ASSERT_EQ(row.decorations[0].spans.size(), 1u);
    EXPECT_EQ(row.decorations[0].spans[0].x0, 45);
    EXPECT_EQ(row.decorations[0].spans[0].x1, 63);
    EXPECT_GT(p.color->texture().readAll().size(), 0u);
}

// A stand-in glyph wider than its one-column cell shrinks to the cell when it is alone there; with
// a mark in the same cell it keeps its size.
TEST(MetalRowPreparation, FallbackGlyphsAloneInTheirCellShrinkToIt) {
    const std::vector<QString> dejaVuSans = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
    PrepareFixture alone(notoMono, dejaVuSans);
    PrepareFixture marked(notoMono, dejaVuSans);
    // U+2192, which Noto Mono lacks, and the same with U+0301, which it has.
    const PreparedRow a = alone.prepareRow("\xe2\x86\x92");
    const PreparedRow m = marked.prepareRow("\xe2\x86\x92\xcc\x81");
    ASSERT_EQ(a.glyphs.size(), 1u);
    ASSERT_EQ(m.glyphs.size(), 2u);
    const double shrunk = a.glyphs[0].x1 - a.glyphs[0].x0;
    const double full = m.glyphs[0].x1 - m.glyphs[0].x0;
    EXPECT_LE(shrunk, 9.5) << a.glyphs[0].x0;
    EXPECT_GT(full, shrunk + 1) << m.glyphs[0].x0;
    EXPECT_LT(a.glyphs[0].height, m.glyphs[0].height);
}

// A base with a mark drawn as glyphs of their own: the base starts at its cell, the mark keeps its
// shaped place over it.
TEST(MetalRowPreparation, MarksKeepTheirShapedOffsetFromTheirBase) {
    PrepareFixture p(dejaVuMono);
    const PreparedRow row = p.prepareRow("q\xcc\x83x");
    ASSERT_EQ(row.glyphs.size(), 3u);
    EXPECT_GE(row.glyphs[0].x0, 0);
    EXPECT_LT(row.glyphs[1].x0, 9);
    EXPECT_GT(row.glyphs[1].x1, row.glyphs[0].x0);
    EXPECT_GE(row.glyphs[2].x0, 9 - 0.5);
    // The mark sits above the base.
    EXPECT_GT(row.glyphs[1].bearingY, row.glyphs[0].bearingY + row.glyphs[0].height / 2);
}

TEST(MetalRowPreparation, PlainRowsPlaceGlyphsBackgroundsAndDecorations) {
    PrepareFixture p(notoMono);
    const auto row = p.prepare("A \x1b[41mB\x1b[0m\x1b[4:3mc\x1b[0m\x1b[9md\x1b[0m");
    ASSERT_TRUE(row);
    // A, B, c, d: the space draws nothing.
    ASSERT_EQ(row->glyphs.size(), 4u);
    // Each glyph starts at its column plus its bitmap's bearing.
    EXPECT_GE(row->glyphs[0].x0, -1);
    EXPECT_LT(row->glyphs[0].x0, 9);
    EXPECT_GE(row->glyphs[1].x0, 2 * 9 - 1);
    EXPECT_LT(row->glyphs[1].x0, 3 * 9);
    // Half-transparent white text, premultiplied for the glyph pipeline.
    EXPECT_EQ(row->glyphs[0].color, (MetalFloat4{0.5f, 0.5f, 0.5f, 0.5f}));
    ASSERT_EQ(row->backgrounds.size(), 1u);
    EXPECT_EQ(row->backgrounds[0].startColumn, 2);
    EXPECT_EQ(row->backgrounds[0].columnSpan, 1);
    ASSERT_EQ(row->decorations.size(), 2u);
    EXPECT_EQ(row->decorations[0].style, UnderlineStyle::curly);
    ASSERT_EQ(row->decorations[0].spans.size(), 1u);
    EXPECT_EQ(row->decorations[0].spans[0].x0, 27);
    EXPECT_EQ(row->decorations[1].style, UnderlineStyle::single);
    EXPECT_GT(row->decorations[1].position, 0);
    // Every glyph's texture rectangle lies in the grayscale atlas.
    for (const PreparedGlyph& glyph : row->glyphs) {
        EXPECT_FALSE(glyph.usesColorAtlas);
        EXPECT_GT(glyph.u1, glyph.u0);
        EXPECT_LE(glyph.u1, 1);
    }
}

TEST(MetalRowPreparation, LineStylesFromTheirBitSets) {
    struct Case {
        int64_t bits;
        std::optional<int64_t> engine;
        UnderlineStyle expected;
    };
    for (const Case& c : {Case{1, std::nullopt, UnderlineStyle::single}, Case{9, std::nullopt, UnderlineStyle::double_},
                          Case{0x101, std::nullopt, UnderlineStyle::dotted},
                          Case{0x201, std::nullopt, UnderlineStyle::dashed}, Case{0, std::nullopt, UnderlineStyle::none},
                          Case{9, 3, UnderlineStyle::curly}, Case{0x201, 3, UnderlineStyle::curly},
                          Case{1, 7, UnderlineStyle::single}}) {
        EXPECT_EQ(resolveUnderlineStyle(c.bits, c.engine), c.expected) << c.bits;
    }
    struct Strike {
        int64_t bits;
        UnderlineStyle style;
        bool isDouble;
    };
    for (const Strike& c : {Strike{9, UnderlineStyle::single, true}, Strike{0x100, UnderlineStyle::dotted, false},
                            Strike{0x200, UnderlineStyle::dashed, false}, Strike{1, UnderlineStyle::single, false}}) {
        const auto [style, isDouble] = strikethroughStyle(c.bits);
        EXPECT_EQ(style, c.style) << c.bits;
        EXPECT_EQ(isDouble, c.isDouble) << c.bits;
    }
}

} // namespace
} // namespace pallux
