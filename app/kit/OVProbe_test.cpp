/*
 * Tests the marks against real kit widgets, and the footer's two views along with them. The mark
 * tests build a widget tree, show it with or without a recorder, and compare what was recorded or
 * what is left on the widget. The footer test compares pixels instead.
 */
#include "app/kit/OVProbe.h"

#include <gtest/gtest.h>

#include <QScrollBar>

#include "app/kit/KitTestSupport.h"
#include "app/kit/OVFooter.h"
#include "app/kit/OVGroup.h"
#include "app/kit/OVPage.h"
#include "app/kit/OVRow.h"

namespace velm {
namespace {

// A page of `groups` groups of three rows each.
std::unique_ptr<OVPage> pageOf(int groups) {
    auto page = std::make_unique<OVPage>();
    for (int g = 0; g < groups; ++g) {
        auto* group = new OVGroup(QStringLiteral("Group %1").arg(g));
        for (int r = 0; r < 3; ++r)
            group->addRow(new OVRow(QStringLiteral("Row %1").arg(r), std::nullopt, nullptr));
        page->addPart(group);
    }
    return page;
}

TEST(OVProbeMarks, EachMarkHasItsOwnEntryAndFollowsAScrolledPage) {
    auto made = pageOf(6);
    OVPage* page = made.get();
    kittest::ProbedHost shown(std::move(made), {500, 300});
    // A reference into the probe's live map. The size is checked before `front()` is used below,
    // which needs at least one frame.
    const auto& boxes = shown.probe.frames().at(QStringLiteral("box"));
    ASSERT_EQ(boxes.size(), 6u);
    const QRect first = shown.frames(QStringLiteral("box")).front();
    // With a shorter range `setValue(100)` would be clamped, and the shift of exactly 100 expected
    // below would not happen.
    ASSERT_GT(page->verticalScrollBar()->maximum(), 100);
    page->verticalScrollBar()->setValue(100);
    QCoreApplication::processEvents();
    // The boxes moved up with the page's content: the scroll moved an ancestor, not the boxes.
    EXPECT_EQ(shown.frames(QStringLiteral("box")).front(), first.translated(0, -100));
    // Still six: the scroll replaced each mark's entry under its id instead of adding new ones.
    EXPECT_EQ(shown.probe.frames().at(QStringLiteral("box")).size(), 6u);
}

TEST(OVProbeMarks, WithoutARecorderAMarkLeavesNothingBehind) {
    QWidget host;
    auto* widget = new QWidget(&host);
    ovProbe(widget, QStringLiteral("mark"));
    new OVProbeText(widget, QStringLiteral("text"), QStringLiteral("value"));
    host.show();
    // The frame mark removes itself with `deleteLater`, and no event loop runs here, so the
    // deferred deletion has to be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The text mark stays (it records on a later change if a recorder comes); the frame mark is gone.
    int marks = 0;
    // Child widgets and the text mark are left out, so a surviving frame mark would be counted.
    for (QObject* child : widget->children())
        if (!child->isWidgetType() && !dynamic_cast<OVProbeText*>(child)) ++marks;
    EXPECT_EQ(marks, 0);
}

TEST(OVFooterViews, TheAppLineSwapsItsIconWithTheLookAndTheLinkUnderlinesUnderThePointer) {
    auto host = std::make_unique<QWidget>();
    auto* line = new OVAppLine(kittest::footer(), 11, host.get());
    auto* link = new OVCoffeeLink(kittest::footer(), 12, host.get());
    link->move(0, 40);
    link->resize(200, 30);
    {
        // The icon is expected to be white while this scope lasts and black once it ends, without
        // making the line again.
        kittest::LookScope dark(true);
        EXPECT_EQ(line->icon().toImage().pixelColor(0, 0), QColor(Qt::white));
    }
    EXPECT_EQ(line->icon().toImage().pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(link->toolTip(), QStringLiteral("https://example.org/coffee"));
    // The grab before the pointer enters is the reference twice: the hovered picture must differ
    // from it, and the picture after leaving must equal it again.
    const QImage plain = kittest::grabbed(*link);
    kittest::pointerEnters(*link);
    EXPECT_NE(kittest::grabbed(*link), plain);
    kittest::pointerLeaves(*link);
    EXPECT_EQ(kittest::grabbed(*link), plain);
}

} // namespace
} // namespace velm
