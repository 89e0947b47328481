#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QOpenGLWidget>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <iostream>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/metal/MetalError.h"
#include "engine/metal/MetalSurfaceTargets.h"
#include "engine/metal/MetalTerminalRenderer.h"
#include "engine/metal/RenderLoop.h"
#include "engine/view/MetalSurfaceComparison.h"
#include "engine/view/TerminalScroller.h"
#include "engine/view/TerminalView.h"
#include "tests/gl/GpuViewFrames.h"
#include "tests/gl/MetalGlTestSupport.h"
#include "tests/support/QtEventLoop.h"

namespace pallux {
namespace {

using test_support::drawnFrame;
using test_support::inkBounds;

TEST(MetalLayerView, ASurfaceWithoutPixelsGivesNoDrawableAndLeavesItsContextAlone) {
    auto* layer = new TerminalMetalLayerView;
    std::unique_ptr<QWidget> container(layer->makeContainer(nullptr));
    container->resize(0, 40);
    ASSERT_TRUE(layer->ensureDevice());
    TerminalMetalLayerRenderSurface& surface = *layer->detachedRenderSurface();
    surface.releaseContext();
    const int64_t before = surface.makeCurrentCount();
    EXPECT_EQ(layer->acquireDrawableFrame(), nullptr);
    EXPECT_EQ(surface.makeCurrentCount(), before);

    container->resize(30, 20);
    layer->setRenderContentsScale(2);
    EXPECT_EQ(surface.publishedGeometry().drawableSize, (FrameSize{60, 40}));
    EXPECT_EQ(surface.publishedGeometry().bounds, (FrameRect{0, 0, 30, 20}));
    EXPECT_EQ(surface.publishedGeometry().contentsScale, 2);
    // The same scale again publishes nothing; the same drawable size does.
    const int64_t published = surface.publishCount();
    layer->setRenderContentsScale(2);
    layer->setRenderContentsScale(0);
    EXPECT_EQ(surface.publishCount(), published);
    layer->setRenderDrawableSize(FrameSize{60, 40});
    EXPECT_EQ(surface.publishCount(), published + 1);

    // A drawable now, on a thread of its own as the render loop takes it.
    int64_t width = 0;
    std::thread render([&] {
        if (FrameDrawable* drawable = layer->acquireDrawableFrame())
            width = drawable->width;
        surface.releaseContext();
    });
    render.join();
    EXPECT_EQ(width, 60);
    EXPECT_TRUE(surface.makeCurrent());
}

// Run on an X server with a second screen of scale 2 (the metal_surface_gl.screens test): the
// window moved there takes the layer's scale and drawable size with it and asks for a frame.
TEST(MetalLayerView, MovingToAScreenOfAnotherScaleRepublishesTheGeometry) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* first = QGuiApplication::primaryScreen();
    const auto other = std::find_if(screens.begin(), screens.end(), [&](QScreen* screen) {
        return screen->devicePixelRatio() != first->devicePixelRatio();
    });
    if (other == screens.end())
        GTEST_SKIP() << "needs a second screen of another scale";
    QWidget window;
    window.setScreen(first);
    window.resize(200, 100);
    auto* layer = new TerminalMetalLayerView;
    layer->makeContainer(&window)->setGeometry(0, 0, 200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(layer->ensureDevice());
    layer->setRenderContentsScale(first->devicePixelRatio());
    TerminalMetalLayerRenderSurface& surface = *layer->detachedRenderSurface();
    const MetalSurfaceGeometry before = surface.publishedGeometry();
    int frames = 0;
    layer->onNeedsDisplay = [&] { ++frames; };

    window.setScreen(*other);
    ASSERT_TRUE(test_support::runUntil([&] { return layer->screen() == *other; }));
    const double scale = (*other)->devicePixelRatio();
    const MetalSurfaceGeometry after = surface.publishedGeometry();
    EXPECT_EQ(layer->renderContentsScale(), scale);
    EXPECT_EQ(after.contentsScale, scale);
    EXPECT_EQ(after.bounds, before.bounds);
    EXPECT_EQ(after.drawableSize, (FrameSize{200 * scale, 100 * scale}));
    EXPECT_GT(frames, 0);

    // With a fixed scale the screen changes nothing but still asks for a frame.
    layer->scaleOverride = 1.5;
    layer->setRenderContentsScale(1.5);
    frames = 0;
    window.setScreen(first);
    ASSERT_TRUE(test_support::runUntil([&] { return layer->screen() == first; }));
    EXPECT_EQ(surface.publishedGeometry().contentsScale, 1.5);
    EXPECT_EQ(surface.publishedGeometry().drawableSize, (FrameSize{300, 150}));
    EXPECT_GT(frames, 0);
}

// A view in a shown window, with a cell grid of its own font.
struct ViewFixture {
    QWidget window;
    TerminalView* view;
    explicit ViewFixture(const char* layerSetting = nullptr) {
        if (layerSetting)
            setenv("PALLUX_METAL_LAYER", layerSetting, 1);
        else
            unsetenv("PALLUX_METAL_LAYER");
        view = new TerminalView(&window);
        unsetenv("PALLUX_METAL_LAYER");
        window.resize(400, 300);
        view->setGeometry(0, 0, 400, 300);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The view's first main-thread work (the terminal's colours among it) is done, as the
        // application's run loop would have done it, so frames drawn later start from one state.
        platform::MainQueue::shared().drain();
    }
};

TEST(MetalViewSwitch, TheWidgetSurfaceDrawsOnTheGuiThread) {
    ViewFixture f("0");
    EXPECT_FALSE(f.view->usesMetalLayerSurface());
    f.view->setUseMetal(true);
    QWidget* surface = f.view->metalSurfaceWidget();
    ASSERT_TRUE(qobject_cast<QOpenGLWidget*>(surface));
    f.view->setUseMetal(true);
    EXPECT_EQ(f.view->metalSurfaceWidget(), surface);
    EXPECT_EQ(f.view->findChildren<QOpenGLWidget*>().size(), 1);
    EXPECT_TRUE(f.view->isUsingMetalRenderer());
    EXPECT_FALSE(f.view->isUsingRenderLoop());
    EXPECT_FALSE(f.view->caretView()->isVisible());
    // Frames are drawn: the renderer completes renders.
    EXPECT_TRUE(test_support::runUntil([&] {
        f.view->drawMetalFrameNow();
        return f.view->renderOwner().completedMetalRenders() > 0;
    }));

    // The GPU frame has the cursor at the top-left cell over the background (a box or a block,
    // as the window has the focus or not).
    ASSERT_TRUE(f.view->renderOwner().metalRenderer()->waitForFrameInFlight(FrameRenderer::Clock::now() +
                                                                            std::chrono::seconds(10)));
    const int64_t rendersBefore = f.view->renderOwner().completedMetalRenders();
    const QImage frame = static_cast<QOpenGLWidget*>(surface)->grabFramebuffer();
    EXPECT_EQ(f.view->renderOwner().completedMetalRenders(), rendersBefore + 1);
    ASSERT_EQ(frame.size(), QSize(400, 300));
    const QColor background = frame.pixelColor(399, 299);
    EXPECT_EQ(frame.pixelColor(200, 200), background);
    EXPECT_NE(frame.pixelColor(0, 0), background);

    f.view->setUseMetal(false);
    EXPECT_FALSE(f.view->isUsingMetalRenderer());
    EXPECT_EQ(f.view->metalSurfaceWidget(), nullptr);
    EXPECT_TRUE(f.view->findChildren<QOpenGLWidget*>().empty());
    EXPECT_FALSE(f.view->renderOwner().metalRenderer());
}

// A frame asked for at once is drawn before the call returns, also right after the window has
// composed a frame (when Qt defers a widget's repaint to its next update).
TEST(MetalViewSwitch, AFrameDrawnAtOnceOnTheWidgetSurfaceIsDrawnBeforeTheCallReturns) {
    ViewFixture f("0");
    f.view->setUseMetal(true);
    const auto renderer = std::dynamic_pointer_cast<MetalTerminalRenderer>(f.view->renderOwner().metalRenderer());
    ASSERT_TRUE(renderer);
    renderer->capturesRenderedTexture = true;
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        f.view->feed(std::string_view("x"));
        // The window composes now; the frame asked for next comes within the same refresh.
        f.window.repaint();
        QCoreApplication::processEvents();
        renderer->lastRenderedTexture.reset();
        const int64_t before = f.view->renderOwner().completedMetalRenders();
        f.view->drawMetalFrameNow();
        ASSERT_TRUE(renderer->waitForFrameInFlight(FrameRenderer::Clock::now() + std::chrono::seconds(10)));
        EXPECT_EQ(f.view->renderOwner().completedMetalRenders(), before + 1);
        ASSERT_TRUE(renderer->lastRenderedTexture);
        EXPECT_EQ(renderer->lastRenderedTexture->size(), QSize(400, 300));
    }
    renderer->capturesRenderedTexture = false;
}

TEST(MetalViewSwitch, TheLayerSurfaceRunsARenderLoopWhileInAWindow) {
    ViewFixture f;
    EXPECT_TRUE(f.view->usesMetalLayerSurface());
    f.view->setMetalScaleFactorOverride(0.5);
    f.view->setUseMetal(true);
    auto* layer = dynamic_cast<TerminalMetalLayerView*>(f.view->metalRenderTarget());
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->renderContentsScale(), 1);
    EXPECT_TRUE(f.view->isUsingRenderLoop());
    EXPECT_EQ(QString(RenderLoop::threadName), "org.pallux.render");
    // The render thread draws the frames the ticks hand it.
    EXPECT_TRUE(test_support::runUntil([&] {
        f.view->requestRedraw();
        return f.view->diagnostics().renderLoopFrames > 0 && f.view->renderOwner().completedMetalRenders() > 0;
    }));
    // What must show over the surface is a native window above it.
    if (TerminalScroller* scroller = f.view->scroller()) {
        EXPECT_TRUE(scroller->testAttribute(Qt::WA_NativeWindow));
    }

    f.view->setUseMetal(false);
    EXPECT_FALSE(f.view->isUsingRenderLoop());
    EXPECT_EQ(f.view->renderLoop(), nullptr);
}

// The GL window's render loop runs only while the view is in a shown window.
TEST(MetalViewSwitch, TheLayerSurfaceStartsItsLoopOnceItsWindowShows) {
    unsetenv("PALLUX_METAL_LAYER");
    QWidget window;
    window.resize(400, 300);
    auto* view = new TerminalView(&window);
    view->setGeometry(0, 0, 400, 300);
    view->setUseMetal(true);
    auto* layer = dynamic_cast<TerminalMetalLayerView*>(view->metalRenderTarget());
    ASSERT_TRUE(layer);
    EXPECT_EQ(view->metalSurfaceWidget(), layer->container());
    EXPECT_FALSE(view->isUsingRenderLoop());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(test_support::runUntil([&] { return view->isUsingRenderLoop(); }));
}

// The GL window's first frame after a resize, as the render thread presents it and as the X
// server then shows it: the new size, the text where it was (not stretched to the new size), and
// the background over all the rest (no black band where the old buffer ended).
TEST(MetalViewSwitch, TheFirstFrameAfterResizingTheLayerSurfaceHasTheNewSizeAndTheContent) {
    ViewFixture f;
    // A background that neither an unfilled buffer nor a cleared one has.
    f.view->setNativeBackgroundColor(FrameColor{0.2, 0.4, 0.6, 1});
    f.view->feed(std::string_view("hello"));
    f.view->setUseMetal(true);
    ASSERT_TRUE(f.view->isUsingRenderLoop());
    auto* layer = dynamic_cast<TerminalMetalLayerView*>(f.view->metalRenderTarget());
    ASSERT_TRUE(layer);
    const auto renderer = std::dynamic_pointer_cast<MetalTerminalRenderer>(f.view->renderOwner().metalRenderer());
    ASSERT_TRUE(renderer);
    const QImage settled = drawnFrame(*f.view);
    ASSERT_EQ(settled.size(), QSize(400, 300));
    const FrameSize cell = f.view->cellDimension().value();
    const QRect letters(0, 0, int(5 * cell.width), int(cell.height));
    const QRgb background = settled.pixel(399, 299);
    ASSERT_EQ(background, qRgb(51, 102, 153));
    ASSERT_NE(inkBounds(settled), QRect());

    // The frame is held on screen until it has been grabbed: the next one cannot start while the
    // completion of this one waits. The completion thread may still be in the hook after the hook
    // was replaced, so what it touches is shared with it rather than borrowed from this frame.
    struct Hold {
        std::mutex lock;
        std::condition_variable changed;
        bool armed = false;
        bool grabbed = false;
        std::optional<QImage> first;
    };
    const auto hold = std::make_shared<Hold>();
    std::mutex& lock = hold->lock;
    std::condition_variable& changed = hold->changed;
    bool& armed = hold->armed;
    bool& grabbed = hold->grabbed;
    std::optional<QImage>& first = hold->first;
    TerminalView::onFramePresented().replace([hold, renderer] {
        std::unique_lock guard(hold->lock);
        if (!hold->armed || hold->first || !renderer->lastRenderedTexture)
            return;
        hold->first = renderer->lastRenderedTexture->convertToFormat(QImage::Format_ARGB32);
        hold->changed.wait_for(guard, std::chrono::seconds(10), [&] { return hold->grabbed; });
    });
    // However the test ends, no completion is left waiting for a grab.
    const auto release = qScopeGuard([hold] {
        {
            std::lock_guard guard(hold->lock);
            hold->armed = false;
            hold->grabbed = true;
        }
        hold->changed.notify_all();
        TerminalView::onFramePresented().replace(nullptr);
    });
    const auto checkFrame = [&](const QImage& frame, QSize size) {
        ASSERT_EQ(frame.size(), size);
        EXPECT_EQ(frame.copy(letters), settled.copy(letters));
        int64_t offBackground = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                if (y >= int(2 * cell.height) || x >= int(7 * cell.width))
                    offBackground += frame.pixel(x, y) != background ? 1 : 0;
        EXPECT_EQ(offBackground, 0);
    };
    for (const QSize size : {QSize(600, 200), QSize(240, 360)}) {
        SCOPED_TRACE(size.width());
        // Resized while no frame renders, so the first frame to come is drawn after the resize.
        f.view->renderLoop()->withFrameLock([&] {
            ASSERT_TRUE(renderer->waitForFrameInFlight(FrameRenderer::Clock::now() + std::chrono::seconds(10)));
            std::lock_guard guard(lock);
            renderer->capturesRenderedTexture = true;
            renderer->lastRenderedTexture.reset();
            first.reset();
            armed = true;
            grabbed = false;
            f.window.resize(size);
            f.view->setGeometry(QRect(QPoint(0, 0), size));
        });
        ASSERT_TRUE(test_support::runUntil([&] {
            std::lock_guard guard(lock);
            return first.has_value();
        }));
        const QImage shown =
            layer->screen()->grabWindow(layer->winId()).toImage().convertToFormat(QImage::Format_ARGB32);
        std::optional<QImage> drawn;
        {
            std::lock_guard guard(lock);
            grabbed = true;
            armed = false;
            drawn = first;
        }
        changed.notify_all();
        {
            SCOPED_TRACE("drawn");
            checkFrame(*drawn, size);
        }
        {
            SCOPED_TRACE("shown");
            checkFrame(shown, size);
        }
    }
    f.view->renderLoop()->withFrameLock([&] { renderer->capturesRenderedTexture = false; });
}

// Moved to another top-level window, either surface is built again there and draws the view's
// text and cursor in it.
TEST(MetalViewSwitch, MovingToAnotherWindowBuildsTheSurfaceAgainAndDrawsThere) {
    for (const char* layerSetting : {"0", "1"}) {
        SCOPED_TRACE(layerSetting);
        ViewFixture f(layerSetting);
        f.view->feed(std::string_view("moved"));
        f.view->setUseMetal(true);
        QWidget* first = f.view->metalSurfaceWidget();
        ASSERT_TRUE(first);
        QPointer<QWidget> firstGuard(first);
        // Shown again in the same window: the surface stays.
        f.view->hide();
        f.view->show();
        EXPECT_EQ(f.view->metalSurfaceWidget(), first);
        const QImage before = drawnFrame(*f.view);
        ASSERT_FALSE(before.isNull());
        const QRect text = inkBounds(before);
        const FrameSize cell = f.view->cellDimension().value_or(FrameSize{});
        // Five letters and the cursor after them, on the first row.
        EXPECT_GE(text.right(), int(5 * cell.width)) << text.right();
        EXPECT_LT(text.bottom(), int(cell.height) + 1) << text.bottom();

        QWidget other;
        other.resize(400, 300);
        other.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
        f.view->setParent(&other);
        f.view->show();
        ASSERT_TRUE(test_support::runUntil([&] { return firstGuard.isNull(); }));
        ASSERT_TRUE(f.view->isUsingMetalRenderer());
        ASSERT_TRUE(f.view->metalSurfaceWidget());
        EXPECT_EQ(f.view->metalSurfaceWidget()->parentWidget(), f.view);
        EXPECT_EQ(f.view->metalSurfaceWidget()->window(), &other);
        QImage after;
        EXPECT_TRUE(test_support::runUntil([&] {
            after = drawnFrame(*f.view);
            return !after.isNull();
        }));
        ASSERT_EQ(after.size(), before.size());
        // The text's cells are the same; the cursor follows the focus, which the move may change.
        const QRect letters(0, 0, int(5 * cell.width), int(cell.height));
        const auto lettersOf = [&](const QImage& frame) {
            return frame.copy(letters).convertToFormat(QImage::Format_ARGB32);
        };
        EXPECT_EQ(lettersOf(after), lettersOf(before));
        EXPECT_EQ(inkBounds(after).bottom(), text.bottom());
        if (auto* widget = qobject_cast<QOpenGLWidget*>(f.view->metalSurfaceWidget())) {
            // What the widget shows in the new window is that frame.
            EXPECT_EQ(lettersOf(widget->grabFramebuffer()), lettersOf(before));
        }
        f.view->setParent(&f.window);
    }
}

TEST(MetalViewSwitch, AFailedSurfaceRebuildFallsBackToThePainterAndCanBeUndone) {
    ViewFixture f;
    GlLogCapture log;
    f.view->setUseMetal(true);
    f.view->metalSurfaceAllowed = [](bool layer) { return layer; };
    EXPECT_THROW(f.view->setUsesMetalLayerSurface(false), MetalError);
    EXPECT_FALSE(f.view->usesMetalLayerSurface());
    EXPECT_FALSE(f.view->isUsingMetalRenderer());
    EXPECT_EQ(f.view->metalSurfaceWidget(), nullptr);
    EXPECT_TRUE(f.view->caretView()->isVisible());
    EXPECT_EQ(log.count("Pallux: Metal renderer rebind failed; falling back to CoreGraphics: "), 1);

    f.view->metalSurfaceAllowed = nullptr;
    f.view->setUseMetal(true);
    EXPECT_TRUE(f.view->isUsingMetalRenderer());
    EXPECT_TRUE(qobject_cast<QOpenGLWidget*>(f.view->metalSurfaceWidget()));
}

// Hides the cursor before the sample is printed.
void hideCursor(TerminalView& view) { view.feed(std::string_view("\033[?25l")); }

TEST(MetalSurfaceComparison, TheGpuFrameOfTheSampleMatchesThePaintersPicture) {
    const MetalSurfaceComparison hidden = compareMetalSurfaces(100, 40, hideCursor);
    EXPECT_FALSE(hidden.unavailableReason);
    EXPECT_EQ(hidden.totalPixels, 4000);
    EXPECT_EQ(hidden.differingPixels, 0);
    EXPECT_GT(hidden.nonUniformPixels, 0);
    EXPECT_TRUE(hidden.matches());
    // A view of 10 x 2 cells shows only the last line's end; one that holds the whole sample
    // compares its colours, bold and underline too.
    const MetalSurfaceComparison whole = compareMetalSurfaces(320, 72, hideCursor);
    EXPECT_EQ(whole.differingPixels, 0);
    EXPECT_TRUE(whole.matches());

    // The view is not focused, so the cursor is an outline 1.5 pixels wide: the GPU fills it as
    // rectangles whose pixels are either in or out, the caret strokes it with antialiasing. Only
    // pixels of the cursor's cell differ.
    FrameSize cell;
    const MetalSurfaceComparison shown =
        compareMetalSurfaces(100, 40, [&](TerminalView& view) { cell = view.cellDimension().value(); });
    EXPECT_EQ(shown.totalPixels, 4000);
    EXPECT_GT(shown.differingPixels, 0);
    EXPECT_LE(shown.differingPixels, int64_t(cell.width * cell.height));
    EXPECT_FALSE(shown.matches());
}

TEST(MetalSurfaceComparison, WithoutAFeedSenderThePictureIsBlankUnlessTheCursorCoversItsFirstPixel) {
    const MetalSurfaceComparison blank = compareMetalSurfaces(100, 40, [](TerminalView& view) {
        hideCursor(view);
        view.feedSender().configure({});
    });
    EXPECT_EQ(blank.totalPixels, 4000);
    EXPECT_EQ(blank.nonUniformPixels, 0);
    EXPECT_EQ(blank.differingPixels, 0);
    EXPECT_FALSE(blank.matches());

    // Non-uniform is measured against the first pixel: with the cursor over it, every pixel of
    // the background counts.
    FrameSize cell;
    const MetalSurfaceComparison covered = compareMetalSurfaces(100, 40, [&](TerminalView& view) {
        cell = view.cellDimension().value();
        view.feedSender().configure({});
    });
    EXPECT_GE(covered.nonUniformPixels, 4000 - int64_t(cell.width * cell.height));
}

// Beyond the sample: characters from fallback fonts, geometry-drawn glyphs and the decoration
// styles are drawn alike on both paths. (A colour emoji is not: the GPU puts its bitmap's corner on
// a whole pixel, the painter scales the bitmap into a rectangle between pixels.)
TEST(MetalSurfaceComparison, FallbackGlyphsGeometryGlyphsAndDecorationsMatchThePainter) {
    const MetalSurfaceComparison result = compareMetalSurfaces(480, 128, [](TerminalView& view) {
        hideCursor(view);
        view.feed(std::string_view("\u6f22\u5b57 \u2713 \u2192 \u00e9 \u2500\u253c\u2500 \u2592\u2588 \ue0b0\ue0b2 "
                                   "\u0394\u03b8 \u2603\r\n\033[7mrev\033[0m \033[3mital\033[0m \033[9mstrike\033[0m "
                                   "\033[4:3mcurly\033[0m \033[21mdbl\033[0m \033[4:4mdots\033[0m\r\n"));
    });
    EXPECT_EQ(result.differingPixels, 0);
    EXPECT_TRUE(result.matches());
}

// The same view state through both GPU surfaces: the GL widget's grabbed framebuffer and the GL
// window's frame as glReadPixels reads it, bottom row first, before it is presented.
TEST(MetalSurfaceComparison, TheTwoGpuSurfacesDrawTheSameFrameExactly) {
    for (const QSize size : {QSize(100, 40), QSize(320, 72)}) {
        SCOPED_TRACE(size.width());
        TerminalView view;
        view.resize(size);
        view.processSizeChange(view.size());
        view.feed(std::string_view(metalSurfaceParityText));

        MetalWidgetTarget widget;
        const QImage fromWidget = renderMetalPixels(view, widget, size.width(), size.height());
        auto* layer = new TerminalMetalLayerView;
        std::unique_ptr<QWidget> container(layer->makeContainer(nullptr));
        container->resize(size);
        const QImage fromWindow = renderMetalPixels(view, *layer, size.width(), size.height());
        ASSERT_EQ(fromWidget.size(), size);
        ASSERT_EQ(fromWindow.size(), size);
        // Text rows are not symmetric: a frame read upside down would not match.
        EXPECT_NE(fromWidget, fromWidget.mirrored(false, true));
        int64_t differing = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                differing += (fromWidget.pixel(x, y) & 0xffffff) != (fromWindow.pixel(x, y) & 0xffffff) ? 1 : 0;
        EXPECT_EQ(differing, 0);
    }
}

TEST(MetalViewSwitch, LiveResizeThrottleIsOffOnlyForThreeSpellings) {
    for (const char* off : {"0", "false", "FALSE"})
        EXPECT_FALSE(TerminalView::liveResizeThrottleValue(off)) << off;
    for (const char* on : {"False", "1", "", "no"})
        EXPECT_TRUE(TerminalView::liveResizeThrottleValue(on)) << on;
    EXPECT_TRUE(TerminalView::liveResizeThrottleValue(nullptr));
}

} // namespace
} // namespace pallux
