/*
 * Checks the cursor's vertex lists and its blink timer. The MetalCursor tests change a
 * CursorFixture, call build() and compare vertex counts, colours and edges, measured with Bounds
 * in pixels with y growing upward from the view's bottom. The blink tests use CursorBlinkFixture
 * instead: a wish is stored in the shared redraw state, apply() or resetAfterInput() acts on it,
 * and the fixture counts the redraws asked for.
 */
#include "engine/metal/MetalCursor.h"

#include <gtest/gtest.h>

#include <QTimer>

#include "engine/frame_qt/TextFontHandle.h"
#include "engine/metal/MetalTerminalRenderer.h"
#include "tests/support/QtEventLoop.h"

namespace pallux {
namespace {

const QString monoPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const QString emojiPath = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// Ten by twenty point cells in a view of 80 x 24 cells (800 x 480 points); the cursor on the
// screen's third row, fifth column.
struct CursorFixture {
    // Declaration order matters: each of these members is made from ones above it, and destruction
    // in reverse keeps gray alive for as long as custom, which holds a reference to it.
    ByteAtlasTextureFactory factory;
    std::unique_ptr<GlyphAtlas> gray = GlyphAtlas::make(factory, GlyphAtlasFormat::grayscale, 256, 1024);
    std::unique_ptr<GlyphAtlas> color = GlyphAtlas::make(factory, GlyphAtlasFormat::bgra, 256, 1024);
    MetalGlyphStore store{*gray, *color, [](GlyphAtlas&, int64_t) {}};
    MetalCustomGlyphCache custom{*gray, [](GlyphAtlas&, int64_t) {}};
    MetalCursorGlyphs sources{store, custom};
    FontReference font = TextFontHandle::make(platform::TextFont::fromFile(monoPath, 16));
    SnapshotRenderContext context{FrameViewState{}, SnapshotStyle{}, SnapshotNativeColors{}, 80};
    SnapshotCursor cursor;
    MetalCursorFrame frame;

    // Row 102 less yDisp 100 is screen row 2, and column 4 at 10 points a cell starts at x 40. The
    // cursor and text colours differ, so a test can tell which one a vertex took.
    CursorFixture() {
        context.fonts = FrameFontSet(font, font, font, font);
        context.cellDimension = {10, 20};
        context.viewBounds = {0, 0, 800, 480};
        cursor.absoluteRow = 102;
        cursor.visualCol = 4;
        cursor.renderData.character = U"A";
        cursor.renderData.code = 'A';
        cursor.renderData.cursorColor = {1, 0.5, 0, 1};
        cursor.renderData.textColor = {0, 0, 1, 1};
        cursor.renderData.normalFont = font;
        frame.cursor = &cursor;
        frame.style = CursorStyle::steadyBlock;
        frame.cols = 80;
        frame.cellWidth = 10;
        frame.cellHeight = 20;
        frame.yDisp = 100;
        frame.firstRow = 100;
        frame.lastRow = 123;
    }
    // Reads the fields afresh at each call, so a test may change them and build again; entries in
    // the geometry glyph cache stay between builds.
    CursorDrawData build() { return buildCursorDrawData(frame, context, sources); }
};

// The bounds of a vertex list.
struct Bounds {
    // These start inside out, so the first vertex replaces them and an empty list keeps bounds
    // that match no real shape.
    float x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    // Measures n vertices from first on, stopping early at the list's end. A quad takes six
    // vertices, so (18, 6) picks the fourth quad.
    template <typename Vertex> static Bounds of(const std::vector<Vertex>& vertices, size_t first = 0, size_t n = SIZE_MAX) {
        Bounds b;
        for (size_t i = first; i < vertices.size() && i < first + n; ++i) {
            b.x0 = std::min(b.x0, vertices[i].position.x);
            b.x1 = std::max(b.x1, vertices[i].position.x);
            b.y0 = std::min(b.y0, vertices[i].position.y);
            b.y1 = std::max(b.y1, vertices[i].position.y);
        }
        return b;
    }
    bool operator==(const Bounds&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Bounds& b) {
    return out << "(" << b.x0 << ", " << b.y0 << ")-(" << b.x1 << ", " << b.y1 << ")";
}

TEST(MetalCursor, FocusedBlockCoversTheCellAndRedrawsItsGlyphInTheTextColour) {
    CursorFixture f;
    const CursorDrawData data = f.build();
    ASSERT_EQ(data.colorVertices.size(), 6u);
    ASSERT_EQ(data.glyphVerticesGray.size(), 6u);
    EXPECT_TRUE(data.glyphVerticesColor.empty());
    // Screen row 2 of 24: its bottom edge is 480 - 60 points above the view's bottom.
    EXPECT_EQ(Bounds::of(data.colorVertices), (Bounds{40, 420, 50, 440}));
    // The corner order of both triangles.
    EXPECT_EQ(data.colorVertices[2].position, (MetalFloat2{40, 440}));
    EXPECT_EQ(data.colorVertices[4].position, (MetalFloat2{50, 440}));
    EXPECT_EQ(data.colorVertices[0].color, (MetalFloat4{1, 0.5, 0, 1}));
    for (const GlyphVertex& v : data.glyphVerticesGray) {
        EXPECT_EQ(v.color, (MetalFloat4{0, 0, 1, 1}));
        EXPECT_GE(v.position.x, 40);
        EXPECT_LE(v.position.x, 50);
        EXPECT_GE(v.position.y, 420);
        EXPECT_LE(v.position.y, 440);
    }
    // A capital stands on the baseline, above the cell's bottom edge.
    EXPECT_GT(Bounds::of(data.glyphVerticesGray).y0, 420);

    // At scale 2 everything doubles.
    f.frame.scale = 2;
    EXPECT_EQ(Bounds::of(f.build().colorVertices), (Bounds{80, 840, 100, 880}));
}

TEST(MetalCursor, ShapesByStyleAndFocus) {
    // One style at one scale and focus state, with what it must give. colorVertices is 6 for a
    // single quad, 24 for the four sides of a hollow box and 0 for nothing; first bounds the first
    // quad, all the whole list.
    struct Case {
        CursorStyle style;
        double scale;
        bool focused;
        bool blinkOn;
        size_t colorVertices;
        Bounds first;
        Bounds all;
    };
    const Bounds cell1{40, 420, 50, 440};
    // The same cell at scale 0.4: x 40 to 50 becomes 16 to 20, y 420 to 440 becomes 168 to 176.
    // Underline and bar are 2 pixels thick at scale 1; the 0.8 pixels due here are expected as one
    // full pixel.
    const Bounds cell04{16, 168, 20, 176};
    const Case cases[] = {
        {CursorStyle::steadyUnderline, 1, true, true, 6, {40, 420, 50, 422}, {40, 420, 50, 422}},
        {CursorStyle::blinkUnderline, 0.4, true, true, 6, {16, 168, 20, 169}, {16, 168, 20, 169}},
        {CursorStyle::steadyBar, 1, true, true, 6, {40, 420, 42, 440}, {40, 420, 42, 440}},
        {CursorStyle::blinkBar, 0.4, true, true, 6, {16, 168, 17, 176}, {16, 168, 17, 176}},
        // A focused blinking cursor in its off phase draws nothing.
        {CursorStyle::blinkBar, 1, true, false, 0, {}, {}},
        {CursorStyle::blinkBlock, 1, true, false, 0, {}, {}},
        // Unfocused it never blinks: a hollow box, bottom edge first, 1.5 pixels at scale 1.
        {CursorStyle::blinkBar, 1, false, false, 24, {40, 420, 50, 421.5}, cell1},
        {CursorStyle::steadyBlock, 0.4, false, true, 24, {16, 168, 20, 169}, cell04},
    };
    for (const Case& c : cases) {
        CursorFixture f;
        f.frame.style = c.style;
        f.frame.scale = c.scale;
        f.frame.blinkOn = c.blinkOn;
        f.context.cursorHasFocus = c.focused;
        const CursorDrawData data = f.build();
        SCOPED_TRACE(::testing::Message() << int(c.style) << " scale " << c.scale << " focused " << c.focused);
        ASSERT_EQ(data.colorVertices.size(), c.colorVertices);
        // Only a solid block covers the text and needs the glyph redrawn over it; no case here
        // yields one.
        EXPECT_TRUE(data.glyphVerticesGray.empty());
        EXPECT_TRUE(data.glyphVerticesColor.empty());
        if (c.colorVertices) {
            EXPECT_EQ(Bounds::of(data.colorVertices, 0, 6), c.first);
            EXPECT_EQ(Bounds::of(data.colorVertices), c.all);
        }
    }
    // The hollow box's sides leave its inside open.
    CursorFixture f;
    f.context.cursorHasFocus = false;
    f.frame.scale = 2;
    const CursorDrawData box = f.build();
    // The last quad is the right side. At scale 2 the line is 3 pixels wide, so it spans x 97 to
    // 100, and y 843 to 877 leaves the corners to the bottom and top sides.
    EXPECT_EQ(Bounds::of(box.colorVertices, 18, 6), (Bounds{97, 843, 100, 877}));
}

TEST(MetalCursor, NothingOutsideTheFrameOrForAHiddenCursor) {
    const auto emptyWith = [](auto change) {
        CursorFixture f;
        change(f);
        return f.build().empty();
    };
    EXPECT_TRUE(emptyWith([](CursorFixture& f) { f.cursor.visualCol = 80; }));
    EXPECT_TRUE(emptyWith([](CursorFixture& f) { f.cursor.visualCol = -1; }));
    // Rows 100 to 123 are visible, both ends included, so 124 and 99 are the nearest rows outside.
    EXPECT_TRUE(emptyWith([](CursorFixture& f) { f.cursor.absoluteRow = 124; }));
    EXPECT_TRUE(emptyWith([](CursorFixture& f) { f.cursor.absoluteRow = 99; }));
    EXPECT_TRUE(emptyWith([](CursorFixture& f) { f.cursor.hidden = true; }));
    EXPECT_TRUE(emptyWith([](CursorFixture& f) { f.frame.cursor = nullptr; }));
    EXPECT_FALSE(emptyWith([](CursorFixture& f) { f.cursor.visualCol = 79; }));
}

TEST(MetalCursor, HiddenAndBlinkingCellsKeepOnlyTheBlock) {
    struct Case {
        CharacterStyle style;
        bool textBlinkVisible;
        size_t glyphVertices;
    };
    // Invisible text loses its glyph even while blinking text is shown; blinking text loses it
    // only in its off phase. That phase is textBlinkVisible, separate from the cursor's own
    // blinkOn, so the block stays in all three cases.
    for (const Case& c : {Case{CharacterStyle::invisible, true, 0}, Case{CharacterStyle::blink, false, 0},
                          Case{CharacterStyle::blink, true, 6}}) {
        CursorFixture f;
        f.cursor.renderData.cellAttribute.style = c.style;
        f.frame.textBlinkVisible = c.textBlinkVisible;
        const CursorDrawData data = f.build();
        EXPECT_EQ(data.colorVertices.size(), 6u);
        EXPECT_EQ(data.glyphVerticesGray.size(), c.glyphVertices) << int(c.style) << " " << c.textBlinkVisible;
    }
}

TEST(MetalCursor, PowerlineShapesComeFromGeometryOtherGlyphsFromTheFont) {
    CursorFixture f;
    f.frame.scale = 2;
    f.cursor.renderData.character = U"\uE0B0";
    f.cursor.renderData.code = 0xE0B0;
    const CursorDrawData shape = f.build();
    ASSERT_EQ(shape.glyphVerticesGray.size(), 6u);
    EXPECT_EQ(f.custom.count(), 1u);
    // The geometry bitmap is exactly the cell.
    EXPECT_EQ(Bounds::of(shape.glyphVerticesGray), (Bounds{80, 840, 100, 880}));
    EXPECT_EQ(shape.glyphVerticesGray[0].color, (MetalFloat4{0, 0, 1, 1}));

    // Box drawing under the cursor is the font's glyph.
    f.cursor.renderData.character = U"\u2500";
    f.cursor.renderData.code = 0x2500;
    EXPECT_EQ(f.build().glyphVerticesGray.size(), 6u);
    // U+2500 could be drawn from geometry too, since isCustomGlyph accepts it; a second cache
    // entry would mean the cursor had taken that path.
    EXPECT_EQ(f.custom.count(), 1u);

    // With geometry glyphs off, the Powerline character is typeset like any other.
    f.cursor.renderData.character = U"\uE0B0";
    f.cursor.renderData.code = 0xE0B0;
    f.cursor.renderData.customBlockGlyphs = false;
    f.build();
    EXPECT_EQ(f.custom.count(), 1u);
}

TEST(MetalCursor, WideColourGlyphsAreWhiteAndClippedToTheirCells) {
    CursorFixture f;
    const auto emoji = TextFontHandle::make(platform::TextFont::fromFile(emojiPath, 16));
    ASSERT_TRUE(emoji);
    f.cursor.columnWidth = 2;
    f.cursor.renderData.width = 2;
    f.cursor.renderData.character = U"\U0001F600";
    f.cursor.renderData.code = 0x1F600;
    f.cursor.renderData.attributes.font = emoji;
    const CursorDrawData data = f.build();
    EXPECT_EQ(Bounds::of(data.colorVertices), (Bounds{40, 420, 60, 440}));
    ASSERT_EQ(data.glyphVerticesColor.size(), 6u);
    EXPECT_TRUE(data.glyphVerticesGray.empty());
    // The fixture's blue text colour must not reach a colour glyph.
    EXPECT_EQ(data.glyphVerticesColor[0].color, (MetalFloat4{1, 1, 1, 1}));
    const Bounds glyph = Bounds::of(data.glyphVerticesColor);
    EXPECT_GE(glyph.x0, 40);
    EXPECT_LE(glyph.x1, 60);
    EXPECT_GE(glyph.y0, 420);
    EXPECT_LE(glyph.y1, 440);
}

TEST(MetalCursor, DoubledRowsShowTheirHalfOfAGlyphTwiceTheSize) {
    // The caret's cell on a doubled row is two cells wide; the glyph is drawn at the row's size,
    // so each half row keeps a different part of it.
    CursorFixture f;
    f.cursor.renderData.character = U"\u2588"; // full block: its font glyph fills the line height
    f.cursor.renderData.code = 0x2588;
    // Column 4 of double-width cells starts at 4 x 20 = 80 and ends at 100, while the height stays
    // one screen row, 420 to 440.
    f.cursor.renderMode = BufferLine::RenderLineMode::doubledTop;
    const CursorDrawData top = f.build();
    f.cursor.renderMode = BufferLine::RenderLineMode::doubledDown;
    const CursorDrawData down = f.build();
    ASSERT_EQ(top.glyphVerticesGray.size(), 6u);
    ASSERT_EQ(down.glyphVerticesGray.size(), 6u);
    EXPECT_EQ(Bounds::of(top.colorVertices), (Bounds{80, 420, 100, 440}));
    // Same cell on screen, different texture rows.
    const auto v = [](const CursorDrawData& d) {
        float lo = 1e9, hi = -1e9;
        for (const GlyphVertex& g : d.glyphVerticesGray) {
            lo = std::min(lo, g.texCoord.y);
            hi = std::max(hi, g.texCoord.y);
        }
        return std::pair(lo, hi);
    };
    // Texture y grows toward the top of the glyph, so the upper half must start at or above the
    // point where the lower half ends. The tolerance allows for float rounding.
    EXPECT_GE(v(top).first, v(down).second - 1e-6);
}

// Plays the renderer's part around a blink controller: want() records whether blinking is wanted,
// on() reads the current phase, and redraws counts the callback's runs.
struct CursorBlinkFixture {
    std::shared_ptr<MetalRedrawState> redraw = std::make_shared<MetalRedrawState>();
    int redraws = 0;
    CursorBlinkFixture() {
        redraw->state.withLock([this](MetalRedrawState::State& s) { s.callback = [this] { ++redraws; }; });
    }
    // Only records the wish; the timer starts or stops when apply() is then called with the same
    // value.
    void want(bool blink) {
        redraw->state.withLock([&](MetalRedrawState::State& s) { s.cursorBlinkWanted = blink; });
    }
    bool on() {
        return redraw->state.withLock([](MetalRedrawState::State& s) { return s.cursorBlinkOn; });
    }
};

TEST(MetalCursorBlink, ApplyStartsOneTimerAndIgnoresStaleWishes) {
    CursorBlinkFixture f;
    MetalCursorBlinkController controller(f.redraw, 0.7);
    controller.apply(true); // stale: the wish is still false
    EXPECT_FALSE(controller.isBlinking());
    f.want(true);
    controller.apply(true);
    QTimer* first = controller.timer();
    ASSERT_TRUE(first);
    // The controller takes its period in seconds and the timer in milliseconds, so 0.7 becomes
    // 700.
    EXPECT_EQ(first->interval(), 700);
    controller.apply(true);
    EXPECT_EQ(controller.timer(), first);
    controller.apply(false); // stale again
    EXPECT_TRUE(controller.isBlinking());
    f.want(false);
    controller.apply(false);
    EXPECT_FALSE(controller.isBlinking());
    // Stopping must leave the cursor in its visible phase, or it could stay hidden with no timer
    // to bring it back.
    EXPECT_TRUE(f.on());
    EXPECT_EQ(f.redraws, 0);
}

TEST(MetalCursorBlink, TypingShowsTheCursorAndRestartsThePeriod) {
    CursorBlinkFixture f;
    MetalCursorBlinkController controller(f.redraw, 0.7);
    controller.resetAfterInput();
    EXPECT_EQ(f.redraws, 0);
    EXPECT_FALSE(controller.isBlinking());

    f.want(true);
    controller.apply(true);
    // QPointer turns null when the timer is destroyed, so the last check can tell a replaced timer
    // from a restarted one.
    QPointer<QTimer> first = controller.timer();
    f.redraw->state.withLock([](MetalRedrawState::State& s) { s.cursorBlinkOn = false; });
    controller.resetAfterInput();
    EXPECT_TRUE(f.on());
    EXPECT_EQ(f.redraws, 1);
    ASSERT_TRUE(controller.isBlinking());
    EXPECT_TRUE(first.isNull());
}

TEST(MetalCursorBlink, TicksFlipThePhaseAndAnOrphanedTimerStopsItself) {
    CursorBlinkFixture f;
    auto controller = std::make_unique<MetalCursorBlinkController>(f.redraw, 0.001);
    f.want(true);
    controller->apply(true);
    ASSERT_TRUE(test_support::runUntil([&] { return f.redraws >= 1; }));
    // The phase starts on, and each tick flips it and asks for one redraw, so an even count means
    // on: off after one tick, on again after two.
    EXPECT_EQ(f.on(), f.redraws % 2 == 0);

    QPointer<QTimer> timer = controller->timer();
    controller.reset();
    EXPECT_TRUE(test_support::runUntil([&] { return timer.isNull(); }));
}

} // namespace
} // namespace pallux
