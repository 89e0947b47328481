/*
 * Fills the profile and workspace menus from a fixture's model, triggers their items by title and
 * checks what changed in the model. Menus are filled once and used later, so the tests also settle
 * which state an item keeps from filling time and which it reads when chosen. The last test
 * follows the tab position switch down to the layout file it writes.
 */
#include "app/shell/ProfileMenus.h"

#include <QMenu>

#include <gtest/gtest.h>

#include "app/model/ModelTestSupport.h"
#include "app/model/ShellEnvironment.h"
#include "app/shell/ShellTestSupport.h"

namespace velm {
namespace {

using test_support::ModelFixture;
using test_support::item;
using test_support::titles;

TEST(ProfileMenuItems, ListsTheGroupsAndHandsTheChoiceToTheModel) {
    ModelFixture f;
    VelmModel& m = *f.model;
    const auto anchor = m.launch(ProfileID::bash, {}, Placement::tab, nullptr);
    QMenu right;
    addProfileMenuItems(right, f.model, Placement::right);
    // The title of the shell item depends on the machine's login shell, so the expected text comes
    // from the same naming call.
    const QString shell =
        QString::fromStdString(ProfileIDs::name(ProfileID::shell, ShellEnvironment::loginShell()));
    EXPECT_EQ(titles(right),
              (std::vector<QString>{"Local Shells", shell, "bash", "-", "Claude Code", "Claude-Resume",
                                    "Claude-New", "-", "ChatGPT · Codex CLI", "ChatGPT-Resume", "ChatGPT-New",
                                    "-", "Remote Shells", "SSH…", "-", "File Transfer", "SCP…", "SFTP…"}));
    // A profile without fields launches at once beside the active pane.
    item(right, "bash")->trigger();
    // The first bash pane and the one just added: with no anchor given, the menu used the active
    // pane.
    EXPECT_EQ(anchor->tab()->root().panes().size(), 2u);
    EXPECT_FALSE(m.prompt());
    // One with fields asks for them, anchored at the active pane.
    const auto active = m.activePane();
    item(right, "SSH…")->trigger();
    ASSERT_TRUE(m.prompt());
    // The identifier joins profile, placement and pane key, so one comparison checks all three.
    // The pane count stays at 2 because asking launches nothing.
    EXPECT_EQ(m.prompt()->id(), "fields-ssh-right-" + active->paneKey());
    EXPECT_EQ(anchor->tab()->root().panes().size(), 2u);
}

TEST(WorkspaceMenu, ListsTheWorkspacesAndTheCurrentOnesActions) {
    ModelFixture f;
    VelmModel& m = *f.model;
    QMenu menu;
    fillWorkspaceMenu(menu, f.model);
    EXPECT_EQ(workspaceMenuTitle(m), "No open workspaces");
    EXPECT_EQ(titles(menu), (std::vector<QString>{"-", "New Workspace"}));

    const auto first = m.addWorkspace(false);
    const auto second = m.addWorkspace(false);
    fillWorkspaceMenu(menu, f.model);
    EXPECT_EQ(workspaceMenuTitle(m), "Workspace 2");
    // Filling the same menu again replaces its items: the separator and "New Workspace" of the
    // first filling do not lead the list.
    EXPECT_EQ(titles(menu), (std::vector<QString>{"Workspace 1", "Workspace 2", "-", "New Workspace",
                                              "Rename Workspace…", "Close Workspace"}));
    // The current workspace carries the check mark.
    EXPECT_TRUE(menu.actions()[0]->icon().isNull());
    EXPECT_FALSE(menu.actions()[1]->icon().isNull());
    item(menu, "Workspace 1")->trigger();
    EXPECT_EQ(m.current(), first);
    // The menu acts on the workspace that was current when it opened.
    item(menu, "Close Workspace")->trigger();
    // The first workspace is current by now, yet the second one closes.
    EXPECT_EQ(m.workspaces(), (std::vector<std::shared_ptr<Workspace>>{first}));
    item(menu, "New Workspace")->trigger();
    ASSERT_EQ(m.workspaces().size(), 2u);
    EXPECT_EQ(m.current()->tabs().size(), 1u);
}

TEST(TabPosition, NamesTheMoveAndFlipsThePositionWithASave) {
    EXPECT_EQ(TabPosition::title(true), "Move Session Tabs to the Top");
    EXPECT_STREQ(TabPosition::symbol(true), "rectangle.topthird.inset.filled");
    EXPECT_EQ(TabPosition::title(false), "Move Session Tabs to the Left");
    EXPECT_STREQ(TabPosition::symbol(false), "sidebar.left");

    ModelFixture f;
    VelmModel& m = *f.model;
    m.start();
    f.drain();
    // Lets a save begun by start() run out before the file is removed, so the file found later
    // comes from the toggle.
    f.clock->advance(std::chrono::milliseconds(300));
    const auto file = f.layoutFolder() / "layout.json";
    std::filesystem::remove(file);
    const bool before = m.verticalTabs();
    TabPosition::toggle(m);
    EXPECT_EQ(m.verticalTabs(), !before);
    f.clock->advance(std::chrono::milliseconds(300));
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(LayoutStore(f.layoutFolder()).load()->verticalTabs, !before);
}

} // namespace
} // namespace velm
