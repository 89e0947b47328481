#pragma once

// Frames of a terminal view's GPU surface, read back from the drawable they were drawn into.

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <chrono>

#include "engine/metal/MetalSurfaceTargets.h"
#include "engine/metal/MetalTerminalRenderer.h"
#include "engine/metal/RenderLoop.h"
#include "engine/view/TerminalView.h"
#include "tests/support/QtEventLoop.h"

namespace pallux::test_support {

// A frame drawn on the view's surface now, top row first; null when none could be drawn. Under the
// render loop's frame lock where one runs, so the render thread neither draws nor writes the
// captured frame meanwhile.
inline QImage drawnFrame(TerminalView& view) {
    // A GL window's pixels are only kept while it is exposed.
    if (auto* layer = dynamic_cast<TerminalMetalLayerView*>(view.metalRenderTarget())) {
        EXPECT_TRUE(runUntil([&] { return layer->isExposed(); }));
    }
    const auto renderer = std::dynamic_pointer_cast<MetalTerminalRenderer>(view.renderOwner().metalRenderer());
    if (!renderer)
        return {};
    const auto underFrameLock = [&](auto&& body) {
        if (RenderLoop* loop = view.renderLoop())
            loop->withFrameLock(body);
        else
            body();
    };
    underFrameLock([&] {
        renderer->capturesRenderedTexture = true;
        renderer->lastRenderedTexture.reset();
    });
    // Qt may turn a widget's repaint away while the window's last composition is still on its
    // way; the frame then comes with the view's next update. Whichever draws first is taken.
    QImage frame;
    runUntil([&] {
        view.drawMetalFrameNow();
        EXPECT_TRUE(renderer->waitForFrameInFlight(FrameRenderer::Clock::now() + std::chrono::seconds(10)));
        underFrameLock([&] {
            if (renderer->lastRenderedTexture)
                frame = renderer->lastRenderedTexture->convertToFormat(QImage::Format_ARGB32);
        });
        return !frame.isNull();
    });
    underFrameLock([&] { renderer->capturesRenderedTexture = false; });
    return frame;
}

// The box around the pixels that differ from the bottom-right one (the background).
inline QRect inkBounds(const QImage& frame) {
    const QRgb background = frame.pixel(frame.width() - 1, frame.height() - 1);
    QRect bounds;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (frame.pixel(x, y) != background)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

} // namespace pallux::test_support
