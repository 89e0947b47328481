/*
 * Turns a cell's colour attribute into a concrete drawing colour, and holds the steps that dim it,
 * raise its contrast or convert it to an engine colour. For contrast, `withContrast()` passes the
 * components to `adjusted()`, which searches toward black or white through `nearestMix()`. Alpha
 * takes no part in that arithmetic and is carried over from the input colour.
 */
#include "engine/frame/CellColorMapping.h"

#include <algorithm>
#include <cmath>

#include "engine/frame/SnapshotRenderContext.h"

namespace pallux {

FrameColor mapColor(Attribute::Color color, bool isFg, bool isBold, const SnapshotRenderContext& context) {
    return mapColor(color, isFg, isBold,
                    CellColorPalette{context.ansiColors, context.effectiveForegroundColor,
                                     context.effectiveBackgroundColor, context.useBrightColors,
                                     context.collapseBrightColorsToBase});
}

FrameColor mapColor(Attribute::Color color, bool isFg, bool isBold, const CellColorPalette& palette) {
    switch (color.tag()) {
    case Attribute::Color::Tag::ansi256: {
        unsigned index = color.code();
        if (palette.useBrightColors) {
            // Bold 3 becomes 11 and plain 3 stays 3; an index of 8 or more is left as it is, bold
            // or not.
            if (index <= 7) index = (isBold ? 8u : 0u) | (index & 7u);
        } else if (palette.collapseBrightColorsToBase && index > 7) {
            index -= 8;
        }
        // Tested after the shifts above, since bold can turn 7 into 15, beyond a palette of 8
        // entries.
        if (index < palette.ansiColors.size()) return palette.ansiColors[index];
        return isFg ? palette.foreground : palette.background;
    }
    case Attribute::Color::Tag::trueColor:
        return {color.red() / 255.0, color.green() / 255.0, color.blue() / 255.0, 1.0};
    case Attribute::Color::Tag::defaultPair:
        break;
    }
    if (color.payload() == 0) return isFg ? palette.foreground : palette.background;
    FrameColor other = isFg ? palette.background : palette.foreground;
    // A translucent background would otherwise give see-through text when the default is inverted.
    other.alpha = 1;
    return other;
}

uint64_t PlainColor::hash() const {
    // The low bit keeps the two cases apart: this product is even, while the hash of a resolved
    // colour is made odd.
    if (isRgb_) return (uint64_t{payload_} << 1) * 0x9E3779B97F4A7C15ull;
    return (color_.hash() << 1) | 1;
}

namespace ColorContrast {

namespace {

double linear(double x) {
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

double ratioOf(const RGB& a, const RGB& b) {
    return contrastRatio(relativeLuminance(a), relativeLuminance(b));
}

RGB mix(const RGB& c, const RGB& t, double s) {
    return {c.red + (t.red - c.red) * s, c.green + (t.green - c.green) * s, c.blue + (t.blue - c.blue) * s};
}

} // namespace

double relativeLuminance(const RGB& color) {
    return 0.2126 * linear(color.red) + 0.7152 * linear(color.green) + 0.0722 * linear(color.blue);
}

double contrastRatio(double luminanceA, double luminanceB) {
    const double lighter = std::max(luminanceA, luminanceB);
    const double darker = std::min(luminanceA, luminanceB);
    return (lighter + 0.05) / (darker + 0.05);
}

RGB nearestMix(const RGB& color, const RGB& target, double ratio, const RGB& background) {
    // Past this test `hi` starts at a mix that reaches the ratio, and each step keeps that true.
    // That is why `hi` is used for the result: `lo` may fall just short.
    if (ratioOf(target, background) < ratio) return target;
    double lo = 0, hi = 1;
    for (int i = 0; i < 20; ++i) {
        const double s = (lo + hi) * 0.5;
        if (ratioOf(mix(color, target, s), background) >= ratio)
            hi = s;
        else
            lo = s;
    }
    return mix(color, target, hi);
}

// On a background of luminance 0.1, a darker colour first goes toward black, which gives at most
// 0.15 / 0.05 = 3. For a ratio of 4.5 white is then tried, which can give 1.05 / 0.15 = 7. When
// neither end is enough, the one with more contrast is returned, the first on a tie.
RGB adjusted(const RGB& color, double ratio, const RGB& background) {
    if (ratioOf(color, background) >= ratio) return color;
    const RGB black{0, 0, 0}, white{1, 1, 1};
    const bool towardBlack = relativeLuminance(color) <= relativeLuminance(background);
    const RGB first = nearestMix(color, towardBlack ? black : white, ratio, background);
    const double firstRatio = ratioOf(first, background);
    if (firstRatio >= ratio) return first;
    const RGB second = nearestMix(color, towardBlack ? white : black, ratio, background);
    return ratioOf(second, background) > firstRatio ? second : first;
}

} // namespace ColorContrast

FrameColor dimmedColor(const FrameColor& color, const FrameColor& target) {
    return {(color.red + target.red) * 0.5, (color.green + target.green) * 0.5,
            (color.blue + target.blue) * 0.5, color.alpha};
}

FrameColor withContrast(const FrameColor& color, double ratio, const FrameColor& background) {
    // Written as a negation so that a NaN ratio also leaves the colour alone.
    if (!(ratio > 1)) return color;
    const ColorContrast::RGB c{color.red, color.green, color.blue};
    const ColorContrast::RGB a =
        ColorContrast::adjusted(c, ratio, {background.red, background.green, background.blue});
    if (a == c) return color;
    return {a.red, a.green, a.blue, color.alpha};
}

Color terminalColor(const FrameColor& color) {
    // Clamping comes first because converting a double outside the range of `uint16_t` is
    // undefined.
    const FrameColor c = FrameColor::clamped(color.red, color.green, color.blue, color.alpha);
    return Color(uint16_t(c.red * 65535), uint16_t(c.green * 65535), uint16_t(c.blue * 65535));
}

} // namespace pallux
