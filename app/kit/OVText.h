#pragma once

#include <QLabel>

#include "app/kit/OVColors.h"

namespace velm {

// A label of the kit: a font size in logical pixels, a colour token that follows the dark flag
// (again at every palette change) and an opacity.
class OVText : public QLabel {
public:
    OVText(const QString& text, double size, QFont::Weight weight, OVColors::Token color, QWidget* parent = nullptr);

    void setColor(OVColors::Token color, double opacity = 1);
    // Wraps to as many lines as the width needs, never cut vertically, full width.
    void setWrapping();

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColor();
    OVColors::Token color_;
    double opacity_ = 1;
};

// The kit's secondary text: `size` pixels, the secondary text colour, wrapping.
OVText* ovSecondary(const QString& text, double size, QWidget* parent = nullptr);

} // namespace velm
