/*
 * Paints a label's text elided to the current width, while the layout may shrink it to the width
 * of an ellipsis.
 */
#include "app/shell/OneLineLabel.h"

#include <QPainter>
#include <QStyle>

namespace velm {

OneLineLabel::OneLineLabel(const QString& text, QWidget* parent, Qt::TextElideMode mode)
    : QLabel(text, parent), mode_(mode) {
    // Painting draws the string as it is, so markup must not be interpreted for the size hints
    // either.
    setTextFormat(Qt::PlainText);
}

QString OneLineLabel::shownText() const {
    return fontMetrics().elidedText(text(), mode_, contentsRect().width());
}

QSize OneLineLabel::minimumSizeHint() const {
    if (text().isEmpty()) return QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    // With an ellipsis 9 pixels wide and side margins of 2 each, the minimum is 13.
    return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + margins.left() + margins.right(),
            QLabel::minimumSizeHint().height()};
}

void OneLineLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(),
                          isEnabled(), shownText(), foregroundRole());
}

} // namespace velm
