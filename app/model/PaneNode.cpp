/*
 * Walks and edits a tab's split tree by recursion, with leaves as the end of each path. Edits are
 * written into the shared split objects, so earlier copies of the tree see them too. The caller
 * must still keep the returned node, since a leaf that becomes a split, or a split that collapses,
 * is replaced.
 */
#include "app/model/PaneNode.h"

#include "app/model/Pane.h"

namespace velm {

std::vector<std::shared_ptr<Pane>> PaneNode::panes() const {
    if (const auto* leaf = pane()) return {*leaf};
    const auto& s = **split();
    auto result = s.first.panes();
    const auto second = s.second.panes();
    result.insert(result.end(), second.begin(), second.end());
    return result;
}

PaneNode PaneNode::inserting(const std::shared_ptr<Pane>& pane, const Pane& anchor,
                             SplitDirection direction) const {
    if (const auto* leaf = this->pane()) {
        if (leaf->get() != &anchor) return *this;
        return PaneNode(std::make_shared<SplitNode>(SplitNode{direction, 0.5, *this, PaneNode(pane)}));
    }
    auto& s = **split();
    s.first = s.first.inserting(pane, anchor, direction);
    s.second = s.second.inserting(pane, anchor, direction);
    return *this;
}

std::optional<PaneNode> PaneNode::removing(const Pane& pane) const {
    if (const auto* leaf = this->pane()) {
        if (leaf->get() == &pane) return std::nullopt;
        return *this;
    }
    auto& s = **split();
    const auto first = s.first.removing(pane);
    // Only a leaf can vanish entirely, so the first side was the pane itself: right(A, B) without
    // A is B, and this split object leaves the tree.
    if (!first) return s.second;
    const auto second = s.second.removing(pane);
    if (!second) return first;
    s.first = *first;
    s.second = *second;
    return *this;
}

NodeSnapshot PaneNode::snapshot() const {
    if (const auto* leaf = pane()) return NodeSnapshot{(*leaf)->snapshot()};
    const auto& s = **split();
    return NodeSnapshot{SplitSnapshot{s.direction, s.ratio, s.first.snapshot(), s.second.snapshot()}};
}

} // namespace velm
