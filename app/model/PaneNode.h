#pragma once

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "app/model/VelmLayout.h"

namespace velm {

class Pane;
struct SplitNode;

// A node of a tab's split tree: a leaf holding a pane, or a split. Copies share the split object,
// which the tree operations change in place, so a split keeps its identity (and its ratio) through
// every insertion and removal that does not replace it.
class PaneNode {
public:
    PaneNode(std::shared_ptr<Pane> pane) : value_(std::move(pane)) {}
    PaneNode(std::shared_ptr<SplitNode> split) : value_(std::move(split)) {}

    // The leaf's pane, none for a split.
    const std::shared_ptr<Pane>* pane() const { return std::get_if<std::shared_ptr<Pane>>(&value_); }
    // The split, none for a leaf.
    const std::shared_ptr<SplitNode>* split() const {
        return std::get_if<std::shared_ptr<SplitNode>>(&value_);
    }

    // The leaves in order, the first side before the second.
    std::vector<std::shared_ptr<Pane>> panes() const;
    // The tree with `pane` beside `anchor`: the anchor's leaf becomes a split in `direction`, ratio
    // 0.5, the anchor first. Every other node stays the same object.
    PaneNode inserting(const std::shared_ptr<Pane>& pane, const Pane& anchor, SplitDirection direction) const;
    // The tree without `pane`, whose split gives way to its other side; none when the tree was that
    // one leaf.
    std::optional<PaneNode> removing(const Pane& pane) const;
    NodeSnapshot snapshot() const;

    // The same node object.
    bool operator==(const PaneNode&) const = default;

private:
    std::variant<std::shared_ptr<Pane>, std::shared_ptr<SplitNode>> value_;
};

struct SplitNode {
    SplitDirection direction = SplitDirection::right;
    // The first child's share of the space.
    double ratio = 0.5;
    PaneNode first;
    PaneNode second;
};

} // namespace velm
