/*
 * Maps a position and a knob size given as fractions onto the whole numbers of a QScrollBar, and
 * draws the overlay knob separately. TerminalScroller keeps the values and takes the mouse in both
 * styles; in the overlay style its own painting is skipped. OverlayScrollerIndicator asks it for
 * the knob's rectangle at each paint, so the two cannot disagree about the place.
 */
#include "engine/view/TerminalScroller.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace pallux {

TerminalScroller::TerminalScroller(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
    setRange(0, resolution);
    setFocusPolicy(Qt::NoFocus);
}

void TerminalScroller::setKnobProportion(double proportion) {
    // The knob takes pageStep / (range + pageStep) of the track.
    const double p = std::clamp(std::isnan(proportion) ? 1.0 : proportion, 0.0, 0.999999);
    // Solves p = step / (resolution + step) for the step: a quarter gives 333333, and 333333 /
    // 1333333 is a quarter again.
    const int step = int(std::lround(double(resolution) * p / (1 - p)));
    // A step set again repaints the bar even when it is the same; the view sets it every frame.
    if (step != pageStep()) setPageStep(step);
}

double TerminalScroller::knobProportion() const {
    return double(pageStep()) / double(maximum() - minimum() + pageStep());
}

void TerminalScroller::setDoubleValue(double value) {
    // NaN counts as the top; 0.5 is stored as 500000.
    setValue(int(std::lround(std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 1.0) * resolution)));
}

double TerminalScroller::doubleValue() const {
    return double(sliderPosition()) / double(resolution);
}

QRect TerminalScroller::knobRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

void TerminalScroller::setOverlayStyle(bool overlay) {
    overlayStyle_ = overlay;
    setAttribute(Qt::WA_OpaquePaintEvent, !overlay);
}

void TerminalScroller::paintEvent(QPaintEvent* event) {
    if (overlayStyle_) return;
    QScrollBar::paintEvent(event);
}

void TerminalScroller::mousePressEvent(QMouseEvent* event) {
    // Reported before the base class acts, and the end after it has acted, so value changes made
    // by the press or the release fall within the tracking.
    if (trackingChanged) trackingChanged(true);
    QScrollBar::mousePressEvent(event);
}

void TerminalScroller::mouseReleaseEvent(QMouseEvent* event) {
    QScrollBar::mouseReleaseEvent(event);
    if (trackingChanged) trackingChanged(false);
}

OverlayScrollerIndicator::OverlayScrollerIndicator(TerminalScroller* scroller, QWidget* parent)
    : QWidget(parent), scroller_(scroller) {
    setObjectName(QStringLiteral("PalluxOverlayScrollerIndicator"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
}

void OverlayScrollerIndicator::setOpacity(double opacity) {
    opacity_ = std::clamp(opacity, 0.0, 1.0);
    update();
}

void OverlayScrollerIndicator::paintEvent(QPaintEvent*) {
    if (!scroller_ || opacity_ <= 0) return;
    // The rectangle is in the scroller's coordinates and is used here unchanged, so the indicator
    // must cover the same place as the scroller.
    const QRect knob = scroller_->knobRect();
    if (knob.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = palette().color(QPalette::WindowText);
    // Even at full opacity the knob lets the text show through; at 0.5 its alpha is 0.275.
    color.setAlphaF(float(0.55 * opacity_));
    QPainterPath path;
    // Half the width as radius makes the ends round.
    const double radius = knob.width() / 2.0;
    path.addRoundedRect(QRectF(knob), radius, radius);
    painter.fillPath(path, color);
}

} // namespace pallux
