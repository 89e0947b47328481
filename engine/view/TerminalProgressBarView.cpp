/*
 * Draws a program's reported progress as a bar with two modes that share barX_ and barWidth_.
 * apply stores the report and shows or hides the widget; updateForCurrentState then picks a bar of
 * fixed share or a sliding one. Each mode stops the other's animation before it sets the geometry,
 * because both animations write those fields and ask for a repaint. paintEvent only draws what the
 * fields hold.
 */
#include "engine/view/TerminalProgressBarView.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPalette>

namespace pallux {

namespace {

// Each half of the to-and-fro eases in and out on its own.
qreal easeEachSweep(qreal t) {
    // Each half of t is stretched to 0 ... 1, eased and halved again: 0.125 gives 0.0625, and both
    // branches meet at 0.5.
    static const QEasingCurve sweep(QEasingCurve::InOutQuad);
    return t < 0.5 ? sweep.valueForProgress(2 * t) / 2 : 0.5 + sweep.valueForProgress(2 * t - 1) / 2;
}

} // namespace

TerminalProgressBarView::TerminalProgressBarView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // An explicit hide makes isHidden true, so resizes change nothing until apply shows the bar.
    hide();
}

void TerminalProgressBarView::setTint(std::optional<QColor> tint) {
    if (tint_ == tint) return;
    tint_ = std::move(tint);
    update();
}

QColor TerminalProgressBarView::barColor() const {
    switch (state_) {
    case ProgressReportState::pause:
        return QColor(255, 149, 0);
    case ProgressReportState::error:
        return QColor(255, 59, 48);
    // Only here does the tint count; pause and error keep their own colours whatever the host
    // sets.
    default:
        return tint_ ? *tint_ : palette().color(QPalette::Highlight);
    }
}

QRectF TerminalProgressBarView::barRect() const {
    return QRectF(barX_, 0, barWidth_, height());
}

void TerminalProgressBarView::apply(ProgressReportState state, std::optional<uint8_t> progress) {
    state_ = state;
    progress_ = progress;
    if (state == ProgressReportState::remove) {
        hide();
        stopSliding();
        if (widthAnimation_) widthAnimation_->stop();
        barX_ = 0;
        return;
    }
    // Must come before the update, which returns at once while the widget is hidden.
    show();
    raise();
    updateForCurrentState(true);
    update();
}

void TerminalProgressBarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateForCurrentState(false);
}

void TerminalProgressBarView::updateForCurrentState(bool animated) {
    if (isHidden()) return;
    // A given value wins over the state. Without one a pause fills the bar, and the other states,
    // error included, slide.
    if (progress_) {
        updateDeterminate(*progress_, animated);
    } else if (state_ == ProgressReportState::pause) {
        updateDeterminate(100, animated);
    } else {
        updateIndeterminate();
    }
}

void TerminalProgressBarView::stopSliding() {
    // The stopped animation lives until deleteLater takes effect, so slideAnimation_ may still be
    // set; the cleared size is what makes updateIndeterminate build a new slide.
    animatedSize_ = QSize();
    if (slideAnimation_) {
        slideAnimation_->stop();
        slideAnimation_->deleteLater();
    }
}

void TerminalProgressBarView::updateDeterminate(double progress, bool animated) {
    trackVisible_ = false;
    stopSliding();
    barX_ = 0;
    const double oldWidth = barWidth_;
    // Above 100 % the bar is wider than the view, which clips it.
    const double newWidth = width() * progress / 100;
    if (widthAnimation_) widthAnimation_->stop();
    barWidth_ = newWidth;
    if (animated && oldWidth != newWidth) {
        auto* animation = new QVariantAnimation(this);
        animation->setStartValue(oldWidth);
        animation->setEndValue(newWidth);
        animation->setDuration(determinateDurationMs);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            barWidth_ = value.toDouble();
            update();
        });
        widthAnimation_ = animation;
        // Put back so that the bar is drawn at its old width until the animation moves it: from 40
        // to 60 percent of 400 it grows from 160 to 240.
        barWidth_ = oldWidth;
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    update();
}

void TerminalProgressBarView::updateIndeterminate() {
    trackVisible_ = true;
    const double slideWidth = width() * barWidthRatio;
    // A view of no width has no room to slide in, so nothing is animated.
    if (!(slideWidth > 0 && slideWidth < width())) {
        stopSliding();
        barX_ = 0;
        return;
    }
    // A repeated report at the same size leaves the slide running instead of throwing it back to
    // the left edge.
    if (slideAnimation_ && animatedSize_ == size()) return;
    stopSliding();
    if (widthAnimation_) widthAnimation_->stop();
    animatedSize_ = size();
    barX_ = 0;
    barWidth_ = slideWidth;
    // There and back again: one sweep each way, for ever.
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(2 * indeterminateDurationMs);
    animation->setStartValue(0.0);
    // Halfway the bar touches the right edge: in a width of 400 it is 100 wide and travels 300.
    animation->setKeyValueAt(0.5, width() - slideWidth);
    animation->setEndValue(0.0);
    QEasingCurve curve;
    // The curve bends the time of the whole loop, so an ordinary ease would be fastest at the
    // turn; this one slows down there too.
    curve.setCustomType(easeEachSweep);
    animation->setEasingCurve(curve);
    animation->setLoopCount(-1);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        barX_ = value.toDouble();
        update();
    });
    slideAnimation_ = animation;
    animation->start();
}

void TerminalProgressBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor color = barColor();
    if (trackVisible_) {
        QColor track = color;
        track.setAlphaF(0.3);
        painter.fillRect(rect(), track);
    }
    painter.fillRect(barRect(), color);
}

} // namespace pallux
