/*
 * Fills a widget with the colour its function returns for the current look, asked at each paint,
 * so a palette change needs only a repaint.
 */
#include "app/kit/OVFill.h"

#include <QEvent>
#include <QPainter>

namespace velm {

OVFill::OVFill(OVColors::Token color, QWidget* parent) : QWidget(parent), color_(std::move(color)) {}

void OVFill::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), color_(OVColors::isDark(*this)));
}

void OVFill::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(event);
}

} // namespace velm
