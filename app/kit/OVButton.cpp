/*
 * Sizes and paints a push button from its title, its look and its current state. The three colour
 * methods choose from primary_, role_ and the pressed state, and paintEvent draws just what they
 * return, so they also tell what is on screen.
 */
#include "app/kit/OVButton.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "app/kit/OVColors.h"
#include "app/kit/OVFont.h"

namespace velm {

namespace {

constexpr double kButtonRadius = 9;
constexpr double kPadX = 12;
constexpr double kPadY = 4;
constexpr int kMinHeight = 30;

} // namespace

OVButton::OVButton(const QString& title, bool primary, Role role, QWidget* parent)
    : OVHoverButton(parent), primary_(primary), role_(role) {
    setText(title);
    setFont(OVFont::system(14, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize OVButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    // A title 40.2 wide gives 40.2 + 24 = 64.2, rounded up to 65 so that it is not elided at its
    // own hint.
    const int width = int(std::ceil(metrics.horizontalAdvance(text()) + 2 * kPadX));
    const int height = std::max(kMinHeight, int(std::ceil(metrics.height() + 2 * kPadY)));
    return {width, height};
}

QColor OVButton::fillColor() const {
    // The primary look comes first: it ignores both the pressed state and the destructive role.
    if (primary_) return OVColors::accent(dark());
    return isDown() ? OVColors::hover(dark()) : OVColors::surface(dark());
}

QColor OVButton::textColor() const {
    if (primary_) return OVColors::onAccent(dark());
    return role_ == Role::destructive ? OVColors::danger(dark()) : OVColors::text(dark());
}

QColor OVButton::outlineColor() const {
    return primary_ ? QColor(Qt::transparent) : OVColors::border(dark());
}

void OVButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The opacity covers fill, outline and text alike, so a disabled button needs no colours of
    // its own.
    p.setOpacity(isEnabled() ? 1.0 : 0.5);
    const QRectF shape = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    p.drawRoundedRect(shape, kButtonRadius, kButtonRadius);
    // The outline lies inside the shape.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(outlineColor(), 1));
    p.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), kButtonRadius - 0.5, kButtonRadius - 0.5);
    p.setPen(textColor());
    p.setFont(font());
    // A button made narrower than its hint elides its title within this padded width.
    const QRectF textRect = shape.adjusted(kPadX, kPadY, -kPadX, -kPadY);
    p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine,
               QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, textRect.width()));
}

} // namespace velm
