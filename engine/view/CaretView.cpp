#include "engine/view/CaretView.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPauseAnimation>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>

#include <cmath>

#include "engine/frame/SnapshotCursor.h"
#include "engine/view/TerminalView.h"

namespace pallux {

namespace {

// The caret's default: the system's selected-control colour, which on this platform is the
// highlight colour of the palette the caret is made with.
FrameColor selectedControlColor(const QPalette& palette) {
    const QColor color = palette.color(QPalette::Active, QPalette::Highlight);
    return FrameColor::clamped(color.redF(), color.greenF(), color.blueF(), 1);
}

bool blinks(CursorStyle style) {
    return style == CursorStyle::blinkBlock || style == CursorStyle::blinkUnderline ||
           style == CursorStyle::blinkBar;
}

QEasingCurve bezier(double x1, double y1, double x2, double y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

} // namespace

CaretView::CaretView(const QRectF& frame, CursorStyle style, TerminalView* terminal)
    : QWidget(terminal), terminal_(terminal), defaultCaretColor_(selectedControlColor(palette())),
      caretColor_(defaultCaretColor_), effect_(new QGraphicsOpacityEffect(this)) {
    fields_.style = style;
    // Clicks on the caret belong to the terminal beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    effect_->setOpacity(1);
    setGraphicsEffect(effect_);
    setFrame(frame);
    show();
}

CaretView::~CaretView() = default;

void CaretView::setFrame(const QRectF& frame) {
    frame_ = frame;
    setGeometry(frame.toAlignedRect());
    update();
}

bool CaretView::caretHasFocus() const {
    return !tracksFocus_ || !terminal_ || terminal_->hasFocus();
}

void CaretView::setCaretColor(const FrameColor& color) {
    caretColor_ = color;
    update();
}

void CaretView::setCaretTextColor(std::optional<FrameColor> color) {
    caretTextColor_ = color;
    update();
}

void CaretView::setText(const CaretRenderData& data) {
    fields_.setText(data, fields_.powerlineRenderMode, terminal_ ? terminal_->fallbackList() : nullptr);
    update();
}

void CaretView::updateCursorStyle() {
    if (blinks(fields_.style)) {
        updateAnimation(caretHasFocus());
    } else {
        removeAllAnimations();
    }
    update();
}

void CaretView::removeAllAnimations() {
    if (animation_) {
        animation_->stop();
        delete animation_;
    }
    effect_->setOpacity(1);
}

QSequentialAnimationGroup* CaretView::makeBlink() {
    auto* blink = new QSequentialAnimationGroup;
    auto* fade = new QPropertyAnimation(effect_, "opacity");
    fade->setDuration(blinkMilliseconds);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    // Ease-in; the way back runs the same curve backwards, which is ease-out from 0 to 1.
    fade->setEasingCurve(bezier(0.42, 0, 1, 1));
    auto* back = new QPropertyAnimation(effect_, "opacity");
    back->setDuration(blinkMilliseconds);
    back->setStartValue(0.0);
    back->setEndValue(1.0);
    back->setEasingCurve(bezier(0, 0, 0.58, 1));
    blink->addAnimation(fade);
    blink->addAnimation(back);
    blink->setLoopCount(-1);
    return blink;
}

void CaretView::startAnimation(QAbstractAnimation* animation) {
    animation->setParent(this);
    animation_ = animation;
    animation->start();
}

void CaretView::updateAnimation(bool on) {
    removeAllAnimations();
    if (on) startAnimation(makeBlink());
}

void CaretView::resetBlinkAfterInput() {
    if ((tracksFocus_ && terminal_ && !terminal_->hasFocus()) || !blinks(fields_.style)) return;
    removeAllAnimations();
    auto* delayed = new QSequentialAnimationGroup;
    delayed->addPause(blinkMilliseconds);
    delayed->addAnimation(makeBlink());
    startAnimation(delayed);
}

double CaretView::opacity() const {
    return effect_->opacity();
}

QAbstractAnimation* CaretView::blinkAnimation() const {
    return animation_;
}

void CaretView::paintEvent(QPaintEvent*) {
    if (!terminal_) return;
    // The caret is drawn as a layer of its own, cleared first, then laid over the cell: drawn
    // straight onto the window it would clear the cell's pixels, which an opaque window shows
    // black (a hollow caret would read as a solid block, a bar as a dark cell).
    const double scale = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1;
    QImage layer((QSizeF(width(), height()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(scale);
    layer.fill(Qt::transparent);
    {
        QPainter painter(&layer);
        drawCursor(painter, QRectF(QPointF(0, 0), frame_.size()), caretHasFocus(), fields_, terminal_.data());
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), layer);
}

} // namespace pallux
