#include "engine/view/CaretView.h"

#include <QEasingCurve>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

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

// Where in a period of the blink (after its solid hold) the fade takes its steps, ascending: the
// first whole millisecond past each middle between two levels, on the way to clear and back, and
// the two ends. The last is the period's end, where the next period's solid caret begins.
const std::vector<int64_t>& blinkStepOffsets() {
    static const std::vector<int64_t> offsets = [] {
        constexpr int64_t half = CaretView::blinkMilliseconds;
        constexpr int levels = CaretView::blinkFadeLevels;
        // The curve falls through the first half period and rises through the second: halving
        // finds where it first lies on the far side of `level`.
        const auto crossing = [](int64_t from, double level, bool falling) {
            int64_t before = from, after = from + half;
            while (after - before > 1) {
                const int64_t middle = (before + after) / 2;
                const double opacity = CaretView::blinkOpacityAt(middle, 0);
                ((falling ? opacity <= level : opacity >= level) ? after : before) = middle;
            }
            return after;
        };
        std::vector<int64_t> steps;
        for (int k = levels - 1; k >= 0; --k)
            steps.push_back(crossing(0, (k + 0.5) / levels, true));
        steps.push_back(half);
        for (int k = 0; k < levels; ++k)
            steps.push_back(crossing(half, (k + 0.5) / levels, false));
        steps.push_back(2 * half);
        return steps;
    }();
    return offsets;
}

// A premultiplied pixel times alpha/255, each channel rounded.
QRgb scaled(QRgb pixel, uint32_t alpha) {
    uint32_t redBlue = (pixel & 0xff00ffu) * alpha;
    redBlue = ((redBlue + ((redBlue >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    uint32_t alphaGreen = ((pixel >> 8) & 0xff00ffu) * alpha;
    alphaGreen = (alphaGreen + ((alphaGreen >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return redBlue | alphaGreen;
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

int64_t CaretView::blinkStepDelay(int64_t milliseconds, int64_t delayMilliseconds) {
    const std::vector<int64_t>& offsets = blinkStepOffsets();
    const int64_t t = milliseconds - delayMilliseconds;
    // Solid until the hold is over and the fade has gone its first step.
    if (t < 0) return offsets.front() - t;
    const int64_t phase = t % (2 * blinkMilliseconds);
    return *std::upper_bound(offsets.begin(), offsets.end(), phase) - phase;
}

int64_t CaretView::nowMilliseconds() {
    return int64_t(platform::uptimeNanoseconds() / 1'000'000);
}

void CaretView::startBlink(int64_t delayMilliseconds) {
    removeAllAnimations();
    blinkStartMs_ = nowMilliseconds();
    blinkDelayMs_ = delayMilliseconds;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this] { stepBlink(); });
    blinkTimer_ = timer;
    scheduleBlinkStep(0);
}

void CaretView::scheduleBlinkStep(int64_t elapsedMilliseconds) {
    if (!blinkTimer_) return;
    const int64_t wait = blinkStepDelay(elapsedMilliseconds, blinkDelayMs_);
    nextStepMs_ = elapsedMilliseconds + wait;
    blinkTimer_->start(int(wait));
}

void CaretView::stepBlink() {
    if (!blinkStartMs_) return;
    const int64_t elapsed = std::max(nowMilliseconds() - *blinkStartMs_, nextStepMs_);
    showBlinkPhase(elapsed);
    scheduleBlinkStep(elapsed);
}

void CaretView::showBlinkPhase(int64_t elapsedMilliseconds) {
    const double opacity = blinkOpacityAt(elapsedMilliseconds, blinkDelayMs_);
    if (opacity == opacity_) return;
    opacity_ = opacity;
    // A caret nobody can see is left undrawn; the next step that can be seen draws its phase.
    const QWindow* shownIn = window()->windowHandle();
    if (!isVisible() || (shownIn && !shownIn->isExposed())) return;
    // With the cell at hand the step is laid over it now: a step that leaves every pixel as it
    // was (a caret the colour of its cell, or too small a change) is not painted at all.
    if (!fadeStepPending_) {
        const Pixels now = pixels();
        if (cellUsable(now) && !composeShown(now)) return;
    }
    fadeStepPending_ = true;
    update();
}

void CaretView::setBlinkTime(int64_t milliseconds) {
    if (!blinkStartMs_) return;
    blinkStartMs_ = nowMilliseconds() - milliseconds;
    showBlinkPhase(milliseconds);
    scheduleBlinkStep(milliseconds);
}

void CaretView::updateAnimation(bool on) {
    removeAllAnimations();
    if (on) startBlink(0);
}

void CaretView::resetBlinkAfterInput() {
    if ((tracksFocus_ && terminal_ && !terminal_->hasFocus()) || !blinks(fields_.style)) return;
    startBlink(blinkMilliseconds);
}

CaretView::Pixels CaretView::pixels() const {
    // The ratio is looked up through the window and its screen: once per step or paint.
    const double ratio = devicePixelRatioF();
    const double scale = ratio > 0 ? ratio : 1;
    return {(QSizeF(width(), height()) * scale).toSize(), scale};
}

bool CaretView::cellUsable(const Pixels& pixels) const {
    return !cell_.isNull() && cell_.size() == pixels.size && cell_.devicePixelRatio() == pixels.scale;
}

bool CaretView::ensureLayer(const Pixels& pixels) {
    if (!terminal_) return false;
    // The caret is drawn as a layer of its own, cleared first, then laid over the cell: drawn
    // straight over the cell it would clear the cell's pixels (a hollow caret would read as a
    // solid block, a bar as a dark cell). The layer is kept while nothing it shows changes, so a
    // step of the fade only lays it over again.
    const bool focused = caretHasFocus();
    if (layer_.isNull() || layer_.size() != pixels.size || layer_.devicePixelRatio() != pixels.scale ||
        layerFocused_ != focused) {
        layer_ = QImage(pixels.size, QImage::Format_ARGB32_Premultiplied);
        layer_.setDevicePixelRatio(pixels.scale);
        layer_.fill(Qt::transparent);
        QPainter layerPainter(&layer_);
        drawCursor(layerPainter, QRectF(QPointF(0, 0), frame_.size()), focused, fields_, terminal_.data());
        layerFocused_ = focused;
    }
    return true;
}

bool CaretView::composeShown(const Pixels& pixels) {
    if (!cellUsable(pixels) || !ensureLayer(pixels)) return false;
    const uint32_t alpha = uint32_t(std::lround(std::clamp(opacity_, 0.0, 1.0) * 255));
    const auto key = std::make_tuple(cell_.cacheKey(), layer_.cacheKey(), alpha);
    if (!shown_.isNull() && key == shownFrom_) return false;
    shownFrom_ = key;
    // Source over with the layer scaled by the opacity, as a painter with that opacity would lay it.
    QImage next(cell_.size(), QImage::Format_ARGB32_Premultiplied);
    next.setDevicePixelRatio(cell_.devicePixelRatio());
    const int columns = next.width(), rows = next.height();
    for (int y = 0; y < rows; ++y) {
        const auto* cell = reinterpret_cast<const QRgb*>(cell_.constScanLine(y));
        const auto* layer = reinterpret_cast<const QRgb*>(layer_.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(next.scanLine(y));
        for (int x = 0; x < columns; ++x) {
            const QRgb over = scaled(layer[x], alpha);
            out[x] = over + scaled(cell[x], 255 - uint32_t(qAlpha(over)));
        }
    }
    if (next == shown_) return false;
    shown_ = std::move(next);
    return true;
}

void CaretView::paintEvent(QPaintEvent*) {
    const bool fadeStepOnly = std::exchange(fadeStepPending_, false);
    if (!terminal_) return;
    // A paint that is not a fade step may come from the view repainting beneath the caret (an
    // expose, a resize, new cells): the cell is taken again then.
    const Pixels now = pixels();
    if (!fadeStepOnly || !cellUsable(now)) {
        cell_ = QImage(now.size, QImage::Format_ARGB32_Premultiplied);
        cell_.setDevicePixelRatio(now.scale);
        cell_.fill(Qt::transparent);
        QPainter painter(&cell_);
        painter.translate(-QPointF(geometry().topLeft()));
        terminal_->paintContents(painter, geometry());
    }
    // Lays the caret over the cell unless a fade step did already.
    composeShown(now);
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), shown_);
}

} // namespace pallux
