#include <gtest/gtest.h>

#include "engine/frame/TerminalSnapshot.h"
#include "engine/frame_qt/TextFontHandle.h"
#include "engine/metal/MetalProfile.h"
#include "engine/metal/MetalRowCache.h"
#include "engine/metal/MetalTerminalRenderer.h"
#include "platform/log/Profiling.h"
#include "tests/gl/MetalGlTestSupport.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

// A 10 x 3 terminal drawn by the renderer's own row-cache pass into a framebuffer of its size.
struct SnapshotFrame {
    test_support::TerminalFixture f{test_support::optionsOfSize(10, 3, 50)};
    std::shared_ptr<TerminalSnapshot> snapshot;
    FrameViewState state;
    SnapshotSelectionState selection;
    MetalRenderTarget target;
    MetalRowCachePass* pass;
    std::unique_ptr<MetalTerminalRenderer> renderer;

    explicit SnapshotFrame(double fontSize = 14, int64_t cellWidth = 9, int64_t cellHeight = 18,
                           const QString& fontPath = notoMonoPath)
        : target(cellWidth * 10, cellHeight * 3) {
        auto font = TextFontHandle::make(platform::TextFont::fromFile(fontPath, fontSize));
        state.fonts = FrameFontSet(font, font, font, font);
        state.cellDimension = {double(cellWidth), double(cellHeight)};
        state.viewBounds = {0, 0, double(cellWidth * 10), double(cellHeight * 3)};
        state.appearance.effectiveForegroundColor = {1, 1, 1, 0.5};
        state.appearance.effectiveBackgroundColor = {0, 0, 0, 1};
        auto owned = std::make_unique<MetalRowCachePass>(testFallbackFonts());
        pass = owned.get();
        renderer = std::make_unique<MetalTerminalRenderer>(target, std::move(owned));
    }
    QImage draw(const std::string& bytes = {}) {
        f.feed(bytes);
        snapshot = std::make_shared<TerminalSnapshot>();
        f.t().terminalLock().withLock([&] { snapshot->refresh(f.t(), state, selection, false); });
        renderer->setPreparedSnapshot(snapshot, *snapshot->renderContext());
        renderer->render(nullptr);
        EXPECT_TRUE(renderer->waitForFrameInFlight(FrameRenderer::Clock::now() + std::chrono::seconds(10)));
        return target.readPixels();
    }
    int64_t rowsRebuiltSinceReset() {
        MetalProfileCounters counters = renderer->profileCounters();
        return counter(counters, MetalProfileCounter::rowsRebuilt);
    }
};

TEST(MetalSnapshotFrames, PaletteBackgroundFillsExactlyItsCells) {
    SnapshotFrame frame;
    const QImage image = frame.draw("\x1b[41m  \x1b[0m");
    const FrameColor red = frame.snapshot->renderContext()->ansiColors[1];
    const auto expected = std::array<int, 4>{int(std::lround(red.red * 255)), int(std::lround(red.green * 255)),
                                             int(std::lround(red.blue * 255)), 255};
    // The two cells of the first row, every pixel, and nothing beside them.
    for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 18; ++x)
            ASSERT_EQ(pixelAt(image, x, y), expected) << x << "," << y;
        ASSERT_EQ(pixelAt(image, 18, y), (std::array<int, 4>{0, 0, 0, 255})) << y;
    }
    EXPECT_EQ(pixelAt(image, 0, 18), (std::array<int, 4>{0, 0, 0, 255}));
    EXPECT_EQ(frame.pass->preparer().shapedRows, 0);
}

TEST(MetalSnapshotFrames, HalfTransparentWhiteTextIsHalfGreyOverBlack) {
    // Large enough that the stems of "M" cover whole pixels: the brightest pixel is full coverage.
    SnapshotFrame frame(40, 24, 48);
    const QImage image = frame.draw("MMMM");
    int brightest = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 96; ++x) {
            const auto p = pixelAt(image, x, y);
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[1], p[2]);
            brightest = std::max(brightest, p[0]);
        }
    EXPECT_NEAR(brightest, 128, 2);
}

// With statistics on, the renderer counts the rows each frame prepared: only rows whose line
// changed, or every row when something frame-wide changed; a change of buffering mode only places
// the cached rows again, and draws the same pixels.
TEST(MetalSnapshotFrames, RowCacheRebuildsOnlyWhatChanged) {
    ASSERT_TRUE(platform::ProfilingStats::enabled()) << "PALLUX_PROFILE_STATS=1 is set by the test main";
    SnapshotFrame frame;
    frame.draw("one\r\ntwo\r\nthree");
    struct Step {
        const char* name;
        std::function<void(SnapshotFrame&)> change;
        std::string bytes;
        int64_t rebuilt;
    };
    const Step steps[] = {
        {"unchanged frame", [](SnapshotFrame&) {}, "", 0},
        {"one-line scroll", [](SnapshotFrame&) {}, "\r\nfour", 1},
        {"text blink phase", [](SnapshotFrame& f) { f.state.textBlinkVisible = false; }, "", 3},
        {"rows gathered per frame",
         [](SnapshotFrame& f) { f.state.metalBufferingMode = MetalBufferingMode::perFrameAggregated; }, "", 0},
        {"rows keeping their buffers",
         [](SnapshotFrame& f) { f.state.metalBufferingMode = MetalBufferingMode::perRowPersistent; }, "", 0},
        {"one changed line", [](SnapshotFrame&) {}, "!", 1},
        {"a selection in the first row",
         [](SnapshotFrame& f) {
             f.selection.active = true;
             f.selection.start = {0, f.snapshot->yDisp()};
             f.selection.end = {2, f.snapshot->yDisp()};
         },
         "", 1},
    };
    QImage previous = frame.target.readPixels();
    for (const Step& step : steps) {
        step.change(frame);
        frame.renderer->resetRenderCounter();
        const QImage image = frame.draw(step.bytes);
        EXPECT_EQ(frame.rowsRebuiltSinceReset(), step.rebuilt) << step.name;
        EXPECT_EQ(frame.pass->cachedRowCount(), 3u) << step.name;
        if (step.bytes.empty() && !frame.selection.active)
            EXPECT_EQ(image, previous) << step.name;
        previous = image;
    }
}

// A row of wide and colour characters through the shaped path: the CJK character in its two
// cells from the fallback font, the emoji in colour from the colour atlas, in the two cells after.
TEST(MetalSnapshotFrames, WideAndColourGlyphsComeThroughTheShapedPath) {
    SnapshotFrame frame(14, 9, 18, dejaVuMonoPath);
    frame.renderer->capturesRenderedTexture = true;
    const QImage image = frame.draw("a\xe4\xb8\xad\xf0\x9f\x98\x80");
    // DejaVu Sans Mono shapes even ASCII: no row takes the plain path.
    EXPECT_EQ(frame.pass->preparer().plainRows, 0);
    EXPECT_EQ(frame.pass->preparer().shapedRows, 3);
    ASSERT_TRUE(frame.renderer->lastRenderedTexture);
    EXPECT_EQ(*frame.renderer->lastRenderedTexture, image);

    const CellInk cjk = cellInk(image, 1, 0, 9, 18, 2);
    EXPECT_GT(cjk.pixels, 20);
    EXPECT_FALSE(cjk.colored);
    const CellInk emoji = cellInk(image, 3, 0, 9, 18, 2);
    EXPECT_GT(emoji.pixels, 20);
    EXPECT_TRUE(emoji.colored);
    // Nothing spills into the cells after them or the rows below.
    EXPECT_EQ(cellInk(image, 5, 0, 9, 18, 5).pixels, 0);
    EXPECT_EQ(cellInk(image, 0, 1, 9, 18, 10).pixels, 0);
    EXPECT_GT(frame.renderer->colorAtlas().size(), 0);
}

} // namespace
} // namespace pallux
