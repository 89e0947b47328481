#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <cstdlib>

#include "engine/frame/TerminalSnapshot.h"
#include "engine/metal/MetalError.h"
#include "engine/metal/MetalSurfaceTargets.h"
#include "engine/metal/MetalTerminalRenderer.h"
#include "tests/gl/MetalGlTestSupport.h"

namespace pallux {
namespace {

// A pass that hands the renderer a fixed frame, or runs a step of its own first.
class FixedPass final : public MetalBuildPass {
public:
    std::function<DrawData(MetalTerminalRenderer&)> build;
    int passes = 0;
    int rowCacheDrops = 0;
    int glyphDrops = 0;
    DrawData buildDrawDataPass(MetalTerminalRenderer& renderer, const TerminalSnapshot&,
                               const SnapshotRenderContext&) override {
        ++passes;
        return build ? build(renderer) : DrawData{};
    }
    void dropRowCache() override { ++rowCacheDrops; }
    void dropGlyphEntries() override { ++glyphDrops; }
};

struct RendererFixture {
    MetalRenderTarget target;
    FixedPass* pass;
    std::shared_ptr<HeldFrameCompletion> held;
    std::unique_ptr<MetalTerminalRenderer> renderer;
    SnapshotRenderContext context;

    explicit RendererFixture(int64_t width = 8, int64_t height = 4, bool holdFrames = false)
        : target(width, height), context(FrameViewState{}, SnapshotStyle{}, SnapshotNativeColors{}, 0) {
        auto owned = std::make_unique<FixedPass>();
        pass = owned.get();
        if (holdFrames)
            held = std::make_shared<HeldFrameCompletion>();
        renderer = std::make_unique<MetalTerminalRenderer>(target, std::move(owned), held);
        context.effectiveBackgroundColor = {0, 0, 0, 1};
    }
    void prepare() { renderer->setPreparedSnapshot(std::make_shared<TerminalSnapshot>(), context); }
    QImage drawOnce() {
        prepare();
        renderer->render(nullptr);
        EXPECT_TRUE(renderer->waitForFrameInFlight(FrameRenderer::Clock::now() + std::chrono::seconds(10)));
        return target.readPixels();
    }
};

ColorCell cell(float x, float y, float w, float h, MetalFloat4 color) { return {{x, y}, {w, h}, color}; }

// Pixel space is bottom-left, y up: (0, 0) is the drawable's lower-left pixel, the viewport its
// upper-right corner.
TEST(MetalRenderer, CellPositionsMapToTheDrawableCorners) {
    RendererFixture f(8, 4);
    f.pass->build = [](MetalTerminalRenderer&) {
        DrawData data;
        data.frame.emplace();
        data.frame->backgroundCells = {cell(0, 0, 1, 1, {1, 0, 0, 1}), cell(7, 3, 1, 1, {0, 0, 1, 1}),
                                       cell(2, 1, 3, 2, {0, 1, 0, 1})};
        return data;
    };
    const QImage image = f.drawOnce();
    ASSERT_EQ(image.size(), QSize(8, 4));
    EXPECT_EQ(pixelAt(image, 0, 3), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(image, 7, 0), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixelAt(image, 1, 3), (std::array<int, 4>{0, 0, 0, 255}));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool green = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(pixelAt(image, x, y)[1], green ? 255 : 0) << x << "," << y;
        }
}

// The clear colour is the background premultiplied; with a translucent background the cell
// backgrounds replace the pixels, alpha included, instead of blending over them.
TEST(MetalRenderer, ClearIsPremultipliedAndTranslucentBackgroundsReplace) {
    RendererFixture f(4, 2);
    f.context.effectiveBackgroundColor = {1, 0, 0, 0.5};
    f.pass->build = [](MetalTerminalRenderer&) {
        DrawData data;
        data.frame.emplace();
        data.frame->backgroundCells = {cell(0, 0, 1, 2, {0, 0, 0.5f, 0.5f})};
        return data;
    };
    QImage image = f.drawOnce();
    const auto clear = pixelAt(image, 3, 0);
    EXPECT_NEAR(clear[0], 128, 1);
    EXPECT_EQ(clear[1], 0);
    EXPECT_NEAR(clear[3], 128, 1);
    // Blended straight over the clear colour: 0.5 x (0, 0, 0.5) + 0.5 x (0.5, 0, 0).
    auto blended = pixelAt(image, 0, 0);
    EXPECT_NEAR(blended[0], 64, 1);
    EXPECT_NEAR(blended[2], 64, 1);

    f.context.translucentCellBackgroundAlpha = 0.5;
    image = f.drawOnce();
    const auto replaced = pixelAt(image, 0, 0);
    EXPECT_EQ(replaced[0], 0);
    EXPECT_NEAR(replaced[2], 128, 1);
    EXPECT_NEAR(replaced[3], 128, 1);
}

// A glyph's colour reaches its record premultiplied: white at half opacity over black is half
// grey, and an opaque glyph covers fully. Glyph texels come from the grayscale atlas.
TEST(MetalRenderer, GlyphsBlendPremultipliedColourFromTheAtlas) {
    RendererFixture f(8, 4);
    f.pass->build = [](MetalTerminalRenderer& renderer) {
        GlyphAtlas& atlas = renderer.grayscaleAtlas();
        const int64_t before = atlas.size();
        const auto region = atlas.ensureRegion(2, 2);
        renderer.handleAtlasChange(atlas, before);
        std::vector<uint8_t> opaque(2 * 2 * 4, 255);
        atlas.write(*region, opaque, 2, 2);
        const float side = float(atlas.size());
        const MetalFloat2 origin{float(region->x) / side, float(region->y) / side};
        const MetalFloat2 extent{2 / side, 2 / side};
        DrawData data;
        data.frame.emplace();
        data.frame->glyphCellsGray = {
            TextCell{{0, 0}, {2, 2}, origin, extent, premultipliedColor({1, 1, 1, 0.5})},
            TextCell{{4, 0}, {2, 2}, origin, extent, premultipliedColor({0, 1, 0, 1})},
        };
        return data;
    };
    const QImage image = f.drawOnce();
    const auto half = pixelAt(image, 0, 3);
    EXPECT_NEAR(half[0], 128, 1);
    EXPECT_NEAR(half[1], 128, 1);
    EXPECT_NEAR(half[2], 128, 1);
    EXPECT_EQ(pixelAt(image, 4, 3), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(pixelAt(image, 3, 3), (std::array<int, 4>{0, 0, 0, 255}));
}

TEST(MetalRenderer, AFrameAskedForWhileOneIsInFlightIsReplayedOnce) {
    RendererFixture f(4, 4, true);
    std::atomic<int> redraws = 0;
    f.renderer->configureRedrawCallback([&] { ++redraws; });
    f.prepare();
    f.renderer->render(nullptr);
    EXPECT_EQ(f.held->heldCount(), 1u);
    EXPECT_FALSE(f.renderer->waitForFrameInFlight(FrameRenderer::Clock::now()));

    f.prepare();
    f.renderer->render(nullptr);
    f.renderer->render(nullptr);
    EXPECT_EQ(f.pass->passes, 1);
    EXPECT_EQ(f.held->heldCount(), 1u);
    EXPECT_EQ(f.renderer->completedRenderCount(), 1);
    EXPECT_EQ(redraws, 0);

    ASSERT_TRUE(f.held->completeOldest());
    EXPECT_EQ(redraws, 1);
    EXPECT_TRUE(f.renderer->waitForFrameInFlight(FrameRenderer::Clock::now()));
    // The prepared pair is still there for the replayed frame.
    EXPECT_TRUE(f.renderer->hasPreparedSnapshot());
    f.renderer->render(nullptr);
    EXPECT_EQ(f.pass->passes, 2);
    ASSERT_TRUE(f.held->completeOldest());
    EXPECT_EQ(redraws, 1);
}

TEST(MetalRenderer, NothingPreparedOrNoDrawableFreesTheFrame) {
    RendererFixture f(4, 4, true);
    std::atomic<int> redraws = 0;
    f.renderer->configureRedrawCallback([&] { ++redraws; });
    f.renderer->render(nullptr);
    EXPECT_TRUE(f.renderer->waitForFrameInFlight(FrameRenderer::Clock::now()));
    EXPECT_EQ(f.held->heldCount(), 0u);
    EXPECT_EQ(f.pass->passes, 0);

    // A zero-sized target has no drawable: nothing drawn, the frame free, a redraw pending.
    f.target.resize(0, 0);
    f.prepare();
    f.renderer->render(nullptr);
    EXPECT_TRUE(f.renderer->waitForFrameInFlight(FrameRenderer::Clock::now()));
    EXPECT_EQ(f.pass->passes, 0);
    EXPECT_TRUE(f.renderer->redrawState().state.withLock([](auto& s) { return s.pendingRedraw; }));

    // The next frame that completes asks for the redraw.
    f.target.resize(4, 4);
    f.prepare();
    f.renderer->render(nullptr);
    ASSERT_TRUE(f.held->completeOldest());
    EXPECT_EQ(redraws, 1);
}

// The real completion: a fence the completion thread waits for, then the frame-presented hook
// and the recycled buffers.
TEST(MetalRenderer, FencesCompleteFramesOnTheCompletionThread) {
    RendererFixture f(4, 4);
    std::atomic<int> presented = 0;
    MetalTerminalRenderer::framePresentedHook().replace([&] { ++presented; });
    f.pass->build = [](MetalTerminalRenderer&) {
        DrawData data;
        data.frame.emplace();
        data.frame->backgroundCells = {cell(0, 0, 4, 4, {1, 1, 1, 1})};
        return data;
    };
    for (int i = 0; i < 3; ++i) {
        f.prepare();
        f.renderer->render(nullptr);
        ASSERT_TRUE(f.renderer->waitForFrameInFlight(FrameRenderer::Clock::now() + std::chrono::seconds(10)));
    }
    MetalTerminalRenderer::framePresentedHook().replace(nullptr);
    EXPECT_EQ(presented, 3);
    EXPECT_EQ(f.renderer->completedRenderCount(), 3);
    // Each frame's single buffer went back before the next frame took it again.
    EXPECT_EQ(f.renderer->bufferPool().recycler().pendingBatchCount(), 0u);
    EXPECT_EQ(f.renderer->bufferPool().recycler().availableCount(4096), 1u);
    EXPECT_EQ(pixelAt(f.target.readPixels(), 2, 2), (std::array<int, 4>{255, 255, 255, 255}));
}

// An atlas that changes in every pass: five rebuilds, then a sixth pass with frozen atlases.
TEST(MetalRenderer, AtlasChangingInEveryPassStopsAfterSixPasses) {
    setenv("PALLUX_ATLAS_MAX", "256", 1);
    RendererFixture f(4, 4);
    unsetenv("PALLUX_ATLAS_MAX");
    GlLogCapture log;
    std::vector<bool> frozen;
    f.pass->build = [&](MetalTerminalRenderer& renderer) {
        GlyphAtlas& atlas = renderer.grayscaleAtlas();
        frozen.push_back(atlas.frozen());
        for (int i = 0; i < 2; ++i) {
            const int64_t before = atlas.size();
            atlas.ensureRegion(200, 200);
            renderer.handleAtlasChange(atlas, before);
        }
        return DrawData{};
    };
    f.drawOnce();
    EXPECT_EQ(f.pass->passes, 6);
    EXPECT_EQ(frozen, (std::vector<bool>{false, false, false, false, false, true}));
    EXPECT_FALSE(f.renderer->grayscaleAtlas().frozen());
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(log.count("glyph atlas changed during frame build; rebuild pass " + std::to_string(i) + "/5"), 1);
    EXPECT_EQ(log.count("glyph working set exceeds max atlas capacity; some glyphs will be skipped this frame"), 1);
    EXPECT_EQ(log.count("glyph atlas (grayscale) frozen and full"), 1);
    EXPECT_GE(f.pass->glyphDrops, 5);
}

TEST(MetalRenderer, GrowingGlAtlasKeepsEarlierTexels) {
    RendererFixture f(4, 4);
    // llvmpipe's limit is the one an atlas of "20000" stops at.
    EXPECT_EQ(f.renderer->device().maxTextureSize(), 16384);
    EXPECT_EQ(GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat::grayscale, f.renderer->device().maxTextureSize(),
                                             "20000"),
              16384);
    GlyphAtlas& atlas = f.renderer->grayscaleAtlas();
    ASSERT_EQ(atlas.size(), 1024);
    const auto region = atlas.ensureRegion(2, 2);
    std::vector<uint8_t> pixels(16, 0);
    for (int i = 0; i < 4; ++i)
        pixels[size_t(i * 4 + 3)] = uint8_t(50 * (i + 1));
    atlas.write(*region, pixels, 2, 2);
    while (atlas.size() == 1024)
        ASSERT_TRUE(atlas.ensureRegion(1000, 200));
    EXPECT_EQ(atlas.size(), 2048);
    const auto texels = atlas.texture().readAll();
    // Bottom image row (150, 200) first, then the top row (50, 100).
    EXPECT_EQ(texels[1 * 2048 + 1], 150);
    EXPECT_EQ(texels[1 * 2048 + 2], 200);
    EXPECT_EQ(texels[2 * 2048 + 1], 50);
    EXPECT_EQ(texels[2 * 2048 + 2], 100);
}

// A renderer whose context cannot be made current when it goes (the context went with its widget)
// makes no GL call: the context current on the thread then keeps its own names, which are the same
// small numbers as the renderer's.
TEST(MetalRenderer, GoingWithoutItsContextLeavesTheCurrentContextAlone) {
    auto own = std::make_unique<QOpenGLContext>();
    own->setFormat(metalSurfaceFormat());
    ASSERT_TRUE(own->create());
    QOffscreenSurface surface;
    surface.setFormat(own->format());
    surface.create();
    bool reachable = true;
    MetalRenderTarget target(8, 4, MetalDevice::adopt(own.get(), [&] { return reachable && own->makeCurrent(&surface); }));
    ASSERT_TRUE(target.renderDevice);
    auto renderer = std::make_unique<MetalTerminalRenderer>(target, std::make_unique<FixedPass>());

    const auto other = MetalDevice::create();
    ASSERT_TRUE(other);
    auto& gl = other->gl();
    std::vector<GLuint> programs(16);
    for (GLuint& program : programs)
        program = gl.glCreateProgram();
    GLuint vertexArray = 0;
    gl.glGenVertexArrays(1, &vertexArray);
    // A vertex array exists once it was bound.
    gl.glBindVertexArray(vertexArray);
    gl.glBindVertexArray(0);
    GLuint sampler = 0;
    gl.glGenSamplers(1, &sampler);

    // The renderer's context dies, and its GL functions with it.
    reachable = false;
    own.reset();
    ASSERT_TRUE(other->makeCurrent());
    renderer.reset();

    for (const GLuint program : programs)
        EXPECT_TRUE(gl.glIsProgram(program)) << program;
    EXPECT_TRUE(gl.glIsVertexArray(vertexArray));
    EXPECT_TRUE(gl.glIsSampler(sampler));
}

TEST(MetalShaders, CompileAndLinkFailuresNameTheirCause) {
    auto device = MetalDevice::create();
    ASSERT_TRUE(device);
    auto functions = metalShaderFunctions();
    functions[3].source = "#version 330 core\nvoid main() { this is not glsl; }\n";
    try {
        MetalPipelines pipelines(device->gl(), functions);
        FAIL() << "a broken shader compiled";
    } catch (const MetalError& error) {
        EXPECT_EQ(error.kind(), MetalError::Kind::shaderCompilationFailed);
        const std::string text = error.what();
        EXPECT_EQ(text.rfind("Failed to compile Metal shader source: ", 0), 0u) << text;
        EXPECT_GT(text.size(), std::string("Failed to compile Metal shader source: ").size());
    }

    auto missing = metalShaderFunctions();
    missing[6].name = "another_fragment";
    try {
        MetalPipelines pipelines(device->gl(), missing);
        FAIL() << "pipelines made without a function";
    } catch (const MetalError& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to create Metal pipeline: text/color/cell");
    }

    // A fragment function that compiles but has no entry point links no program.
    auto mismatched = metalShaderFunctions();
    mismatched[6].source = "#version 330 core\nout vec4 r;\nvoid helper() { r = vec4(1); }\n";
    try {
        MetalPipelines pipelines(device->gl(), mismatched);
        FAIL() << "mismatched stages linked";
    } catch (const MetalError& error) {
        EXPECT_EQ(error.kind(), MetalError::Kind::pipelineCreationFailed);
    }
}

} // namespace
} // namespace pallux
