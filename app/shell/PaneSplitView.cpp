#include "app/shell/PaneSplitView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSplitterHandle>

#include <algorithm>
#include <cmath>

namespace velm {

namespace {

// The divider: a 1-point line through its middle, the rest left to what lies behind. It is laid a
// little wider than the divider, over the children's edges, and hands its presses, moves and
// releases to the split view.
class DividerHandle final : public QSplitterHandle {
public:
    DividerHandle(Qt::Orientation orientation, PaneSplitView* parent)
        : QSplitterHandle(orientation, parent), split_(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor line = palette().color(QPalette::Mid);
        const QRectF divider = split_->dividerRect().translated(-pos());
        if (orientation() == Qt::Horizontal)
            painter.fillRect(QRectF(divider.center().x() - 0.5, 0, 1, height()), line);
        else
            painter.fillRect(QRectF(0, divider.center().y() - 0.5, width(), 1), line);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) split_->mouseDown(inSplit(*event));
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (event->buttons() & Qt::LeftButton) split_->mouseDragged(inSplit(*event));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) split_->mouseUp();
    }

private:
    QPoint inSplit(const QMouseEvent& event) const { return mapToParent(event.position().toPoint()); }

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
    // Over both children, so that their edges beside it are the divider's.
    handle(1)->raise();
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

QRect PaneSplitView::dividerRect() const {
    // Where the splitter put the first child's far edge: the divider follows it.
    const QRect first = widget(0)->geometry();
    if (orientation() == Qt::Horizontal) return QRect(first.x() + first.width(), 0, kDivider, height());
    return QRect(0, first.y() + first.height(), width(), kDivider);
}

QRect PaneSplitView::hitRect() const {
    const QRect divider = dividerRect();
    if (orientation() == Qt::Horizontal) return divider.adjusted(-kHitMargin, 0, kHitMargin, 0);
    return divider.adjusted(0, -kHitMargin, 0, kHitMargin);
}

void PaneSplitView::placeDivider() {
    if (count() < 2) return;
    QSplitterHandle* divider = handle(1);
    if (const QRect hit = hitRect(); divider->geometry() != hit) divider->setGeometry(hit);
}

void PaneSplitView::applyRatio() {
    const auto e = extents(total(), node_->ratio);
    setSizes({e.first, e.second});
    placeDivider();
}

void PaneSplitView::dragDivider(int position) {
    const double extent = std::max(total(), 1);
    node_->ratio = std::clamp(position / extent, kMinimumRatio, kMaximumRatio);
    applyRatio();
}

void PaneSplitView::mouseDown(QPoint p) {
    const QRect near = dividerRect().adjusted(-kPressMargin, -kPressMargin, kPressMargin, kPressMargin);
    dragging_ = near.contains(p);
}

void PaneSplitView::mouseDragged(QPoint p) {
    if (!dragging_) return;
    dragDivider(orientation() == Qt::Horizontal ? p.x() : p.y());
    update();
}

void PaneSplitView::mouseUp() {
    if (dragging_ && onResized) onResized();
    dragging_ = false;
}

QSplitterHandle* PaneSplitView::createHandle() {
    return new DividerHandle(orientation(), this);
}

bool PaneSplitView::event(QEvent* event) {
    const bool handled = QSplitter::event(event);
    // The splitter lays its children and the divider out again on these; the divider then has its
    // bare width.
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::LayoutRequest:
    case QEvent::StyleChange:
    case QEvent::ChildRemoved:
        placeDivider();
        break;
    default:
        break;
    }
    return handled;
}

void PaneSplitView::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    applyRatio();
}

} // namespace velm
