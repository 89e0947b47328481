/*
 * Builds fonts of a given logical pixel size and measures text in them.
 */
#include "app/kit/OVFont.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace velm::OVFont {

namespace {

double logicalDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchY() : 96.0;
}

} // namespace

QFont sized(QFont font, double size) {
    if (std::floor(size) == size)
        font.setPixelSize(int(size));
    else
        font.setPointSizeF(size * 72.0 / logicalDpi());
    return font;
}

QFont system(double size, QFont::Weight weight) {
    QFont font = sized(QGuiApplication::font(), size);
    font.setWeight(weight);
    return font;
}

double width(const QString& text, const QFont& font) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

} // namespace velm::OVFont
