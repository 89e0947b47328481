/*
 * Keeps a hover flag from enter and leave events and asks for a repaint when it changes, so that
 * subclasses can choose their look from it while painting.
 */
#include "app/kit/OVHoverButton.h"

#include <QEvent>

#include "app/kit/OVColors.h"

namespace velm {

OVHoverButton::OVHoverButton(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    // Reachable by the Tab key, while a click does not take the focus.
    setFocusPolicy(Qt::TabFocus);
}

void OVHoverButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void OVHoverButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void OVHoverButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}

bool OVHoverButton::dark() const {
    return OVColors::isDark(*this);
}

} // namespace velm
