#include "engine/view/CaretView.h"

#include <QEasingCurve>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <utility>

#include "engine/frame/SnapshotCursor.h"
#include "engine/view/TerminalView.h"
#include "platform/time/Clock.h"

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
      caretColor_(defaultCaretColor_) {
    fields_.style = style;
    // Clicks on the caret belong to the terminal beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // The caret paints every pixel of its rectangle, the view's cell included, so Qt never
    // repaints the view beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFrame(frame);
    show();
}

CaretView::~CaretView() = default;

void CaretView::setFrame(const QRectF& frame) {
    frame_ = frame;
    layer_ = QImage();
    cell_ = QImage();
    setGeometry(frame.toAlignedRect());
    update();
}

bool CaretView::caretHasFocus() const {
    return !tracksFocus_ || !terminal_ || terminal_->hasFocus();
}

void CaretView::setCaretColor(const FrameColor& color) {
    caretColor_ = color;
    layer_ = QImage();
    update();
}

void CaretView::setCaretTextColor(std::optional<FrameColor> color) {
    caretTextColor_ = color;
    layer_ = QImage();
    update();
}

void CaretView::cellChanged() {
    cell_ = QImage();
    update();
}

void CaretView::setText(const CaretRenderData& data) {
    layer_ = QImage();
    cell_ = QImage();
    fields_.setText(data, fields_.powerlineRenderMode, terminal_ ? terminal_->fallbackList() : nullptr);
    update();
}

void CaretView::updateCursorStyle() {
    layer_ = QImage();
    if (blinks(fields_.style)) {
        updateAnimation(caretHasFocus());
    } else {
        removeAllAnimations();
    }
    update();
}

void CaretView::removeAllAnimations() {
    if (blinkTimer_) delete blinkTimer_.data();
    blinkStartMs_.reset();
    if (opacity_ != 1) {
        opacity_ = 1;
        update();
    }
}

double CaretView::blinkOpacityAt(int64_t milliseconds, int64_t delayMilliseconds) {
    const int64_t t = milliseconds - delayMilliseconds;
    if (t <= 0) return 1;
    // Ease-in from 1 to 0; the way back runs the same curve backwards, which is ease-out from 0 to 1.
    static const QEasingCurve fade = bezier(0.42, 0, 1, 1);
    static const QEasingCurve back = bezier(0, 0, 0.58, 1);
    const int64_t phase = t % (2 * blinkMilliseconds);
    if (phase < blinkMilliseconds) return 1 - fade.valueForProgress(double(phase) / blinkMilliseconds);
    return back.valueForProgress(double(phase - blinkMilliseconds) / blinkMilliseconds);
}

int64_t CaretView::nowMilliseconds() {
    return int64_t(platform::uptimeNanoseconds() / 1'000'000);
}

void CaretView::startBlink(int64_t delayMilliseconds) {
    removeAllAnimations();
    blinkStartMs_ = nowMilliseconds();
    blinkDelayMs_ = delayMilliseconds;
    auto* timer = new QTimer(this);
    timer->setInterval(blinkStepMilliseconds);
    connect(timer, &QTimer::timeout, this, [this] { stepBlink(); });
    timer->start();
    blinkTimer_ = timer;
}

void CaretView::stepBlink() {
    if (blinkStartMs_) showBlinkPhase(nowMilliseconds() - *blinkStartMs_);
}

void CaretView::showBlinkPhase(int64_t elapsedMilliseconds) {
    const double opacity = blinkOpacityAt(elapsedMilliseconds, blinkDelayMs_);
    if (opacity == opacity_) return;
    opacity_ = opacity;
    // A caret nobody can see is left undrawn; the next step that can be seen draws its phase.
    const QWindow* shownIn = window()->windowHandle();
    if (isVisible() && (!shownIn || shownIn->isExposed())) {
        fadeStepPending_ = true;
        update();
    }
}

void CaretView::setBlinkTime(int64_t milliseconds) {
    if (!blinkStartMs_) return;
    blinkStartMs_ = nowMilliseconds() - milliseconds;
    showBlinkPhase(milliseconds);
}

void CaretView::updateAnimation(bool on) {
    removeAllAnimations();
    if (on) startBlink(0);
}

void CaretView::resetBlinkAfterInput() {
    if ((tracksFocus_ && terminal_ && !terminal_->hasFocus()) || !blinks(fields_.style)) return;
    startBlink(blinkMilliseconds);
}

void CaretView::paintEvent(QPaintEvent*) {
    const bool fadeStepOnly = std::exchange(fadeStepPending_, false);
    if (!terminal_) return;
    const double scale = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1;
    const QSize pixels = (QSizeF(width(), height()) * scale).toSize();
    // A paint that is not a fade step may come from the view repainting beneath the caret (an
    // expose, a resize, new cells): the cell is taken again then.
    if (!fadeStepOnly || cell_.isNull() || cell_.size() != pixels || cell_.devicePixelRatio() != scale) {
        cell_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        cell_.setDevicePixelRatio(scale);
        cell_.fill(Qt::transparent);
        QPainter painter(&cell_);
        painter.translate(-QPointF(geometry().topLeft()));
        terminal_->paintContents(painter, geometry());
    }
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), cell_);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (opacity_ <= 0) return;
    // The caret is drawn as a layer of its own, cleared first, then laid over the cell: drawn
    // straight over the cell it would clear the cell's pixels (a hollow caret would read as a
    // solid block, a bar as a dark cell). The layer is kept while nothing it shows changes, so a
    // step of the fade only lays it over again.
    const bool focused = caretHasFocus();
    if (layer_.isNull() || layer_.size() != pixels || layer_.devicePixelRatio() != scale ||
        layerFocused_ != focused) {
        layer_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        layer_.setDevicePixelRatio(scale);
        layer_.fill(Qt::transparent);
        QPainter layerPainter(&layer_);
        drawCursor(layerPainter, QRectF(QPointF(0, 0), frame_.size()), focused, fields_, terminal_.data());
        layerFocused_ = focused;
    }
    painter.setOpacity(opacity_);
    painter.drawImage(QPointF(0, 0), layer_);
}

} // namespace pallux
