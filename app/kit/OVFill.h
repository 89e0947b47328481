#pragma once

#include <QWidget>

#include "app/kit/OVColors.h"

namespace velm {

// A widget filled with one of the kit's colours: a column's background, a divider, a separator.
class OVFill : public QWidget {
public:
    explicit OVFill(OVColors::Token color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    OVColors::Token color_;
};

} // namespace velm
