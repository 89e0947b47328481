/*
 * Picks one whole-pixel stroke thickness from the display scale and the underline.
 */
#include "engine/frame/GeometryGlyphItems.h"

#include <algorithm>
#include <cmath>

namespace pallux {

int geometryBaseLineThicknessPx(double scale, double underlineThickness) {
    const double fromScale = std::isfinite(scale) ? std::round(scale) : 1;
    const double fromUnderline =
        std::isfinite(scale * underlineThickness) ? std::round(scale * underlineThickness * 1.35) : 1;
    // Clamping before the cast keeps a huge finite scale within int.
    return static_cast<int>(std::clamp(std::max({1.0, fromScale, fromUnderline}), 1.0, 1024.0));
}

} // namespace pallux
