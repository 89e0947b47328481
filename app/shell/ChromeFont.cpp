#include "app/shell/ChromeFont.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace velm::ChromeFont {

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

} // namespace velm::ChromeFont
