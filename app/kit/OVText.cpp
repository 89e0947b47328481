/*
 * Shows a plain-text label whose colour comes from a token, a function of the dark flag. The token
 * is resolved into the label's own palette at construction, in setColor() and at each palette
 * change.
 */
#include "app/kit/OVText.h"

#include <QEvent>

#include "app/kit/OVFont.h"

namespace velm {

OVText::OVText(const QString& text, double size, QFont::Weight weight, OVColors::Token color, QWidget* parent)
    : QLabel(text, parent), color_(std::move(color)) {
    setFont(OVFont::system(size, weight));
    setTextFormat(Qt::PlainText);
    applyColor();
}

void OVText::setColor(OVColors::Token color, double opacity) {
    color_ = std::move(color);
    opacity_ = opacity;
    applyColor();
}

void OVText::setWrapping() {
    setWordWrap(true);
    setAlignment(Qt::AlignLeading | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // The height depends on the width, so a layout has to ask for it again as lines wrap.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void OVText::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // Setting the same colour again changes nothing, so this does not answer itself.
    if (event->type() == QEvent::PaletteChange) applyColor();
}

void OVText::applyColor() {
    // Without a token the label keeps the palette it has.
    if (!color_) return;
    QColor c = color_(OVColors::isDark(*this));
    // Opacity multiplies the token's own alpha: 0.5 of 0.5 gives 0.25.
    c.setAlphaF(c.alphaF() * opacity_);
    QPalette p = palette();
    // A matching colour that is merely inherited does not count; it has to be set on the label
    // itself.
    if (p.color(QPalette::WindowText) == c && p.isBrushSet(QPalette::Active, QPalette::WindowText)) return;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::WindowText, c);
        p.setColor(group, QPalette::Text, c);
    }
    setPalette(p);
}

OVText* ovSecondary(const QString& text, double size, QWidget* parent) {
    auto* label = new OVText(text, size, QFont::Normal, OVColors::secondaryText, parent);
    label->setWrapping();
    return label;
}

} // namespace velm
