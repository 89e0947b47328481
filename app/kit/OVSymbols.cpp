/*
 * Keeps one painter function for the whole process and passes symbol requests to it.
 */
#include "app/kit/OVSymbols.h"

#include <QPainter>

namespace velm::OVSymbols {

namespace {

// Created on first use, so it is ready even for a call made while other globals are being
// initialised.
Painter& current() {
    static Painter painter;
    return painter;
}

} // namespace

void setPainter(Painter painter) {
    current() = std::move(painter);
}

QPixmap pixmap(const QString& symbol, int size, QColor tint, qreal devicePixelRatio) {
    // Calling an empty std::function would throw.
    if (!current()) return {};
    return current()(symbol, size, tint, devicePixelRatio);
}

void paint(QPainter& painter, const QRectF& frame, const QString& symbol, int size, QColor tint) {
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap image = pixmap(symbol, size, tint, dpr);
    if (image.isNull()) return;
    const QSizeF logical = image.deviceIndependentSize();
    // Centres by logical size: 32 device pixels at ratio 2 count as 16, so in a frame from 0 to 20
    // the picture starts at 2.
    const QPointF at(frame.center().x() - logical.width() / 2, frame.center().y() - logical.height() / 2);
    painter.drawPixmap(at, image);
}

} // namespace velm::OVSymbols
