#pragma once

#include <functional>

#include "app/kit/OVHoverButton.h"

namespace velm {

// A row that is a link: its title in the accent colour across the row, underlined while the pointer
// is over it, and an optional symbol at its end. At least 30 high, padded 8 above and below.
class OVLinkRow final : public OVHoverButton {
public:
    OVLinkRow(const QString& title, const QString& symbol, std::function<void()> action, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
};

// A link drawn as text: the title underlined in the accent colour, at its natural size.
class OVTextLink final : public OVHoverButton {
public:
    OVTextLink(const QString& title, double size, std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace velm
