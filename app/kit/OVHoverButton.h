#pragma once

#include <QAbstractButton>

namespace velm {

// A painted button of the kit that knows whether the pointer is over it, and repaints when that or
// the palette changes.
class OVHoverButton : public QAbstractButton {
public:
    explicit OVHoverButton(QWidget* parent = nullptr);
    bool hovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool dark() const;

private:
    bool hovered_ = false;
};

} // namespace velm
