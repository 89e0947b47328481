#pragma once

#include <QFont>

namespace velm::OVFont {

// `font` at `size` logical pixels, whatever the screen's dots per inch: a point size would grow
// with them (11 points are 14.7 pixels at 96 dpi). Whole sizes are pixel sizes; a size between
// two pixels is given in points at the primary screen's logical dots per inch.
QFont sized(QFont font, double size);

// The application font's family at `size` logical pixels and `weight`.
QFont system(double size, QFont::Weight weight = QFont::Normal);

// A text's width in `font`, as the kit lays it out.
double width(const QString& text, const QFont& font);

} // namespace velm::OVFont
