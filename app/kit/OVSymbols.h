#pragma once

#include <functional>

#include <QColor>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace velm::OVSymbols {

// Draws the named symbol at `size` logical pixels in one colour. The application fills it with its
// own symbol table; without one the kit draws no symbols.
using Painter = std::function<QPixmap(const QString& symbol, int size, QColor tint, qreal devicePixelRatio)>;
void setPainter(Painter painter);

// The symbol's pixmap, or a null pixmap when no painter is set or it knows no such symbol.
QPixmap pixmap(const QString& symbol, int size, QColor tint, qreal devicePixelRatio);
// Paints the symbol centred in `frame`.
void paint(QPainter& painter, const QRectF& frame, const QString& symbol, int size, QColor tint);

} // namespace velm::OVSymbols
