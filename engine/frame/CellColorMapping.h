#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "engine/frame/FrameColor.h"
#include "engine/screen/Attribute.h"
#include "engine/screen/Color.h"

namespace pallux {

struct SnapshotRenderContext;

// A cell colour as the drawing side resolves it: a palette index, a true colour or one of the two
// defaults, turned into a concrete colour by the frame's palette and colour options.
//
// Palette: with bright colours on, a bold cell's index 0...7 is shown as its bright sibling (+8);
// with bright colours off and collapsing on, every index above 7 is lowered by 8 (the row builders
// then draw such a cell in the bold face); an index past the palette gives the side's default.
// True colour: the colour itself. Default: the frame's foreground or background of the side; the
// inverted default gives the other side's colour, fully opaque.
FrameColor mapColor(Attribute::Color color, bool isFg, bool isBold, const SnapshotRenderContext& context);

// What a cell colour is resolved with: the palette, the two default colours as shown (reverse video
// already applied) and the colour options.
struct CellColorPalette {
    std::span<const FrameColor> ansiColors;
    FrameColor foreground;
    FrameColor background;
    bool useBrightColors = true;
    bool collapseBrightColorsToBase = false;
};
FrameColor mapColor(Attribute::Color color, bool isFg, bool isBold, const CellColorPalette& palette);

// A colour of the plain and dim/contrast paths: a true colour kept as its 24-bit payload (red in the
// low byte, as the cell stores it) until something needs it resolved, or a resolved colour. Two
// values are the same key when they have the same case and the same value.
class PlainColor {
public:
    static PlainColor rgb(uint32_t payload) { return PlainColor(true, payload & 0xFFFFFF, {}); }
    static PlainColor color(const FrameColor& color) { return PlainColor(false, 0, color); }

    bool isRgb() const { return isRgb_; }
    uint32_t rgbPayload() const { return payload_; }
    const FrameColor& resolved() const { return color_; }
    uint64_t hash() const;

    bool operator==(const PlainColor& other) const {
        return isRgb_ == other.isRgb_ && (isRgb_ ? payload_ == other.payload_ : color_ == other.color_);
    }

private:
    PlainColor(bool isRgb, uint32_t payload, const FrameColor& color)
        : isRgb_(isRgb), payload_(payload), color_(color) {}

    bool isRgb_;
    uint32_t payload_;
    FrameColor color_;
};

// Contrast arithmetic on sRGB components (WCAG relative luminance).
namespace ColorContrast {

struct RGB {
    double red = 0;
    double green = 0;
    double blue = 0;

    bool operator==(const RGB&) const = default;
};

double relativeLuminance(const RGB& color);
// (lighter + 0.05) / (darker + 0.05) of two luminances.
double contrastRatio(double luminanceA, double luminanceB);
// The colour on the way from `color` to `target` nearest to `color` whose contrast against
// `background` reaches `ratio`, found by 20 bisection steps; `target` itself when even it falls short.
RGB nearestMix(const RGB& color, const RGB& target, double ratio, const RGB& background);
// `color` moved just far enough toward black or white (whichever lies away from the background,
// then the other) to reach `ratio` against `background`; unchanged when it already does.
RGB adjusted(const RGB& color, double ratio, const RGB& background);

} // namespace ColorContrast

// The colour halfway between `color` and `target`, with `color`'s alpha: how dim text is drawn.
FrameColor dimmedColor(const FrameColor& color, const FrameColor& target);
// `color` with at least `ratio` contrast against `background`, alpha kept; `color` itself when the
// ratio is 1 or less or already reached.
FrameColor withContrast(const FrameColor& color, double ratio, const FrameColor& background);
// The engine colour of a drawing colour: each component clamped to 0...1, times 65535, truncated.
Color terminalColor(const FrameColor& color);

} // namespace pallux

template <> struct std::hash<pallux::PlainColor> {
    size_t operator()(const pallux::PlainColor& c) const noexcept { return static_cast<size_t>(c.hash()); }
};
