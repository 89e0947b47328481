#pragma once

namespace pallux {

// Sizes and rectangles of the frame layer, in points. Rectangles are in the view's own coordinates
// (y grows downward, as Qt draws); code that reasons in y-up terms converts at one place and says so.
struct FrameSize {
    double width = 0;
    double height = 0;

    bool operator==(const FrameSize&) const = default;
};

struct FramePoint {
    double x = 0;
    double y = 0;

    bool operator==(const FramePoint&) const = default;
};

struct FrameRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    FrameSize size() const { return {width, height}; }
    bool isEmpty() const { return !(width > 0) || !(height > 0); }

    bool operator==(const FrameRect&) const = default;
};

} // namespace pallux
