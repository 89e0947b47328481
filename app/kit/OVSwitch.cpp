/*
 * Draws an on/off switch whose whole look follows one number, the knob's travel from 0 to 1.
 * Toggling starts an animation that writes this number into a dynamic property, each write reaches
 * event() as a property change and asks for a repaint, and painting derives both the knob's place
 * and the track's colour from it.
 */
#include "app/kit/OVSwitch.h"

#include <QEvent>
#include <QPainter>
#include <QPropertyAnimation>

#include "app/kit/OVAccessible.h"
#include "app/kit/OVColors.h"

namespace velm {

namespace {

constexpr const char* kKnob = "knob";
const QRectF kTrack(2, 5, 30, 18);
constexpr double kKnobSize = 14;
constexpr double kKnobOff = 2;
// The track's 30 less the 14 of the knob and a gap of 2 at each end leaves 12, so the knob's left
// edge runs from 4 to 16.
constexpr double kTravel = 12;

// Mixes each channel linearly: 0.2 to 0.6 at t = 0.5 gives 0.4. Alpha is not carried over, so the
// result is opaque.
QColor blend(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t));
}

} // namespace

OVSwitch::OVSwitch(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setAccessibleName(label);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    OVAccessible::describe(this, QAccessible::CheckBox);
    // The knob's travel is a dynamic property, which the animation drives and paint reads.
    setProperty(kKnob, 0.0);
    // Made after the property is set, since Qt warns about animating a property its target does
    // not have.
    animation_ = new QPropertyAnimation(this, kKnob, this);
    animation_->setDuration(150);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        animation_->stop();
        // Starts from where the knob is now, so a toggle in mid-slide turns back from, say, 0.6
        // without a jump.
        animation_->setStartValue(knob());
        animation_->setEndValue(on ? 1.0 : 0.0);
        animation_->start();
    });
}

double OVSwitch::knob() const {
    return property(kKnob).toDouble();
}

double OVSwitch::knobLeft() const {
    return kTrack.left() + kKnobOff + kTravel * knob();
}

QColor OVSwitch::trackColor() const {
    const bool dark = OVColors::isDark(*this);
    return blend(OVColors::switchOff(dark), OVColors::accent(dark), knob());
}

bool OVSwitch::event(QEvent* event) {
    if (event->type() == QEvent::DynamicPropertyChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::EnabledChange)
        update();
    return QAbstractButton::event(event);
}

void OVSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(trackColor());
    p.drawRoundedRect(kTrack, kTrack.height() / 2, kTrack.height() / 2);
    const QRectF knobRect(knobLeft(), kTrack.top() + (kTrack.height() - kKnobSize) / 2, kKnobSize, kKnobSize);
    // The knob's soft shadow: half a pixel down, half a pixel of blur.
    p.setBrush(QColor(0, 0, 0, int(0.18 * 255)));
    // Drawn before the knob, which then covers all but its rim. It is 15 across and spans 7 to 22
    // vertically, against the knob's 7 to 21.
    p.drawEllipse(knobRect.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5));
    p.setBrush(OVColors::surface(OVColors::isDark(*this)));
    p.drawEllipse(knobRect);
}

} // namespace velm
