#include "app/shell/SessionStrip.h"

#include <QApplication>
#include <QMenu>
#include <QScrollArea>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/model/ModelTestSupport.h"
#include "app/shell/ShellTestSupport.h"

namespace velm {
namespace {

using test_support::ModelFixture;
using test_support::click;
using test_support::item;
using test_support::titles;

TEST(TabRowLayout, FitsWidthsBetweenTheBoundsIntoTheRoom) {
    struct Case {
        std::vector<double> ideal;
        double available;
        std::vector<double> widths;
    };
    const Case cases[] = {
        {{}, 400, {}},
        // Room for all: rounded up, raised to the minimum, lowered to the maximum.
        {{65.2, 66.1, 500}, 1000, {66, 67, 240}},
        // The narrow tab keeps its width, the wide ones share the rest.
        {{100, 150, 300}, 400, {100, 146, 146}},
        // Exactly the room: unchanged.
        {{100, 100}, 204, {100, 100}},
        // One tab: no spacing; cut to the room, never below the minimum.
        {{200}, 150, {150}},
        {{200}, 0, {66}},
        // Ten tabs that cannot fit: all at the minimum, the row overflows.
        {std::vector<double>(10, 120), 500, std::vector<double>(10, 66)},
        // Equal widths share one cap.
        {{90, 90, 90}, 200, {66, 66, 66}},
        {{70, 120, 120}, 260, {70, 91, 91}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TabRowLayout::widths(c.ideal, c.available, 4, 66, 240), c.widths) << c.available;
    // A minimum above the maximum: the maximum wins.
    EXPECT_EQ(TabRowLayout::widths({10, 500}, 1000, 4, 80, 70), (std::vector<double>{70, 70}));
}

TEST(TabRowLayout, SizesAndPlacesTheRowLeftToRight) {
    TabRowLayout layout;
    layout.available = 400;
    const std::vector<QSizeF> ideal = {{100, 20}, {150, 26}, {300, 24}};
    EXPECT_EQ(layout.sizeThatFits(ideal), QSizeF(100 + 146 + 146 + 8, 26));
    EXPECT_EQ(layout.sizeThatFits({}), QSizeF(0, 0));
    const auto placed = layout.placeSubviews(QRectF(8, 5, 400, 26), ideal);
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0], QRectF(8, 5, 100, 26));
    EXPECT_EQ(placed[1], QRectF(112, 5, 146, 26));
    EXPECT_EQ(placed[2], QRectF(262, 5, 146, 26));
}

struct StripFixture {
    ModelFixture f;
    VelmModel& m = *f.model;
    std::shared_ptr<Pane> a = m.launch(ProfileID::bash, {}, Placement::tab, nullptr);
    std::shared_ptr<Pane> b = m.launch(ProfileID::ssh, {{"host", "devbox"}}, Placement::tab, nullptr);
    SessionStrip strip{f.model};
    StripFixture() {
        strip.resize(600, SessionStrip::kHeight);
        strip.show();
        settle();
    }
    void settle() { QApplication::processEvents(); }
    SessionTabView& view(size_t i) { return *strip.tabViews().at(i); }
};

TEST(SessionStrip, ShowsTheCurrentWorkspacesTabsAndMarksTheSelectedOne) {
    StripFixture s;
    ASSERT_EQ(s.strip.tabViews().size(), 2u);
    EXPECT_EQ(s.view(0).tab(), s.a->tab());
    EXPECT_FALSE(s.view(0).selected());
    EXPECT_TRUE(s.view(1).selected());
    EXPECT_EQ(s.view(0).toolTip(), QString::fromStdString(s.a->tab()->name()));
    EXPECT_EQ(s.view(1).toolTip(), QString::fromUtf8("SSH · devbox\n~"));
    // Tabs sit in the row inside its padding, 26 high, 4 apart.
    EXPECT_EQ(s.view(0).geometry().topLeft(), QPoint(8, 5));
    EXPECT_EQ(s.view(0).height(), 26);
    EXPECT_EQ(s.view(1).geometry().left(), s.view(0).geometry().right() + 1 + 4);

    // The model changes: the strip follows a turn later.
    s.m.select(s.a->tab());
    s.settle();
    EXPECT_TRUE(s.view(0).selected());
    s.m.rename(s.a->tab(), "build");
    s.settle();
    EXPECT_EQ(s.view(0).accessibleName(), "build");

    // A workspace without tabs: an empty row in a strip of the same height.
    s.m.addWorkspace(false);
    s.settle();
    EXPECT_TRUE(s.strip.tabViews().empty());
    EXPECT_EQ(s.strip.height(), SessionStrip::kHeight);
}

TEST(SessionStrip, ClicksSelectRenameAndClose) {
    StripFixture s;
    const auto first = s.a->tab();
    click(s.view(0), QPoint(20, 13));
    EXPECT_EQ(s.m.current()->selected(), first);
    EXPECT_FALSE(s.m.prompt());
    s.settle();
    click(s.view(0), QPoint(20, 13), true);
    ASSERT_TRUE(s.m.prompt());
    EXPECT_EQ(s.m.prompt()->id(), "tab-" + first->id());

    // The close button asks to close that tab only (nothing runs, so it closes at once).
    s.m.setPrompt(std::nullopt);
    s.settle();
    const auto second = s.b->tab();
    s.view(1).closeButton().click();
    EXPECT_EQ(s.m.current()->tabs(), (std::vector<std::shared_ptr<SessionTab>>{first}));
    EXPECT_EQ(s.m.current()->selected(), first);
}

TEST(SessionStrip, CrowdedTabsStayAtTheirMinimumAndTheRowScrolls) {
    StripFixture s;
    for (int i = 0; i < 8; ++i)
        s.m.launch(ProfileID::bash, {}, Placement::tab, nullptr);
    s.strip.resize(300, SessionStrip::kHeight);
    s.settle();
    ASSERT_EQ(s.strip.tabViews().size(), 10u);
    for (auto* view : s.strip.tabViews())
        EXPECT_EQ(view->width(), 66);
    EXPECT_EQ(s.strip.row().width(), 10 * 66 + 9 * 4 + 16);
    EXPECT_GT(s.strip.row().width(), s.strip.scroller().viewport()->width());
}

TEST(SessionStrip, ContextMenuActsOnItsTab) {
    StripFixture s;
    const auto first = s.a->tab();
    auto menu = s.strip.contextMenu(first);
    EXPECT_EQ(titles(*menu),
              (std::vector<QString>{"Rename Tab…", "Paste", "Split Right", "Split Down", "-", "Close Tab"}));
    item(*menu, "Rename Tab…")->trigger();
    ASSERT_TRUE(s.m.prompt());
    EXPECT_EQ(s.m.prompt()->id(), "tab-" + first->id());
    item(*menu, "Close Tab")->trigger();
    EXPECT_EQ(s.m.current()->tabs().size(), 1u);
    EXPECT_EQ(s.m.current()->tabs()[0], s.b->tab());
}

} // namespace
} // namespace velm
