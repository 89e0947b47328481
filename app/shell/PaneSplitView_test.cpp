/*
 * Checks the split arithmetic alone, then drives a shown view of 405 points in three ways: mouse
 * events sent to the divider's widget, events handed to the window, and direct calls of the view's
 * drag methods. Each drag is judged by the ratio it leaves in the node the test shares with the
 * view, and by how often `onResized` ran. The size is chosen so that 400 points remain beside the
 * divider: at ratio 0.5 it covers 200 to 204, and the other expected positions follow from that.
 */
#include "app/shell/PaneSplitView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>
#include <QSplitterHandle>

namespace velm {
namespace {

TEST(PaneSplitView, ExtentsShareWhatTheDividerLeaves) {
    struct Case {
        int total;
        double ratio;
        SplitExtents expected;
    };
    // The second side is the remainder, not rounded by itself, so both always add up to what the
    // divider leaves: 106 leaves 101, shared as 51 and 50, where rounding each would give 102.
    const Case cases[] = {
        {105, 0.5, {50, 50}},
        // 50.5 rounds away from zero.
        {106, 0.5, {51, 50}},
        // 48.75 of 195.
        {200, 0.25, {49, 146}},
        // Narrower than the divider: nothing left for either side.
        {3, 0.5, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PaneSplitView::extents(c.total, c.ratio), c.expected) << c.total << " " << c.ratio;
}

// `local` is in the target's coordinates. The divider's widget looks at the changed button on a
// press or release but at `buttons` on a move, so a move must pass the left button as held.
// Delivery is synchronous: the effect can be checked right after the call.
void sendMouse(QWidget& target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
    QMouseEvent event(type, local, target.mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&target, &event);
}

TEST(PaneSplitView, DragKeepsTheRatioInsideItsBoundsAndReportsTheEndOnce) {
    struct Case {
        SplitDirection direction;
        int offset; // how far the divider is dragged along the axis
        double expected;
    };
    const Case cases[] = {
        {SplitDirection::right, -1000, 0.08},      {SplitDirection::right, 1000, 0.92},
        {SplitDirection::down, -1000, 0.08},       {SplitDirection::down, 1000, 0.92},
        {SplitDirection::right, 100, 300.0 / 405},
    };
    for (const auto& c : cases) {
        // The panes may be null because the view reads only the direction and the ratio.
        auto node = std::make_shared<SplitNode>(SplitNode{c.direction, 0.5, PaneNode(std::shared_ptr<Pane>()),
                                                          PaneNode(std::shared_ptr<Pane>())});
        PaneSplitView view(node, new QWidget, new QWidget);
        int ended = 0;
        view.onResized = [&] { ++ended; };
        // 405 points: 400 to share, 200 on each side.
        view.resize(405, 405);
        view.show();
        const auto sizes = view.sizes();
        ASSERT_EQ(sizes, (QList<int>{200, 200}));

        QSplitterHandle& handle = *view.handle(1);
        // The widget is 9 points wide and starts at 198, so its middle is 202 in the view. A drag
        // by 100 thus ends at 302.
        const QPoint middle = handle.rect().center();
        const QPoint moved = c.direction == SplitDirection::right ? middle + QPoint(c.offset, 0)
                                                                  : middle + QPoint(0, c.offset);
        sendMouse(handle, QEvent::MouseButtonPress, middle, Qt::LeftButton);
        sendMouse(handle, QEvent::MouseMove, moved, Qt::LeftButton);
        EXPECT_EQ(ended, 0);
        sendMouse(handle, QEvent::MouseButtonRelease, moved, Qt::NoButton);

        // The tolerance covers the press at 202 rather than 200: 302 / 405 is 0.7457 against the
        // expected 0.7407.
        EXPECT_NEAR(node->ratio, c.expected, 0.005) << c.offset;
        const auto e = PaneSplitView::extents(405, node->ratio);
        EXPECT_EQ(view.sizes(), (QList<int>{e.first, e.second}));
        EXPECT_EQ(ended, 1);
    }
}

// A split of 405 points each way at ratio 0.5: the divider covers 200 to 205 along the axis.
struct Split {
    // Declared before `view`, which is built from it.
    std::shared_ptr<SplitNode> node;
    PaneSplitView view;
    int ended = 0;
    explicit Split(SplitDirection direction)
        : node(std::make_shared<SplitNode>(SplitNode{direction, 0.5, PaneNode(std::shared_ptr<Pane>()),
                                                     PaneNode(std::shared_ptr<Pane>())})),
          view(node, new QWidget, new QWidget) {
        // The callback keeps this object's address; the widget member rules out copying or moving
        // a `Split`.
        view.onResized = [this] { ++ended; };
        view.resize(405, 405);
        view.show();
    }
    // The point `along` the drag axis, in the middle across it.
    QPoint at(int along) const {
        return node->direction == SplitDirection::right ? QPoint(along, 202) : QPoint(202, along);
    }
    // A mouse event handed to the window, as the window system does, which finds its widget.
    void send(QEvent::Type type, int along, Qt::MouseButtons buttons) {
        const QPointF local(at(along));
        QMouseEvent event(type, local, view.mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        // The window handle exists only once the view has been shown, which the constructor does.
        QApplication::sendEvent(view.windowHandle(), &event);
    }
};

TEST(PaneSplitView, TheDividerTakesThePointerTwoPointsBeyondItsEdges) {
    for (const auto direction : {SplitDirection::right, SplitDirection::down}) {
        Split s(direction);
        ASSERT_EQ(s.view.dividerRect(), s.node->direction == SplitDirection::right ? QRect(200, 0, 5, 405)
                                                                               : QRect(0, 200, 405, 5));
        struct Case {
            int along;
            QWidget* hit;
        };
        // The hit rectangle covers 198 to 206. Points 198 and 206 lie on the children's edges,
        // where the raised divider wins.
        const Case cases[] = {
            {197, s.view.widget(0)}, {198, s.view.handle(1)}, {202, s.view.handle(1)},
            {206, s.view.handle(1)}, {207, s.view.widget(1)},
        };
        for (const auto& c : cases)
            EXPECT_EQ(s.view.childAt(s.at(c.along)), c.hit) << c.along;

        // A press on the children's edge beside the divider drags it.
        s.send(QEvent::MouseButtonPress, 198, Qt::LeftButton);
        // By now 300 is over the second child, but Qt keeps sending moves to the widget that took
        // the press. The pointer's position sets the ratio as it is, without the offset of the
        // press from the divider.
        s.send(QEvent::MouseMove, 300, Qt::LeftButton);
        s.send(QEvent::MouseButtonRelease, 300, Qt::NoButton);
        EXPECT_DOUBLE_EQ(s.node->ratio, 300.0 / 405);
        EXPECT_EQ(s.ended, 1);
        // The divider follows, and still takes the pointer beside it.
        const int moved = PaneSplitView::extents(405, s.node->ratio).first;
        // The first side is now 296 points (296.3 rounded), so the divider takes the pointer from
        // 294 to 302, the two points tried here.
        EXPECT_EQ(s.view.childAt(s.at(moved - 2)), s.view.handle(1));
        EXPECT_EQ(s.view.childAt(s.at(moved + PaneSplitView::kDivider + 1)), s.view.handle(1));
    }
}

TEST(PaneSplitView, APressThreePointsAroundTheDividerStartsADrag) {
    // Presses count from 197 to 207, one point further than the divider's widget reaches, and 3
    // points past its ends too, so the test calls the view's methods directly.
    Split s(SplitDirection::right);
    struct Case {
        QPoint press;
        bool drags;
    };
    const Case cases[] = {
        {{197, 100}, true}, {{196, 100}, false}, {{207, 100}, true}, {{208, 100}, false},
        {{202, -3}, true},  {{202, -4}, false},  {{202, 407}, true}, {{202, 408}, false},
    };
    for (const auto& c : cases) {
        s.view.mouseDown(c.press);
        EXPECT_EQ(s.view.dragging(), c.drags) << c.press.x() << "," << c.press.y();
        s.view.mouseDragged({100, 100});
        EXPECT_DOUBLE_EQ(s.node->ratio, c.drags ? 100.0 / 405 : 0.5);
        const int ended = s.ended;
        s.view.mouseUp();
        EXPECT_EQ(s.ended, ended + c.drags);
        // The drag left the divider at 99, while the next case expects it at 200. Writing the
        // ratio moves nothing until `applyRatio` runs.
        s.node->ratio = 0.5;
        s.view.applyRatio();
    }
}

} // namespace
} // namespace velm
