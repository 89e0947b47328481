#pragma once

#include <QAbstractButton>

class QPropertyAnimation;

namespace velm {

// The kit's switch: a 30 by 18 track with a 14 pixel knob, padded to a 34 by 28 area that takes the
// clicks. Toggling slides the knob and blends the track colour over 150 ms, easing out.
class OVSwitch final : public QAbstractButton {
public:
    explicit OVSwitch(const QString& label = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {34, 28}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The knob's travel from off (0) to on (1), as drawn now.
    double knob() const;
    // The slide; tests drive it through its current time.
    QPropertyAnimation* animation() const { return animation_; }
    // Where the knob's left edge and the track colour are at the current travel.
    double knobLeft() const;
    QColor trackColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    QPropertyAnimation* animation_;
};

} // namespace velm
