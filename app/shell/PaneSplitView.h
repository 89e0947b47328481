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
// (`down`), with a 5-point divider between them that the user drags. A drag keeps the node's ratio
// within 0.08 to 0.92 and reports its end through `onResized`.
class PaneSplitView final : public QSplitter {
public:
    static constexpr int kDivider = 5;
    static constexpr double kMinimumRatio = 0.08;
    static constexpr double kMaximumRatio = 0.92;

    PaneSplitView(std::shared_ptr<SplitNode> node, QWidget* first, QWidget* second);

    static SplitExtents extents(int total, double ratio);

    const SplitNode& node() const { return *node_; }
    std::function<void()> onResized;

    // Sets the children's sizes from the node's ratio.
    void applyRatio();
    // What a drag of the divider to `position` (points from the first edge) does.
    void dragDivider(int position);
    // The end of a drag.
    void dragEnded();

protected:
    QSplitterHandle* createHandle() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int total() const;

    const std::shared_ptr<SplitNode> node_;
    bool applying_ = false;
};

} // namespace velm
