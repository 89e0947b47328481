// The bell: the host's style, the rate limit, and the visual flash over the view.

#include <QPainter>
#include <QVariantAnimation>

#include "engine/view/TerminalView.h"
#include "platform/time/Clock.h"

namespace pallux {

namespace {

// A wash of one colour over the whole view whose opacity the flash animates; it deletes itself
// when the flash ends. Clicks pass through it.
class VisualBellOverlay final : public QWidget {
public:
    static constexpr int durationMs = 200;
    static constexpr double peakOpacity = 0.35;

    VisualBellOverlay(QWidget* parent, QColor color) : QWidget(parent), color_(color) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        // The dynamic property carries the current opacity from the animation to paintEvent; 0
        // keeps a paint before the first tick invisible.
        setProperty("opacity", 0.0);
        auto* animation = new QVariantAnimation(this);
        animation->setObjectName("visualBell");
        animation->setDuration(durationMs);
        animation->setStartValue(0.0);
        // The flash peaks at 30% of its run and fades over the rest: 60 ms up and 140 ms down when
        // durationMs is 200.
        animation->setKeyValueAt(0.3, peakOpacity);
        animation->setEndValue(0.0);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            setProperty("opacity", value.toDouble());
            update();
        });
        connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
        animation->start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setOpacity(property("opacity").toDouble());
        painter.fillRect(rect(), color_);
    }

private:
    QColor color_;
};

} // namespace

void TerminalView::setBellStyle(BellStyle style) {
    // The style is kept twice, here to choose sound or flash and in the policy for its delivery
    // decision, so both must change together.
    bellStyle_ = style;
    bellPolicy_.setStyle(style);
}

void TerminalView::deliverBell() {
    const uint64_t now = bellClock_ ? bellClock_() : platform::uptimeNanoseconds();
    if (!bellPolicy_.shouldDeliver(now)) return;
    const bool sound = bellStyle_ == BellStyle::sound || bellStyle_ == BellStyle::soundAndVisual;
    const bool visual = bellStyle_ == BellStyle::visual || bellStyle_ == BellStyle::soundAndVisual;
    if (sound && terminalDelegate_) terminalDelegate_->bell(*this);
    if (visual) flashVisualBell();
}

void TerminalView::flashVisualBell() {
    // A bell during a flash drops the running overlay and starts a new one from zero, so washes do
    // not pile up.
    if (visualBellOverlay_) visualBellOverlay_->deleteLater();
    const FrameColor fg = nativeForegroundColor();
    auto* overlay =
        new VisualBellOverlay(this, QColor::fromRgbF(float(fg.red), float(fg.green), float(fg.blue)));
    overlay->setGeometry(rect());
    // A child added to a parent already on screen stays hidden until shown; raise then puts it
    // above its siblings.
    overlay->show();
    overlay->raise();
    visualBellOverlay_ = overlay;
}

} // namespace pallux
