/*
 * Paints a small round dot and routes its mouse events and texts according to whether the
 * attention has a help text.
 */
#include "app/kit/OVAttention.h"

#include <QPainter>

#include "app/kit/OVColors.h"
#include "app/kit/OVProbe.h"

namespace velm {

OVAttentionDot::OVAttentionDot(const OVAttention& attention, QWidget* parent) : QWidget(parent) {
    setFixedSize(7, 7);
    // Without help, mouse events pass to the widget underneath; with help the dot must take them
    // itself, or its tooltip would not show.
    setAttribute(Qt::WA_TransparentForMouseEvents, !attention.help);
    if (attention.help) setToolTip(*attention.help);
    ovProbe(this, QStringLiteral("attention"));
    new OVProbeText(this, QStringLiteral("attentionHelp"), attention.help);
    new OVProbeText(this, QStringLiteral("attentionAccessibility"), attention.accessibilityValue());
}

void OVAttentionDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(OVColors::attention(OVColors::isDark(*this)));
    p.drawEllipse(QRectF(rect()));
}

} // namespace velm
