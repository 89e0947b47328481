/*
 * Exercises the delayed save, the restoring of layouts with missing or extreme values, a round
 * trip between two models, and start-up. The tests advance the fixture's clock by hand and run
 * queued work with drain, so each delay is checked to the millisecond without waiting. Layouts
 * reach a model either straight through restore or through a LayoutStore folder that start reads.
 * The second way also applies the store's own ratio bounds, so the expected ratios differ between
 * the tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app/model/ClaudeSessions.h"
#include "app/model/ModelTestSupport.h"
#include "app/model/VelmModel.h"

namespace velm {
namespace {

using namespace std::chrono_literals;
using test_support::fake;
using test_support::ModelFixture;

// Builds a pane record with only the key, profile and folder chosen; tests that need arguments or
// a session add them afterwards.
PaneSnapshot paneRecord(const std::string& key, ProfileID profile = ProfileID::bash,
                        std::string directory = "") {
    PaneSnapshot record;
    record.paneKey = key;
    record.profile = profile;
    record.directory = std::move(directory);
    return record;
}

NodeSnapshot modelSplit(SplitDirection direction, double ratio, NodeSnapshot first, NodeSnapshot second) {
    return NodeSnapshot{SplitSnapshot{direction, ratio, std::move(first), std::move(second)}};
}

// Checks that each change restarts the 200 ms wait, so a burst of changes ends in a single write.
TEST(VelmModelSave, TenChangesWriteOnce) {
    ModelFixture f;
    VelmModel& m = *f.model;
    // Before start nothing is scheduled.
    m.scheduleSave();
    EXPECT_EQ(f.clock->pending(), 0u);

    m.start();
    f.drain();
    // Longer than the save delay, so the write caused by start-up is out of the way and its file
    // can be removed before counting begins.
    f.clock->advance(300ms);
    const auto file = f.layoutFolder() / "layout.json";
    ASSERT_TRUE(std::filesystem::exists(file));
    std::filesystem::remove(file);

    // The value alternates, because setting the same value again schedules nothing. Each turn ends
    // 10 ms after its change, so 10 + 180 ms makes 190 ms after the last one, and the next 10 ms
    // reaches 200.
    for (int i = 0; i < 10; ++i) {
        m.setVerticalTabs(i % 2 == 0);
        f.clock->advance(10ms);
    }
    // 0.19 s after the last change: nothing written yet.
    f.clock->advance(180ms);
    EXPECT_FALSE(std::filesystem::exists(file));
    f.clock->advance(10ms);
    ASSERT_TRUE(std::filesystem::exists(file));
    std::filesystem::remove(file);
    // The one write was the only one scheduled.
    f.clock->advance(500ms);
    EXPECT_FALSE(std::filesystem::exists(file));
    // Setting the value it has schedules nothing.
    m.setVerticalTabs(m.verticalTabs());
    f.clock->advance(500ms);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Calls restore directly, without the store, so that the model's own limits are the ones measured.
TEST(VelmModelRestore, ClampsAndFallsBack) {
    struct Case {
        std::optional<double> width, height;
        double ratio;
        double wantWidth, wantHeight, wantRatio;
    };
    // The rows go above, below and outside the valid numbers. In the last, a NaN width and an
    // absent height leave the model's own 220 and 36, while a NaN ratio becomes 0.08.
    const Case cases[] = {
        {1000, 10, 0.95, 480, 30, 0.92},
        {100, 200, 0.05, 140, 120, 0.08},
        {NAN, std::nullopt, NAN, 220, 36, 0.08},
    };
    for (const auto& c : cases) {
        ModelFixture f;
        VelmLayout layout;
        layout.tabWidth = c.width;
        layout.tabHeight = c.height;
        TabSnapshot tab{"t",
                        "name",
                        false,
                        std::nullopt,
                        "missing",
                        modelSplit(SplitDirection::right, c.ratio, NodeSnapshot{paneRecord("p1", ProfileID::ssh)},
                              NodeSnapshot{paneRecord("p2")})};
        // The first workspace has no name and must be given one; the second has no tabs and must
        // end up with nothing selected. No active workspace is stored, so the first becomes
        // current.
        layout.workspaces = {{"w", "", std::nullopt, {tab}}, {"e", "empty", std::nullopt, {}}};
        f.model->restore(layout);
        const VelmModel& m = *f.model;
        EXPECT_EQ(m.tabWidth(), c.wantWidth);
        EXPECT_EQ(m.tabHeight(), c.wantHeight);
        const auto restored = m.workspaces()[0]->tabs()[0];
        EXPECT_EQ((*restored->root().split())->ratio, c.wantRatio);
        // No matching active pane: the first; no profile: the first pane's.
        EXPECT_EQ(restored->active()->paneKey(), "p1");
        EXPECT_TRUE(restored->active()->isActive());
        EXPECT_EQ(restored->profile(), ProfileID::ssh);
        EXPECT_EQ(m.workspaces()[0]->name(), "Workspace 1");
        EXPECT_FALSE(m.workspaces()[1]->selected());
        EXPECT_EQ(m.current(), m.workspaces()[0]);
        EXPECT_TRUE(m.wantsFocus());
    }
}

// A ratio of 0.99 that passes through the store comes back as 0.9, tighter than the 0.92 that
// restore alone would allow.
TEST(VelmModelRestore, TheStoreKeepsRatiosWithinItsOwnBounds) {
    ModelFixture f;
    VelmLayout layout;
    TabSnapshot tab{
        "t",
        "n",
        false,
        ProfileID::bash,
        std::nullopt,
        modelSplit(SplitDirection::down, 0.99, NodeSnapshot{paneRecord("a")}, NodeSnapshot{paneRecord("b")})};
    layout.workspaces = {{"w", "w", std::nullopt, {tab}}};
    LayoutStore(f.layoutFolder()).save(layout);
    // start loads and restores the layout before it returns, so the tree can be read without a
    // drain.
    f.model->start();
    EXPECT_DOUBLE_EQ((*f.model->workspaces()[0]->tabs()[0]->root().split())->ratio, 0.9);
}

// Claude's saved conversations as a test gives them: every id has a transcript.
struct EveryTranscript final : ClaudeTranscripts {
    // Reports a transcript for whatever id is asked, so the made-up conversation below counts as
    // one that can be resumed.
    std::optional<std::string> findTranscript(const std::string&, const std::string& id,
                                              const std::string&) const override {
        return "/transcripts/" + id;
    }
};

// Builds a varied layout in one model, saves it, and lets a second model read the same folder.
// Comparing whole snapshots covers names, ratios, selection and session ids together.
TEST(VelmModelRestore, ALayoutWrittenByOneRunComesBackInTheNext) {
    ModelFixture first;
    const std::string project = first.dir.path().toStdString();
    const std::string conversation = "0f0e0d0c-0b0a-4908-8706-050403020100";
    std::filesystem::create_directories(project + "/bin");
    {
        std::ofstream claude(project + "/bin/claude");
        claude << "#!/bin/sh\nexit 0\n";
    }
    std::filesystem::permissions(project + "/bin/claude", std::filesystem::perms::owner_all);
    // Must be set before start, which captures the environment that the claude script is looked up
    // in.
    first.captured.variables["PATH"] = project + "/bin:/usr/bin:/bin";
    VelmModel& m = *first.model;
    m.start();
    first.drain();
    // Workspace 1: a tab split in three, named by the user, and a second tab; Workspace 2: one tab.
    const auto a = m.activePane();
    const auto b = m.launch(ProfileID::bash, {}, Placement::right, nullptr);
    (*a->tab()->root().split())->ratio = 0.3;
    m.launch(ProfileID::bash, {}, Placement::down, a);
    m.rename(a->tab(), "mine");
    m.setActive(b);
    const auto agent = m.launch(ProfileID::claudeNew, {}, Placement::tab, nullptr);
    // Fixes the session id to a known value, so the resume arguments can be compared exactly at
    // the end.
    agent->setSessionID(conversation);
    m.select(a->tab());
    m.addWorkspace(true);
    m.select(m.workspaces()[0]);
    first.drain();
    // Writes without waiting for the clock, and the snapshot taken next describes the same state
    // as the file.
    m.saveNow();
    const VelmLayout saved = m.snapshot();

    // The installed transcripts are shared by the whole process: they must be in place before the
    // second model starts its panes, and are taken out again at the end of the test.
    ClaudeSessions::installTranscripts(std::make_shared<EveryTranscript>());
    ModelFixture second;
    second.captured.variables["PATH"] = project + "/bin:/usr/bin:/bin";
    second.model = std::make_shared<VelmModel>(LayoutStore(first.layoutFolder()), [&] {
        VelmModelServices s;
        s.defaults = &second.defaults;
        s.clock = second.clock;
        s.terminals = std::make_shared<test_support::FakeTerminals>();
        // Answers inside the call, so the panes are already installed when start returns, and
        // drain only has to run their queued starts.
        s.captureEnvironment = [&](double, std::function<void(ShellEnvironment)> done) {
            done(second.captured);
        };
        return s;
    }());
    second.model->start();
    second.drain();
    EXPECT_EQ(second.model->snapshot(), saved);
    // The Claude pane was launched as a new conversation, but after a restore it must continue the
    // saved one, hence --resume.
    const auto restoredAgent = second.model->workspaces()[0]->tabs()[1]->active();
    ASSERT_EQ(fake(*restoredAgent).starts.size(), 1u);
    EXPECT_EQ(fake(*restoredAgent).starts[0].args, (std::vector<std::string>{"--resume", conversation}));
    ClaudeSessions::installTranscripts(nullptr);
}

TEST(VelmModelStart, OpensAShellOnceAndParksWaitingPanes) {
    ModelFixture f;
    VelmModel& m = *f.model;
    m.start();
    EXPECT_TRUE(m.isReady());
    // Ready and loaded are separate stages: the first is set as start begins, the second only
    // after the environment callback, which drain lets run.
    EXPECT_FALSE(m.isLoaded());
    f.drain();
    EXPECT_TRUE(m.isLoaded());
    ASSERT_EQ(m.workspaces().size(), 1u);
    EXPECT_EQ(m.workspaces()[0]->name(), "Workspace 1");
    EXPECT_EQ(m.allPanes().size(), 1u);
    // A second start must return early; otherwise another workspace with its own shell would
    // appear.
    m.start();
    f.drain();
    EXPECT_EQ(m.allPanes().size(), 1u);

    ModelFixture parked;
    VelmLayout layout;
    auto scp = paneRecord("s", ProfileID::scp);
    // Both arguments are filled in, and the pane must still wait for the user after a restore
    // instead of copying again.
    scp.args = {{"source", "a"}, {"destination", "h:/b"}};
    layout.workspaces = {{"w",
                          "w",
                          std::nullopt,
                          {TabSnapshot{"t", "n", false, std::nullopt, std::nullopt,
                                       modelSplit(SplitDirection::right, 0.5, NodeSnapshot{scp},
                                             NodeSnapshot{paneRecord("r", ProfileID::claudeResume)})}}}};
    LayoutStore(parked.layoutFolder()).save(layout);
    parked.model->start();
    parked.drain();
    // Neither the copy nor the resume pane without a conversation may start a process on its own.
    for (const auto& pane : parked.model->allPanes()) {
        EXPECT_EQ(pane->state(), PaneState::paused()) << pane->paneKey();
        EXPECT_TRUE(fake(*pane).starts.empty());
    }
}

} // namespace
} // namespace velm
