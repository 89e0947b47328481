#include "app/shell/PaneSplitView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSplitterHandle>

namespace velm {
namespace {

TEST(PaneSplitView, ExtentsShareWhatTheDividerLeaves) {
    struct Case {
        int total;
        double ratio;
        SplitExtents expected;
    };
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
        const QPoint middle = handle.rect().center();
        const QPoint moved = c.direction == SplitDirection::right ? middle + QPoint(c.offset, 0)
                                                                  : middle + QPoint(0, c.offset);
        sendMouse(handle, QEvent::MouseButtonPress, middle, Qt::LeftButton);
        sendMouse(handle, QEvent::MouseMove, moved, Qt::LeftButton);
        EXPECT_EQ(ended, 0);
        sendMouse(handle, QEvent::MouseButtonRelease, moved, Qt::NoButton);

        EXPECT_NEAR(node->ratio, c.expected, 0.005) << c.offset;
        const auto e = PaneSplitView::extents(405, node->ratio);
        EXPECT_EQ(view.sizes(), (QList<int>{e.first, e.second}));
        EXPECT_EQ(ended, 1);
    }
}

} // namespace
} // namespace velm
