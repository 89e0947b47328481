/*
 * Draws one view state twice, through the GPU renderer and through QPainter, and counts the pixels
 * where the two pictures disagree. compareMetalSurfaces prepares and feeds a view, gets the GPU
 * picture from renderMetalPixels, then paints the same view into an image of the same size.
 * renderMetalPixels puts a temporary renderer into the view's slot and takes it out again before
 * it returns a picture. A step that cannot be done shows as a null image there and as a reason in
 * the comparison's result.
 */
#include "engine/view/MetalSurfaceComparison.h"

#include <QImage>
#include <QPainter>
#include <cstdlib>

#include "engine/metal/MetalError.h"
#include "engine/metal/MetalRowCache.h"
#include "engine/metal/MetalSurfaceTargets.h"
#include "engine/view/CaretView.h"
#include "engine/view/TerminalView.h"

namespace pallux {

const char* const metalSurfaceParityText =
    "Pallux surface parity check\r\n\033[31mred\033[32m green\033[34m blue\033[0m plain\r\n\033[1mbold\033[0m "
    "\033[4munderline\033[0m 0123456789\r\n";

namespace {

// The counts stay zero and the reason is set, which alone makes matches() false.
MetalSurfaceComparison unavailable(const char* reason) { return {0, 0, 0, std::string(reason)}; }

} // namespace

QImage renderMetalPixels(TerminalView& view, MetalRenderTarget& target, int width, int height) {
    // Both casts give null for any other kind of target, which is then only resized. The two
    // results also decide below how the frame is started and read back.
    auto* widget = dynamic_cast<MetalWidgetTarget*>(&target);
    auto* layer = dynamic_cast<TerminalMetalLayerView*>(&target);
    if (widget) {
        widget->resize(width, height);
        if (!widget->ensureDevice())
            return {};
    } else if (layer) {
        layer->resize(width, height);
        if (!layer->ensureDevice())
            return {};
        layer->setRenderContentsScale(1);
        layer->setRenderDrawableSize(FrameSize{double(width), double(height)});
    } else {
        target.resize(width, height);
    }
    std::shared_ptr<MetalTerminalRenderer> renderer;
    try {
        // Only MetalError becomes a null image. Nothing has been installed in the view yet, so
        // there is nothing to undo.
        renderer = std::make_shared<MetalTerminalRenderer>(target,
                                                           std::make_unique<MetalRowCachePass>(view.fallbackFonts()));
    } catch (const MetalError&) {
        return {};
    }
    renderer->caretFallbackList = view.fallbackList();
    // The completed count is read straight after render() returns, so the frame has to be finished
    // by then.
    renderer->waitForCompletionAfterCommit = true;
    renderer->capturesRenderedTexture = !widget;
    TerminalRenderOwner& owner = view.renderOwner();
    if (!owner.replaceMetalRenderer(renderer, !widget))
        return {};
    bool drawn = false;
    // Draws one frame from a fresh snapshot of the view. A refused snapshot returns early and
    // leaves `drawn` false; otherwise `drawn` tells whether the completed count rose during the
    // call, say from 0 to 1.
    const auto draw = [&](FrameDrawable* drawable) {
        if (!owner.refreshMetalSnapshot(view.captureFrameViewState()))
            return;
        const int64_t before = renderer->completedRenderCount();
        owner.withMetalRenderer([&](FrameRenderer& installed) { installed.render(drawable); });
        drawn = renderer->completedRenderCount() > before;
        owner.discardPreparedMetalSnapshot();
    };
    QImage image;
    if (widget) {
        // The widget's framebuffer exists only while it paints.
        widget->onDraw = [&] {
            if (FrameDrawable* drawable = widget->acquireDrawableFrame())
                draw(drawable);
        };
        image = widget->grabFramebuffer();
        // The callback holds references to locals of this function, while the widget belongs to
        // the caller and may paint again later.
        widget->onDraw = nullptr;
    } else {
        // The renderer acquires the drawable and reads the frame back before presenting it.
        draw(nullptr);
        if (renderer->lastRenderedTexture)
            image = *renderer->lastRenderedTexture;
    }
    // The order matters: the slot is emptied, then the local reference is dropped, and only after
    // that is the layer's context released.
    owner.removeMetalRenderer();
    renderer.reset();
    if (layer)
        layer->detachedRenderSurface()->releaseContext();
    // A grabbed framebuffer can be a valid image although no frame was completed, so a picture
    // alone does not count as success.
    if (!drawn || image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_ARGB32);
}

MetalSurfaceComparison compareMetalSurfaces(int64_t width, int64_t height,
                                            const std::function<void(TerminalView&)>& prepareView) {
    // The device made here is only a probe and is dropped at once.
    if (!MetalDevice::create())
        return unavailable("no Metal device");
    TerminalView view;
    view.resize(int(width), int(height));
    // A widget that is not shown hears of its size only when it is shown: the grid is fitted to
    // the view now, as it would be on screen.
    view.processSizeChange(view.size());
    if (prepareView)
        prepareView(view);
    view.feed(std::string_view(metalSurfaceParityText));

    MetalWidgetTarget widget;
    const QImage gpu = renderMetalPixels(view, widget, int(width), int(height));
    QImage cpu(int(width), int(height), QImage::Format_ARGB32);
    // A new QImage has undefined pixels, and those the painter leaves alone would otherwise be
    // compared as noise.
    cpu.fill(Qt::transparent);
    {
        // The painter's picture of the cells, and over it the caret, which is a widget of its own
        // on that path, placed for the same snapshot.
        QPainter painter(&cpu);
        view.paintContents(painter, QRect(0, 0, int(width), int(height)));
        // The caret is moved first because its pos() decides where it is rendered into the
        // picture.
        view.updateCursorPosition();
        if (CaretView* caret = view.caretView(); caret && !caret->isHidden())
            caret->render(&painter, caret->pos(), QRegion(), QWidget::RenderFlags());
    }
    if (gpu.isNull() || cpu.isNull())
        return unavailable("no drawable or renderer available");
    // The loop below walks both images with the GPU picture's width and height, so equal sizes are
    // its precondition.
    if (gpu.size() != cpu.size())
        return unavailable("surfaces produced different buffer sizes");

    MetalSurfaceComparison result;
    result.totalPixels = int64_t(gpu.width()) * gpu.height();
    // Format_ARGB32 keeps blue, green, red, alpha in memory: the first three bytes are compared.
    const uchar* first = gpu.constScanLine(0);
    // Each pixel is tested twice: against the frame's own top-left pixel and against the painter's
    // pixel. With a painter blue of 100, a GPU blue of 102 still counts as the same and 103 as
    // differing.
    for (int y = 0; y < gpu.height(); ++y) {
        const uchar* a = gpu.constScanLine(y);
        const uchar* b = cpu.constScanLine(y);
        for (int x = 0; x < gpu.width(); ++x, a += 4, b += 4) {
            bool uniform = true;
            bool same = true;
            for (int c = 0; c < 3; ++c) {
                uniform = uniform && a[c] == first[c];
                same = same && std::abs(int(a[c]) - int(b[c])) <= 2;
            }
            result.nonUniformPixels += uniform ? 0 : 1;
            result.differingPixels += same ? 0 : 1;
        }
    }
    return result;
}

} // namespace pallux
