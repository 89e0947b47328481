#pragma once

#include <QFont>

namespace velm::ChromeFont {

// The sizes of the desktop's text styles the chrome uses, in logical pixels.
constexpr double caption = 10;
constexpr double body = 13;
constexpr double title2 = 17;

// `font` at `size` logical pixels, whatever the screen's dots per inch: a point size would grow
// with them (11 points are 14.7 pixels at 96 dpi). Whole sizes are pixel sizes; a size between
// two pixels is given in points at the primary screen's logical dots per inch.
QFont sized(QFont font, double size);

} // namespace velm::ChromeFont
