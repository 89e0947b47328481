/*
 * Checks the pane's context menu and the profile submenu by reading their titles in order and then
 * triggering items and looking at what changed in the fixture's model. The menus are built without
 * a parent, so a unique_ptr owns each. Within a test the steps build on each other: prompts, asked
 * questions and opened panes from earlier steps still count in later ones.
 */
#include "app/shell/PaneContextMenu.h"

#include <gtest/gtest.h>

#include "app/model/ShellEnvironment.h"
#include "app/shell/ShellTestSupport.h"

namespace velm {
namespace {

using test_support::item;
using test_support::ShellFixture;
using test_support::titles;

TEST(PaneContextMenu, OffersCopyPasteSplitsRenameAndClose) {
    ShellFixture s;
    const auto pane = s.m.launch(ProfileID::bash, {}, Placement::tab, nullptr);
    std::unique_ptr<QMenu> menu(paneContextMenu(s.f.model, pane, nullptr));
    // Separators appear as "-" in the list, so the grouping is compared along with the titles.
    const std::vector<QString> full = {"Copy",       "Paste", "-",           "Split Right",
                                       "Split Down", "-",     "Rename Tab…", "Close Pane"};
    EXPECT_EQ(titles(*menu), full);
    EXPECT_TRUE(item(*menu, "Split Right")->menu());
    EXPECT_TRUE(item(*menu, "Split Down")->menu());

    item(*menu, "Rename Tab…")->trigger();
    ASSERT_TRUE(s.m.prompt());
    // The item only puts a prompt on the model; get_if gives null if the prompt is of another
    // kind.
    const auto* rename = std::get_if<Prompt::RenameTab>(&s.m.prompt()->value);
    ASSERT_TRUE(rename);
    EXPECT_EQ(rename->tab, pane->tab());

    // The running pane's close asks first.
    item(*menu, "Close Pane")->trigger();
    // An ASSERT, because asked[0] below would read past the end of an empty list.
    ASSERT_EQ(s.asked.size(), 1u);
    EXPECT_EQ(s.asked[0].title, "Close pane?");
    EXPECT_EQ(s.asked[0].count, 1);

    // A pane that belongs to no tab has no rename item.
    const auto loose = std::make_shared<Pane>(ProfileID::bash, std::map<std::string, std::string>{}, "/tmp",
                                              std::nullopt, std::make_shared<test_support::FakeTerminals>());
    std::unique_ptr<QMenu> looseMenu(paneContextMenu(s.f.model, loose, nullptr));
    const std::vector<QString> withoutRename = {"Copy",       "Paste", "-",         "Split Right",
                                                "Split Down", "-",     "Close Pane"};
    EXPECT_EQ(titles(*looseMenu), withoutRename);

    // Once the model is gone the items do nothing.
    s.f.model.reset();
    // `menu` is still alive here and its closure's lock() now gives null, so the count stays at 1.
    // A strong pointer in the closure would let a second close request through.
    item(*menu, "Close Pane")->trigger();
    EXPECT_EQ(s.asked.size(), 1u);
}

TEST(PaneContextMenu, ProfileSubmenuListsTheGroupsAndLaunchesBesideTheClickedPane) {
    ShellFixture s;
    const auto clicked = s.m.launch(ProfileID::bash, {}, Placement::tab, nullptr);
    // This second launch becomes the active pane, so the clicked pane and the active one differ
    // and the test can tell which of them the submenu uses.
    const auto other = s.m.launch(ProfileID::bash, {}, Placement::right, nullptr);
    ASSERT_EQ(s.m.activePane(), other);
    std::unique_ptr<QMenu> menu(profileSubmenu("Split Down", Placement::down, clicked, s.f.model, nullptr));
    EXPECT_EQ(menu->title(), "Split Down");
    // The login shell depends on the machine running the test, so its title is worked out rather
    // than written down.
    const QString shell =
        QString::fromStdString(ProfileIDs::name(ProfileID::shell, ShellEnvironment::loginShell()));
    // Positions matter as well as titles: index 0 is the first header, 1 the login shell and 2
    // bash, which is triggered by index further down.
    const std::vector<QString> expected = {"Local Shells",
                                           shell,
                                           "bash",
                                           "-",
                                           "Claude Code",
                                           "Claude-Resume",
                                           "Claude-New",
                                           "-",
                                           "ChatGPT · Codex CLI",
                                           "ChatGPT-Resume",
                                           "ChatGPT-New",
                                           "-",
                                           "Remote Shells",
                                           "SSH…",
                                           "-",
                                           "File Transfer",
                                           "SCP…",
                                           "SFTP…"};
    EXPECT_EQ(titles(*menu), expected);
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        // Headers are plain actions and launching items are ClosureMenuItems, so the cast tells
        // them apart. A header must be disabled and have no icon, a launching item the reverse.
        const bool header = dynamic_cast<ClosureMenuItem*>(action) == nullptr;
        EXPECT_EQ(action->isEnabled(), !header) << action->text().toStdString();
        EXPECT_EQ(action->icon().isNull(), header) << action->text().toStdString();
    }

    // A profile without fields opens below the clicked pane, not the active one.
    // (The bash item, after the login shell's, which may be called bash as well.)
    menu->actions()[2]->trigger();
    const auto tab = clicked->tab();
    // The panes were clicked, other. A split at the clicked pane gives clicked, opened, other; a
    // split at the active pane would have put the new one last, at index 2.
    ASSERT_EQ(tab->root().panes().size(), 3u);
    EXPECT_EQ(tab->root().panes()[0], clicked);
    EXPECT_EQ(tab->root().panes()[2], other);
    const auto opened = tab->root().panes()[1];
    EXPECT_EQ(opened->profile(), ProfileID::bash);

    // SSH asks for its fields first, for the same place.
    item(*menu, "SSH…")->trigger();
    ASSERT_TRUE(s.m.prompt());
    const auto* fields = std::get_if<Prompt::Fields>(&s.m.prompt()->value);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->profile, ProfileID::ssh);
    EXPECT_EQ(fields->placement, Placement::down);
    EXPECT_EQ(fields->anchor, clicked);
    // Still 3: the SSH item has only set the prompt and opened no pane.
    EXPECT_EQ(tab->root().panes().size(), 3u);
}

} // namespace
} // namespace velm
