#include "app/shell/WorkspaceSidebar.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "app/model/ModelTestSupport.h"
#include "app/shell/ShellTestSupport.h"

namespace velm {
namespace {

using test_support::ModelFixture;
using test_support::click;
using test_support::item;
using test_support::submenuNamed;
using test_support::titles;

// Two workspaces: the first with tabs a and b, the second (current) with c.
struct SidebarFixture {
    ModelFixture f;
    VelmModel& m = *f.model;
    std::shared_ptr<Pane> a = m.launch(ProfileID::bash, {}, Placement::tab, nullptr);
    std::shared_ptr<Pane> b = m.launch(ProfileID::ssh, {{"host", "devbox"}}, Placement::tab, nullptr);
    std::shared_ptr<Workspace> second = m.addWorkspace(false);
    std::shared_ptr<Pane> c = m.launch(ProfileID::bash, {}, Placement::tab, nullptr);
    WorkspaceSidebar sidebar{f.model};
    SidebarFixture() {
        sidebar.resize(240, 400);
        sidebar.show();
        settle();
    }
    void settle() { QApplication::processEvents(); }
    QTreeWidget& list() { return sidebar.list(); }
    void clickRow(int workspace, int tab) {
        auto* item = sidebar.row(workspace, tab);
        click(*list().viewport(), list().visualItemRect(item).center());
        settle();
    }
};

TEST(WorkspaceSidebar, ListsWorkspacesWithTheirTabsAndFollowsTheSelection) {
    SidebarFixture s;
    ASSERT_EQ(s.list().topLevelItemCount(), 2);
    EXPECT_EQ(s.sidebar.heading(0)->text(0), "Workspace 1");
    EXPECT_EQ(s.sidebar.heading(1)->text(0), "Workspace 2");
    ASSERT_EQ(s.sidebar.heading(0)->childCount(), 2);
    EXPECT_EQ(s.sidebar.row(0, 1)->text(0), QString::fromStdString(s.b->tab()->name()));
    EXPECT_FALSE(s.sidebar.heading(0)->flags() & Qt::ItemIsSelectable);
    // The current workspace's selected tab is the selected row.
    EXPECT_EQ(s.list().selectedItems(), QList<QTreeWidgetItem*>{s.sidebar.row(1, 0)});

    // A click on a row of the other workspace selects that tab and makes its workspace current.
    s.clickRow(0, 0);
    EXPECT_EQ(s.m.current(), s.a->tab()->workspace());
    EXPECT_EQ(s.m.current()->selected(), s.a->tab());
    EXPECT_EQ(s.list().selectedItems(), QList<QTreeWidgetItem*>{s.sidebar.row(0, 0)});

    // An emptied selection changes nothing, and the model's selection shows again.
    s.list().clearSelection();
    s.settle();
    EXPECT_EQ(s.m.current()->selected(), s.a->tab());
    EXPECT_EQ(s.list().selectedItems(), QList<QTreeWidgetItem*>{s.sidebar.row(0, 0)});

    // Renames and new tabs show a turn later.
    s.m.rename(s.c->tab(), "logs");
    s.m.launch(ProfileID::bash, {}, Placement::tab, nullptr);
    s.settle();
    EXPECT_EQ(s.sidebar.row(1, 0)->text(0), "logs");
    EXPECT_EQ(s.sidebar.heading(0)->childCount(), 3);
}

TEST(WorkspaceSidebar, RowHelpIsTheNameAndTheFolderWhenItSaysMore) {
    SidebarFixture s;
    // A shell tab is named after its folder; an ssh tab is named after its destination and works in
    // the home folder until the remote side reports one.
    EXPECT_EQ(s.sidebar.row(0, 0)->toolTip(0), QString::fromStdString(s.a->tab()->name()));
    EXPECT_EQ(s.sidebar.row(0, 1)->toolTip(0), QString::fromUtf8("SSH · devbox\n~"));
    s.m.rename(s.a->tab(), "build");
    s.settle();
    EXPECT_EQ(s.sidebar.row(0, 0)->toolTip(0), QString::fromStdString("build\n" + s.a->tab()->path()));
}

TEST(WorkspaceSidebar, ContextMenusOfHeadingsAndRows) {
    SidebarFixture s;
    auto heading = s.sidebar.contextMenu(s.sidebar.heading(0));
    ASSERT_TRUE(heading);
    EXPECT_EQ(titles(*heading), (std::vector<QString>{"Rename Workspace…", "Close Workspace"}));
    item(*heading, "Rename Workspace…")->trigger();
    ASSERT_TRUE(s.m.prompt());
    EXPECT_EQ(s.m.prompt()->id(), "workspace-" + s.m.workspaces()[0]->id());

    // Split Right in the menu of a tab that is not selected splits the selected tab's active pane.
    auto row = s.sidebar.contextMenu(s.sidebar.row(0, 0));
    ASSERT_TRUE(row);
    item(*submenuNamed(*row, "Split Right"), "bash")->trigger();
    EXPECT_EQ(s.c->tab()->root().panes().size(), 2u);
    EXPECT_EQ(s.a->tab()->root().panes().size(), 1u);
    // Close Tab closes the tab of the menu.
    item(*row, "Close Tab")->trigger();
    EXPECT_EQ(s.m.workspaces()[0]->tabs().size(), 1u);
    EXPECT_EQ(s.m.workspaces()[0]->tabs()[0], s.b->tab());

    // A workspace without tabs still has its heading and menu.
    s.m.close(s.c->tab());
    s.settle();
    EXPECT_EQ(s.sidebar.heading(1)->childCount(), 0);
    auto empty = s.sidebar.contextMenu(s.sidebar.heading(1));
    item(*empty, "Close Workspace")->trigger();
    EXPECT_EQ(s.m.workspaces().size(), 1u);
    EXPECT_EQ(s.sidebar.contextMenu(nullptr), nullptr);
}

TEST(WorkspaceSidebar, NewWorkspaceButtonAddsOneWithAShell) {
    SidebarFixture s;
    s.sidebar.newWorkspaceButton().click();
    ASSERT_EQ(s.m.workspaces().size(), 3u);
    EXPECT_EQ(s.m.current(), s.m.workspaces()[2]);
    EXPECT_EQ(s.m.current()->tabs().size(), 1u);
    s.settle();
    EXPECT_EQ(s.sidebar.heading(2)->childCount(), 1);
}

} // namespace
} // namespace velm
