#pragma once

#include <cstdint>
#include <functional>

#include <QColor>

class QPalette;
class QWidget;

namespace velm {

// The kit's palette: every colour is a function of the one dark flag, which a widget takes from its
// palette's window colour.
namespace OVColors {

// The sRGB colour of `darkValue` on dark and of `lightValue` on light, each 0xRRGGBB at alpha 1.
QColor dynamic(uint32_t lightValue, uint32_t darkValue, bool dark);

// Whether a palette is dark: the lightness of its window colour is below the middle.
bool isDark(const QPalette& palette);
// The dark flag a widget draws under.
bool isDark(const QWidget& widget);

QColor accent(bool dark);
QColor onAccent(bool dark);
QColor background(bool dark);
QColor sidebar(bool dark);
QColor surface(bool dark);
QColor hover(bool dark);
QColor text(bool dark);
QColor secondaryText(bool dark);
QColor border(bool dark);
QColor danger(bool dark);
QColor switchOff(bool dark);
QColor attention(bool dark);

// The application puts its own accent and the text colour on it in place of the kit's defaults,
// before any window shows. An empty function restores the default.
using Token = std::function<QColor(bool dark)>;
void setAccent(Token token);
void setOnAccent(Token token);

} // namespace OVColors

} // namespace velm
