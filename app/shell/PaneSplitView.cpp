#include "app/shell/PaneSplitView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSplitterHandle>

#include <algorithm>
#include <cmath>

namespace velm {

namespace {

// The divider: a 1-point line through its middle, the rest left to what lies behind; its mouse
// release ends a drag.
class DividerHandle final : public QSplitterHandle {
public:
    DividerHandle(Qt::Orientation orientation, PaneSplitView* parent)
        : QSplitterHandle(orientation, parent), split_(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor line = palette().color(QPalette::Mid);
        if (orientation() == Qt::Horizontal)
            painter.fillRect(QRectF(width() / 2.0 - 0.5, 0, 1, height()), line);
        else
            painter.fillRect(QRectF(0, height() / 2.0 - 0.5, width(), 1), line);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        QSplitterHandle::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton) split_->dragEnded();
    }

private:
    PaneSplitView* split_;
};

} // namespace

PaneSplitView::PaneSplitView(std::shared_ptr<SplitNode> node, QWidget* first, QWidget* second)
    : QSplitter(node->direction == SplitDirection::right ? Qt::Horizontal : Qt::Vertical),
      node_(std::move(node)) {
    setHandleWidth(kDivider);
    setChildrenCollapsible(false);
    setOpaqueResize(true);
    addWidget(first);
    addWidget(second);
    for (int i = 0; i < 2; ++i)
        widget(i)->setMinimumSize(0, 0);
    QObject::connect(this, &QSplitter::splitterMoved, this, [this](int position, int) {
        if (!applying_) dragDivider(position);
    });
    applyRatio();
}

SplitExtents PaneSplitView::extents(int total, double ratio) {
    const int available = std::max(total - kDivider, 0);
    const int first = int(std::lround(ratio * available));
    return {first, available - first};
}

int PaneSplitView::total() const {
    return orientation() == Qt::Horizontal ? width() : height();
}

void PaneSplitView::applyRatio() {
    const auto e = extents(total(), node_->ratio);
    applying_ = true;
    setSizes({e.first, e.second});
    applying_ = false;
}

void PaneSplitView::dragDivider(int position) {
    const double extent = std::max(total(), 1);
    node_->ratio = std::clamp(position / extent, kMinimumRatio, kMaximumRatio);
    applyRatio();
}

void PaneSplitView::dragEnded() {
    if (onResized) onResized();
}

QSplitterHandle* PaneSplitView::createHandle() {
    return new DividerHandle(orientation(), this);
}

void PaneSplitView::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    applyRatio();
}

} // namespace velm
