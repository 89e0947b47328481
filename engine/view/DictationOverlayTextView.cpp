/*
 * Lays the text out twice with one helper: when it is set, to count the lines and size the widget,
 * and in each paint, to draw it. The stored count also decides how many background bands are
 * filled. Setting text or colour schedules a repaint.
 */
#include "engine/view/DictationOverlayTextView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace pallux {

namespace {

// Breaks the text into lines, the first narrower by the indent, each `lineHeight` high.
void layOut(QTextLayout& layout, double width, double indent, double lineHeight, int& count) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        const double x = count == 0 ? indent : 0;
        // The width is set before the height is read, since a line holds no text until then. It
        // stays at least 1 even when the indent reaches the right edge.
        line.setLineWidth(std::max(1.0, width - x));
        line.setPosition(QPointF(x, count * lineHeight + (lineHeight - line.height()) / 2));
        ++count;
    }
    layout.endLayout();
}

} // namespace

DictationOverlayTextView::DictationOverlayTextView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 0, 0);
    raise();
}

void DictationOverlayTextView::setOverlayBackgroundColor(const QColor& color) {
    overlayBackgroundColor_ = color;
    update();
}

void DictationOverlayTextView::setMarkedText(const QString& text, const QFont& font, const QColor& foreground,
                                             double lineHeight, double firstLineIndent, double width) {
    text_ = text;
    font_ = font;
    foreground_ = foreground;
    lineHeight_ = lineHeight;
    firstLineIndent_ = firstLineIndent;
    QTextLayout layout(text_, font_);
    layOut(layout, width, firstLineIndent_, lineHeight_, lineCount_);
    // Rounds up so that a fractional last row is not cut off: three rows of 17.5 give 53. A count
    // of 0 still leaves one row.
    resize(static_cast<int>(std::ceil(width)),
           static_cast<int>(std::ceil(std::max(1, lineCount_) * lineHeight_)));
    update();
}

void DictationOverlayTextView::drawPerFragmentBackground(QPainter& painter, const QRect& dirty) {
    for (int i = 0; i < lineCount_; ++i) {
        const double x = i == 0 ? firstLineIndent_ : 0;
        const QRectF fragment(x, i * lineHeight_, width() - x, lineHeight_);
        if (fragment.intersects(dirty)) painter.fillRect(fragment, overlayBackgroundColor_);
    }
}

void DictationOverlayTextView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The bands go first, because the glyphs are drawn over them.
    drawPerFragmentBackground(painter, event->rect());
    QTextLayout layout(text_, font_);
    int count = 0;
    layOut(layout, width(), firstLineIndent_, lineHeight_, count);
    painter.setPen(foreground_);
    layout.draw(&painter, QPointF(0, 0));
}

} // namespace pallux
