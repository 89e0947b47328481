/*
 * Checks that edits of the split tree touch only the split concerned and leave the other split
 * objects, with their ratios, in place. Each test builds its tree by inserting panes beside an
 * anchor, then compares object identity, leaf order or the snapshot. The panes' terminals are
 * never made.
 */
#include "app/model/PaneNode.h"

#include <gtest/gtest.h>

#include "app/model/ModelTestSupport.h"
#include "app/model/Pane.h"

namespace velm {
namespace {

struct Leaves {
    std::shared_ptr<PaneTerminalFactory> terminals = std::make_shared<test_support::FakeTerminals>();
    std::shared_ptr<Pane> make() {
        return std::make_shared<Pane>(ProfileID::bash, std::map<std::string, std::string>{}, "/tmp",
                                      std::nullopt, terminals);
    }
    // Initialized after `terminals`, which `make` hands to each pane.
    std::shared_ptr<Pane> a = make(), b = make(), c = make(), d = make();
};

TEST(PaneNode, InsertingSplitsOnlyTheAnchorsLeaf) {
    Leaves p;
    PaneNode root = PaneNode(p.a).inserting(p.b, *p.a, SplitDirection::right);
    ASSERT_TRUE(root.split());
    const auto outer = *root.split();
    EXPECT_EQ(outer->direction, SplitDirection::right);
    EXPECT_EQ(outer->ratio, 0.5);
    // Differs from the default, so a split that was rebuilt with 0.5 would be noticed.
    outer->ratio = 0.3;

    // Splitting the second side again: the outer split stays the same object with its ratio.
    root = root.inserting(p.c, *p.b, SplitDirection::down);
    ASSERT_TRUE(root.split());
    EXPECT_EQ(*root.split(), outer);
    EXPECT_EQ(outer->ratio, 0.3);
    ASSERT_TRUE(outer->second.split());
    EXPECT_EQ((*outer->second.split())->direction, SplitDirection::down);
    EXPECT_EQ((*outer->second.split())->ratio, 0.5);
    EXPECT_EQ(root.panes(), (std::vector<std::shared_ptr<Pane>>{p.a, p.b, p.c}));

    // An anchor that is not in the tree changes nothing.
    const PaneNode same = root.inserting(p.d, *p.make(), SplitDirection::down);
    // Equality compares the held pointers, so this shows that the root is the same split object,
    // not merely one of the same shape.
    EXPECT_EQ(same, root);
    EXPECT_EQ(root.panes().size(), 3u);
}

TEST(PaneNode, RemovingCollapsesOnlyTheSplitThatHeldThePane) {
    Leaves p;
    // right(A, down(B, right(C, D))) with ratios of their own.
    PaneNode root = PaneNode(p.a).inserting(p.b, *p.a, SplitDirection::right);
    root = root.inserting(p.c, *p.b, SplitDirection::down).inserting(p.d, *p.c, SplitDirection::right);
    const auto outer = *root.split();
    const auto middle = *outer->second.split();
    const auto inner = *middle->second.split();
    outer->ratio = 0.2, middle->ratio = 0.7, inner->ratio = 0.4;

    const auto withoutC = root.removing(*p.c);
    ASSERT_TRUE(withoutC);
    // C's split `inner` gives way to D, which becomes the second side of `middle`. The change is
    // made in place, so `root` no longer holds C either.
    EXPECT_EQ(*withoutC->split(), outer);
    EXPECT_EQ(*outer->second.split(), middle);
    EXPECT_EQ(outer->ratio, 0.2);
    EXPECT_EQ(middle->ratio, 0.7);
    EXPECT_EQ(withoutC->panes(), (std::vector<std::shared_ptr<Pane>>{p.a, p.b, p.d}));

    // Removing the first side gives the second subtree itself.
    const auto withoutA = withoutC->removing(*p.a);
    ASSERT_TRUE(withoutA && withoutA->split());
    EXPECT_EQ(*withoutA->split(), middle);
    // C is already gone, so removing it again returns the same node.
    EXPECT_EQ(withoutA->removing(*p.c), withoutA);
    // A tree that was only this leaf has nothing left.
    EXPECT_FALSE(PaneNode(p.a).removing(*p.a));
}

TEST(PaneNode, SnapshotKeepsDirectionsRatiosAndOrder) {
    Leaves p;
    PaneNode root = PaneNode(p.a).inserting(p.b, *p.a, SplitDirection::down);
    (*root.split())->ratio = 0.25;
    const NodeSnapshot snapshot = root.snapshot();
    const auto& split = std::get<SplitSnapshot>(snapshot.value);
    EXPECT_EQ(split.direction, SplitDirection::down);
    EXPECT_EQ(split.ratio, 0.25);
    // The pane keys show that the anchor stays first and the inserted pane second.
    EXPECT_EQ(std::get<PaneSnapshot>(split.first->value).paneKey, p.a->paneKey());
    EXPECT_EQ(std::get<PaneSnapshot>(split.second->value).paneKey, p.b->paneKey());
}

} // namespace
} // namespace velm
