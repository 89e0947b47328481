#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QImage>

namespace pallux {

class MetalRenderTarget;
class TerminalView;

// How a GPU frame of a sample text compares with the painter's picture of the same view state.
struct MetalSurfaceComparison {
    int64_t differingPixels = 0;
    int64_t totalPixels = 0;
    // Pixels of the GPU frame whose colour differs from its first pixel; 0 for a blank picture.
    int64_t nonUniformPixels = 0;
    std::optional<std::string> unavailableReason;

    bool matches() const { return !unavailableReason && differingPixels == 0 && nonUniformPixels > 0; }
};

// The text printed into a view of `width` x `height` points (when its feed sender is set), its grid
// fitted to that size, drawn by the GPU renderer on a GL widget at scale 1 and by the painter with
// the caret over it. A pixel differs when its blue, green or red value is more than 2 away (the two
// blenders round differently); alpha is not compared. `prepareView` runs on the new view before
// the text is fed. Main thread.
MetalSurfaceComparison compareMetalSurfaces(int64_t width, int64_t height,
                                            const std::function<void(TerminalView&)>& prepareView = {});

// The view's current state drawn once by a renderer of its own into `target`, at scale 1 (a point
// is a pixel), top row first as ARGB32; null when no frame was drawn. For a view that does not draw
// with the GPU itself (the renderer takes the view's renderer slot while it draws). A GL widget's
// frame is its grabbed framebuffer, a GL window's is read back by the renderer before it is
// presented. Main thread.
QImage renderMetalPixels(TerminalView& view, MetalRenderTarget& target, int width, int height);

// What is printed: three lines of colours, bold, underline and digits.
extern const char* const metalSurfaceParityText;

} // namespace pallux
