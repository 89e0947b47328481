#pragma once

#include <QSplitter>

#include <functional>
#include <memory>

#include "app/model/PaneNode.h"

namespace velm {

// The two children's extents along a split's axis: `total` less the 5-point divider, shared by the
// ratio (the first side rounded, halves away from zero).
struct SplitExtents {
    int first = 0;
    int second = 0;
    bool operator==(const SplitExtents&) const = default;
};

// One split of a tab's tree: its two children side by side (`right`) or the first above the second
// (`down`), with a 5-point divider between them that the user drags. The divider takes the pointer
// 2 points beyond its own width on both sides along the drag axis, over the children's edges. A
// drag keeps the node's ratio within 0.08 to 0.92 and reports its end through `onResized`.
class PaneSplitView final : public QSplitter {
public:
    static constexpr int kDivider = 5;
    // How far beyond the divider, along the drag axis, the pointer still finds it.
    static constexpr int kHitMargin = 2;
    // How far around the divider a press still starts a drag.
    static constexpr int kPressMargin = 3;
    static constexpr double kMinimumRatio = 0.08;
    static constexpr double kMaximumRatio = 0.92;

    PaneSplitView(std::shared_ptr<SplitNode> node, QWidget* first, QWidget* second);

    static SplitExtents extents(int total, double ratio);

    const SplitNode& node() const { return *node_; }
    std::function<void()> onResized;

    // The divider between the children, in the view's coordinates.
    QRect dividerRect() const;
    // Where the divider takes the pointer: the divider widened along the drag axis.
    QRect hitRect() const;
    // Sets the children's sizes from the node's ratio.
    void applyRatio();
    // What a drag of the divider to `position` (points from the first edge) does.
    void dragDivider(int position);
    // The divider drag, with the pointer at `p` in the view's coordinates: a press near the
    // divider starts it, each move sets the ratio, the release ends it.
    void mouseDown(QPoint p);
    void mouseDragged(QPoint p);
    void mouseUp();
    bool dragging() const { return dragging_; }

protected:
    QSplitterHandle* createHandle() override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int total() const;
    // Gives the divider's widget the hit rectangle: the splitter's own layout gives it the bare
    // divider.
    void placeDivider();

    const std::shared_ptr<SplitNode> node_;
    bool dragging_ = false;
};

} // namespace velm
