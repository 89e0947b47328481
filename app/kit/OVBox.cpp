/*
 * Stacks rows in a vertical layout, gives each row after the first a line above it, and paints the
 * rounded surface behind them. Each row is kept with its line, and showSeparators works out every
 * line anew from the rows' hidden flags. It runs after each addRow and when the event filter sees
 * a row shown or hidden.
 */
#include "app/kit/OVBox.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/kit/OVColors.h"
#include "app/kit/OVFill.h"
#include "app/kit/OVProbe.h"

namespace velm {

namespace {

constexpr double kRadius = 10;

} // namespace

OVBox::OVBox(QWidget* parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(12, 0, 12, 0);
    layout_->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ovProbe(this, QStringLiteral("box"));
}

void OVBox::addRow(QWidget* row) {
    QWidget* separator = nullptr;
    if (rows_ > 0) {
        separator = new OVFill(OVColors::border, this);
        separator->setFixedHeight(1);
        separator->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        ovProbe(separator, QStringLiteral("separator"));
        layout_->addWidget(separator);
    }
    row->setParent(this);
    layout_->addWidget(row);
    row->installEventFilter(this);
    rowsAndLines_.emplace_back(row, separator);
    ++rows_;
    showSeparators();
}

void OVBox::showSeparators() {
    bool rowAbove = false;
    for (const auto& [row, line] : rowsAndLines_) {
        // isHidden is the row's own flag, so the answer holds even before the box is on screen.
        const bool shown = row && !row->isHidden();
        // For rows shown, hidden, shown, the second line goes with its row and the third stays,
        // because rowAbove remembers the first.
        if (line) line->setVisible(shown && rowAbove);
        rowAbove = rowAbove || shown;
    }
}

bool OVBox::eventFilter(QObject* watched, QEvent* event) {
    // A row hidden or shown by its owner, not the box itself going on or off screen.
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) showSeparators();
    return QWidget::eventFilter(watched, event);
}

void OVBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = OVColors::isDark(*this);
    // The half-pixel inset keeps the one-pixel outline inside the widget.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(OVColors::border(dark), 1));
    p.setBrush(OVColors::surface(dark));
    p.drawRoundedRect(shape, kRadius - 0.5, kRadius - 0.5);
}

void OVBox::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(event);
}

} // namespace velm
