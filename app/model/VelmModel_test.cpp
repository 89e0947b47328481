/*
 * Exercises the model from the outside: each test builds a fixture, launches panes through the
 * bash helper and checks the resulting workspaces, tabs, pane trees and notifications. Terminals
 * are fakes that record starts, terminations and styles, and can be made to exit on demand.
 * Starting is deferred, so a test that depends on a running process has to call drain after
 * launching and before it exits or counts anything. Table-driven cases build a new fixture per
 * row, so no selection or tab carries over.
 */
#include "app/model/VelmModel.h"

#include <gtest/gtest.h>

#include "app/model/ModelTestSupport.h"

namespace velm {
namespace {

using test_support::fake;
using test_support::ModelFixture;
using Panes = std::vector<std::shared_ptr<Pane>>;

// With a null anchor a split goes next to the active pane, so the order of launches matters to the
// tree a test gets.
std::shared_ptr<Pane> bash(VelmModel& model, Placement placement = Placement::tab,
                           std::shared_ptr<Pane> anchor = nullptr) {
    return model.launch(ProfileID::bash, {}, placement, std::move(anchor));
}

TEST(VelmModelLaunch, NewTabsAndSplits) {
    ModelFixture f;
    VelmModel& m = *f.model;
    EXPECT_EQ(m.tabWidth(), 220);
    EXPECT_EQ(m.tabHeight(), 36);
    // No pane to split: a workspace, then a tab.
    const auto a = bash(m, Placement::right);
    ASSERT_EQ(m.workspaces().size(), 1u);
    EXPECT_EQ(m.workspaces()[0]->name(), "Workspace 1");
    const auto tab = a->tab();
    ASSERT_TRUE(tab);
    EXPECT_EQ(m.activePane(), a);
    EXPECT_TRUE(a->isActive());
    // A shell's tab is named after its folder.
    EXPECT_EQ(tab->name(), tab->path());

    const auto b = bash(m, Placement::right);
    const auto c = bash(m, Placement::down, a);
    // The order is that of the leaves, not of the launches: b was put to the right of a, then c
    // below a, which places c between them.
    EXPECT_EQ(tab->root().panes(), (Panes{a, c, b}));
    // One revision for each of the two splits; creating the tab counts none.
    EXPECT_EQ(tab->revision(), 2);
    EXPECT_EQ(m.activePane(), c);
    EXPECT_FALSE(b->isActive());
    EXPECT_EQ(m.workspaces()[0]->tabs().size(), 1u);

    const auto d = bash(m);
    EXPECT_EQ(m.workspaces()[0]->tabs().size(), 2u);
    EXPECT_EQ(m.workspaces()[0]->selected(), d->tab());

    // The panes start on the next turn of the main queue.
    EXPECT_TRUE(fake(*a).starts.empty());
    f.drain();
    ASSERT_EQ(fake(*a).starts.size(), 1u);
    EXPECT_EQ(a->state(), PaneState::running());
}

TEST(VelmModelLaunch, ResumeProfilesWaitAndFieldProfilesAsk) {
    ModelFixture f;
    VelmModel& m = *f.model;
    const auto anchor = bash(m);
    const auto resume = m.launch(ProfileID::claudeResume, {}, Placement::tab, nullptr);
    // A resume profile gets its pane at once, but the pane stays paused while the prompt is open.
    EXPECT_EQ(resume->state(), PaneState::paused());
    ASSERT_TRUE(m.prompt());
    EXPECT_EQ(m.prompt()->id(), "resume-" + resume->paneKey());

    m.choose(ProfileID::ssh, Placement::tab, nullptr);
    // The null anchor was resolved to the active pane, here the paused one, so its key ends the
    // id. A prompt built directly with a null anchor has nothing after the last dash.
    EXPECT_EQ(m.prompt()->id(), "fields-ssh-tab-" + resume->paneKey());
    EXPECT_EQ((Prompt{Prompt::Fields{ProfileID::ssh, Placement::right, nullptr}}.id()), "fields-ssh-right-");
    // This profile has no fields to ask for, so choosing it launches directly, beside the given
    // anchor rather than the active pane.
    m.choose(ProfileID::bash, Placement::right, anchor);
    EXPECT_EQ(anchor->tab()->root().panes().size(), 2u);
}

TEST(VelmModelLaunch, WorkspaceNamesSkipTakenNumbers) {
    ModelFixture f;
    VelmModel& m = *f.model;
    VelmLayout layout;
    // Both low numbers are taken by restored names, so the next free one is 3, and the serial has
    // to catch up with it.
    layout.workspaces = {{"a", "Workspace 1", std::nullopt, {}}, {"b", "Workspace 2", std::nullopt, {}}};
    m.restore(layout);
    EXPECT_EQ(m.addWorkspace(false)->name(), "Workspace 3");
    EXPECT_EQ(m.workspaceSerial(), 3);
    EXPECT_EQ(m.current(), m.workspaces().back());
    EXPECT_TRUE(m.current()->tabs().empty());
}

TEST(VelmModelClose, TabSelectionMovesToTheRightNeighbour) {
    struct Case {
        const char* name;
        size_t selected;
        size_t closed;
        size_t expected;
    };
    // The columns are indexes: selected and closed count in the three original tabs, expected
    // counts in the two that are left.
    const Case cases[] = {
        {"selected middle", 1, 1, 1},
        {"selected last", 2, 2, 1},
        {"selected first", 0, 0, 0},
        {"not selected", 0, 2, 0},
    };
    for (const auto& c : cases) {
        ModelFixture f;
        VelmModel& m = *f.model;
        const Panes panes{bash(m), bash(m), bash(m)};
        const auto tabs = m.current()->tabs();
        m.select(tabs[c.selected]);
        m.close(tabs[c.closed]);
        ASSERT_EQ(m.current()->tabs().size(), 2u) << c.name;
        // Maps the expected index back to the original list. Closing 1 with expected 1 gives old
        // index 2, since everything from the closed tab on moved down by one; closing 2 with
        // expected 1 stays 1.
        const size_t expectedOld = c.expected >= c.closed ? c.expected + 1 : c.expected;
        EXPECT_EQ(m.current()->selected(), c.selected == c.closed ? tabs[expectedOld] : tabs[c.selected])
            << c.name;
    }
}

TEST(VelmModelClose, PanesTabsAndWorkspaces) {
    ModelFixture f;
    VelmModel& m = *f.model;
    const auto a = bash(m);
    const auto b = bash(m, Placement::right);
    const auto c = bash(m, Placement::down, a);
    const auto tab = a->tab();
    // Closing terminates only a process that is running, so the single termination expected of c
    // needs the panes started first.
    f.drain();
    // The active pane's sibling is c, but the first leaf of what remains is a.
    m.setActive(c);
    m.close(c);
    EXPECT_EQ(tab->active(), a);
    EXPECT_EQ(fake(*c).terminations, 1);
    m.close(b);
    // Closing the last pane closes its tab, yet the workspace stays current with nothing selected.
    m.close(a);
    EXPECT_TRUE(m.current()->tabs().empty());
    EXPECT_FALSE(m.current()->selected());
    EXPECT_EQ(m.current(), m.workspaces().front());

    const auto first = m.current();
    const auto second = m.addWorkspace(false);
    m.select(first);
    m.close(first);
    // The closed workspace was at index 0 of two, so the one that slides into index 0 becomes
    // current.
    EXPECT_EQ(m.current(), second);
    m.close(second);
    EXPECT_FALSE(m.current());
    EXPECT_TRUE(m.workspaces().empty());
}

TEST(VelmModelClose, AsksOnlyWhenSessionsRun) {
    std::vector<std::pair<std::string, int64_t>> asked;
    std::function<void()> pendingClose;
    ModelFixture f(std::make_shared<test_support::FakeTerminals>(), [&](VelmModelServices& s) {
        // Stands in for the dialog: it keeps the close instead of running it, so the test decides
        // when the user agrees.
        s.confirmClose = [&](const std::string& title, int64_t count, std::function<void()> close) {
            asked.emplace_back(title, count);
            pendingClose = std::move(close);
        };
    });
    VelmModel& m = *f.model;
    const auto a = bash(m);
    const auto b = bash(m, Placement::right);
    f.drain();
    fake(*b).exit(0);
    m.requestClose(b);
    // The exited pane is not live, so it is closed without a question and a is left alone in the
    // tab.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(a->tab()->root().panes(), (Panes{a}));

    const auto c = bash(m, Placement::right);
    f.drain();
    fake(*c).exit(1);
    m.requestClose(a->tab());
    ASSERT_EQ(asked.size(), 1u);
    // The tab holds two panes, but c has ended, so only a is counted. A failing exit code makes c
    // no more live than a zero one would.
    EXPECT_EQ(asked[0].second, 1);
    // Asking alone changes nothing; the tab goes only when the kept close is called.
    EXPECT_EQ(m.current()->tabs().size(), 1u);
    pendingClose();
    EXPECT_TRUE(m.current()->tabs().empty());
}

TEST(VelmModelSelect, TabOffsetsWrapAround) {
    struct Case {
        size_t tabs;
        size_t from;
        int64_t offset;
        size_t to;
    };
    // Covers a step back past the start, an offset larger than the count (9 over 4 tabs lands on
    // 1), a step past the end, and a lone tab that stays selected.
    const Case cases[] = {{4, 0, -1, 3}, {4, 0, 9, 1}, {4, 3, 1, 0}, {1, 0, 1, 0}};
    for (const auto& c : cases) {
        ModelFixture f;
        VelmModel& m = *f.model;
        for (size_t i = 0; i < c.tabs; ++i)
            bash(m);
        // A copy taken before the selection moves, so the expected tab is looked up in a fixed
        // order.
        const auto tabs = m.current()->tabs();
        m.select(tabs[c.from]);
        m.selectTab(c.offset);
        EXPECT_EQ(m.current()->selected(), tabs[c.to]) << c.from << " + " << c.offset;
    }
}

TEST(VelmModelRename, CleansCutsAndFallsBack) {
    ModelFixture f;
    VelmModel& m = *f.model;
    const auto pane = bash(m);
    const auto tab = pane->tab();
    const std::string automatic = tab->name();
    // The control character, the zero-width space and the outer blanks go; the space between the
    // words stays.
    m.rename(tab, "  build\x01 logs\u200B ");
    EXPECT_EQ(tab->name(), "build logs");
    EXPECT_TRUE(tab->customName());
    // A name with nothing left after cleaning returns the tab to its automatic name.
    m.rename(tab, " \t ");
    EXPECT_FALSE(tab->customName());
    EXPECT_EQ(tab->name(), automatic);

    m.rename(tab, std::string(150, 'x'));
    EXPECT_EQ(tab->name(), std::string(100, 'x'));
    // The cut keeps whole grapheme clusters: the hundredth is an e with its accent.
    const std::string accented = std::string(99, 'x') + "e\u0301" + "tail";
    m.rename(tab, accented);
    // The result has 101 code points, because the limit counts the e and its combining accent as
    // one.
    EXPECT_EQ(tab->name(), std::string(99, 'x') + "e\u0301");
}

TEST(VelmModelState, NotificationsAndRestyling) {
    ModelFixture f;
    VelmModel& m = *f.model;
    const auto shown = bash(m);
    // The new workspace becomes current, which takes the pane's own workspace out of view.
    m.addWorkspace(false);
    const auto hidden = shown;
    std::vector<VelmModelField> told;
    m.observers().add([&](VelmModelField field) { told.push_back(field); });

    // Styles applied during launch are counted first, so only the later change is measured.
    const size_t styles = fake(*shown).styles.size();
    m.setDark(false);
    EXPECT_EQ(fake(*shown).styles.size(), styles);
    m.setDark(true);
    // Panes of a workspace that is not shown are restyled too.
    EXPECT_EQ(fake(*hidden).styles.size(), styles + 1);
    m.setTabWidth(220);
    m.setCurrent(m.current());
    m.setPrompt(std::nullopt);
    // Setting dark or the tab width to the value it already has is silent, while current and
    // prompt notify even when assigned the same value.
    EXPECT_EQ(told, (std::vector<VelmModelField>{VelmModelField::dark, VelmModelField::current,
                                                 VelmModelField::prompt}));

    // The root notifies on every assignment and raises the revision, also for the same tree.
    const auto tab = shown->tab();
    std::vector<SessionTabField> tabTold;
    tab->observers().add([&](SessionTabField field) { tabTold.push_back(field); });
    tab->setRoot(tab->root());
    tab->setName(tab->name());
    EXPECT_EQ(tab->revision(), 1);
    EXPECT_EQ(tabTold, (std::vector<SessionTabField>{SessionTabField::root, SessionTabField::revision}));
    // The queue was never drained here, so a pane still waiting to start counts as live too.
    EXPECT_EQ(m.livePaneCount(), 1);
}

} // namespace
} // namespace velm
