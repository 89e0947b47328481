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
    testing::TerminalFixture f{testing::optionsOfSize(12, 2)};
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

    explicit PrepareFixture(const QString& path) {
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
};

TEST(MetalRowPreparation, AsciiInAPlainFontTakesThePlainPath) {
    struct Case {
        const char* name;
        QString font;
        std::string bytes;
        bool plain;
    };
    for (const Case& c : {Case{"ascii, Noto Mono", notoMono, "ls -la", true},
                          Case{"ascii, DejaVu Sans Mono", dejaVuMono, "ls -la", false},
                          Case{"one CJK character", notoMono, "a\xe4\xb8\xad", false},
                          Case{"an emoji", notoMono, "a\xf0\x9f\x98\x80", false},
                          Case{"a combining mark", notoMono, "e\xcc\x81", false}}) {
        PrepareFixture p(c.font);
        EXPECT_EQ(p.prepare(c.bytes).has_value(), c.plain) << c.name;
    }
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
