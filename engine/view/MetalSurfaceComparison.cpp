#include "engine/view/MetalSurfaceComparison.h"

#include <QImage>
#include <QPainter>
#include <cstdlib>

#include "engine/metal/MetalRowCache.h"
#include "engine/metal/MetalError.h"
#include "engine/metal/MetalSurfaceTargets.h"
#include "engine/view/TerminalView.h"

namespace pallux {

const char* const metalSurfaceParityText =
    "Pallux surface parity check\r\n\033[31mred\033[32m green\033[34m blue\033[0m plain\r\n\033[1mbold\033[0m "
    "\033[4munderline\033[0m 0123456789\r\n";

namespace {

MetalSurfaceComparison unavailable(const char* reason) { return {0, 0, 0, std::string(reason)}; }

// The GPU frame of the view's state, top row first; null when no frame was drawn.
QImage gpuFrame(TerminalView& view, int width, int height) {
    MetalWidgetTarget widget;
    widget.resize(width, height);
    if (!widget.ensureDevice())
        return {};
    std::shared_ptr<MetalTerminalRenderer> renderer;
    try {
        renderer = std::make_shared<MetalTerminalRenderer>(widget, std::make_unique<MetalRowCachePass>());
    } catch (const MetalError&) {
        return {};
    }
    renderer->waitForCompletionAfterCommit = true;
    TerminalRenderOwner& owner = view.renderOwner();
    if (!owner.replaceMetalRenderer(renderer, false))
        return {};
    bool drawn = false;
    widget.onDraw = [&] {
        if (!owner.refreshMetalSnapshot(view.captureFrameViewState()))
            return;
        const int64_t before = renderer->completedRenderCount();
        if (FrameDrawable* drawable = widget.acquireDrawableFrame())
            owner.withMetalRenderer([&](FrameRenderer& installed) { installed.render(drawable); });
        drawn = renderer->completedRenderCount() > before;
        owner.discardPreparedMetalSnapshot();
    };
    QImage image = widget.grabFramebuffer();
    widget.onDraw = nullptr;
    owner.removeMetalRenderer();
    renderer.reset();
    if (!drawn)
        return {};
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

MetalSurfaceComparison compareMetalSurfaces(int64_t width, int64_t height,
                                            const std::function<void(TerminalView&)>& prepareView) {
    if (!MetalDevice::create())
        return unavailable("no Metal device");
    TerminalView view;
    view.resize(int(width), int(height));
    if (prepareView)
        prepareView(view);
    view.feed(std::string_view(metalSurfaceParityText));

    const QImage gpu = gpuFrame(view, int(width), int(height));
    QImage cpu(int(width), int(height), QImage::Format_ARGB32);
    cpu.fill(Qt::transparent);
    {
        // The painter's picture of the cells; the caret is a widget of its own on that path.
        QPainter painter(&cpu);
        view.paintContents(painter, QRect(0, 0, int(width), int(height)));
    }
    if (gpu.isNull() || cpu.isNull())
        return unavailable("no drawable or renderer available");
    if (gpu.size() != cpu.size())
        return unavailable("surfaces produced different buffer sizes");

    MetalSurfaceComparison result;
    result.totalPixels = int64_t(gpu.width()) * gpu.height();
    // Format_ARGB32 keeps blue, green, red, alpha in memory: the first three bytes are compared.
    const uchar* first = gpu.constScanLine(0);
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
