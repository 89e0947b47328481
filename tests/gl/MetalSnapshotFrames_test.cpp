#include <gtest/gtest.h>

#include "engine/frame/GlyphSlotFit.h"
#include "engine/frame/TerminalSnapshot.h"
#include "engine/frame_qt/TextFontHandle.h"
#include "engine/metal/MetalRowPlacement.h"
#include "engine/metal/MetalRowPreparation.h"
#include "engine/metal/MetalTerminalRenderer.h"
#include "tests/gl/MetalGlTestSupport.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

// Prepares every row with the plain path and places it, gathered into one list set: real
// snapshots through the renderer's own preparation, placement and pipelines.
class PlainRowsPass final : public MetalBuildPass {
public:
    MetalPlainRowPreparer preparer;
    SnapshotTextBuilder builder;
    int rowsWithoutPlainForm = 0;

    DrawData buildDrawDataPass(MetalTerminalRenderer& renderer, const TerminalSnapshot& snapshot,
                               const SnapshotRenderContext& context) override {
        DrawData data;
        data.frame.emplace();
        const FontReference& normal = context.fonts.normal();
        const double yOffset = cellBaselineOffset(normal->ascent(), normal->descent(), normal->leading(),
                                                  context.cellDimension.height);
        for (size_t i = 0; i < snapshot.rows().size(); ++i) {
            const auto prepared = preparer.prepare(*snapshot.rows()[i], snapshot.yDisp() + int64_t(i), context, builder,
                                                   renderer.glyphStore(), renderer.colorCache(), context.renderingScale);
            if (!prepared) {
                ++rowsWithoutPlainForm;
                continue;
            }
            RowPlacementGeometry g;
            g.viewHeight = context.viewBounds.height;
            g.cellWidth = context.cellDimension.width;
            g.cellHeight = context.cellDimension.height;
            g.yOffset = yOffset;
            g.viewWidthPx = context.viewBounds.width * context.renderingScale;
            g.scale = context.renderingScale;
            g.screenRow = int64_t(i);
            g.translucentCellBackgroundAlpha = context.translucentCellBackgroundAlpha;
            RowDrawData row = placeRow(*prepared, g);
            auto& frame = *data.frame;
            frame.backgroundCells.insert(frame.backgroundCells.end(), row.backgroundCells.begin(), row.backgroundCells.end());
            frame.glyphCellsGray.insert(frame.glyphCellsGray.end(), row.glyphCellsGray.begin(), row.glyphCellsGray.end());
            frame.glyphCellsColor.insert(frame.glyphCellsColor.end(), row.glyphCellsColor.begin(), row.glyphCellsColor.end());
            frame.decorationCells.insert(frame.decorationCells.end(), row.decorationCells.begin(), row.decorationCells.end());
        }
        return data;
    }
};

// A 10 x 3 terminal in Noto Mono, drawn into a framebuffer of its size.
struct SnapshotFrame {
    testing::TerminalFixture f{testing::optionsOfSize(10, 3)};
    std::shared_ptr<TerminalSnapshot> snapshot;
    FrameViewState state;
    SnapshotSelectionState selection;
    MetalRenderTarget target;
    PlainRowsPass* pass;
    std::unique_ptr<MetalTerminalRenderer> renderer;

    explicit SnapshotFrame(double fontSize = 14, int64_t cellWidth = 9, int64_t cellHeight = 18)
        : target(cellWidth * 10, cellHeight * 3) {
        auto font = TextFontHandle::make(
            platform::TextFont::fromFile("/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf", fontSize));
        state.fonts = FrameFontSet(font, font, font, font);
        state.cellDimension = {double(cellWidth), double(cellHeight)};
        state.viewBounds = {0, 0, double(cellWidth * 10), double(cellHeight * 3)};
        state.appearance.effectiveForegroundColor = {1, 1, 1, 0.5};
        state.appearance.effectiveBackgroundColor = {0, 0, 0, 1};
        auto owned = std::make_unique<PlainRowsPass>();
        pass = owned.get();
        renderer = std::make_unique<MetalTerminalRenderer>(target, std::move(owned));
    }
    QImage draw(const std::string& bytes) {
        f.feed(bytes);
        snapshot = std::make_shared<TerminalSnapshot>();
        f.t().terminalLock().withLock([&] { snapshot->refresh(f.t(), state, selection, false); });
        renderer->setPreparedSnapshot(snapshot, *snapshot->renderContext());
        renderer->render(nullptr);
        EXPECT_TRUE(renderer->waitForFrameInFlight(FrameRenderer::Clock::now() + std::chrono::seconds(10)));
        return target.readPixels();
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
    EXPECT_EQ(frame.pass->rowsWithoutPlainForm, 0);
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

} // namespace
} // namespace pallux
