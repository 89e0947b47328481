#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pallux {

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

// The text printed into a view of `width` x `height` points (when its feed sender is set), drawn
// by the GPU renderer on a GL widget at scale 1 and by the painter. A pixel differs when its blue,
// green or red value is more than 2 away (the two blenders round differently); alpha is not
// compared. `prepareView` runs on the new view before the text is fed. Main thread.
MetalSurfaceComparison compareMetalSurfaces(int64_t width, int64_t height,
                                            const std::function<void(TerminalView&)>& prepareView = {});

// What is printed: three lines of colours, bold, underline and digits.
extern const char* const metalSurfaceParityText;

} // namespace pallux
