/*
 * Tests the resume picker by controlling when its lists arrive. FakeSources records each request
 * with its completion, and a test answers the requests in the order it wants. Picker supplies a
 * started model, a resume pane with a fake terminal and a picker over those sources, so a test can
 * follow a choice from the listing into the pane's fields and on to the arguments of the started
 * process. Two tests use standardResumeSources instead and run the event loop until the real
 * listing is in. The date test calls relativeDatePhrase directly.
 */
#include "app/agents/ResumePickerModel.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/agents/ClaudeStore.h"
#include "app/agents/CodexSessionList.h"
#include "app/model/ModelTestSupport.h"
#include "app/model/Pane.h"
#include "tests/support/QtEventLoop.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::fake;
using test_support::FakeTerminal;
using test_support::ModelFixture;
using Source = ResumePickerModel::Source;

// The ids are lower-case UUIDs, the form chosenID returns, so the expectations can compare them
// directly.
const std::string pickerIdA = "5e0c1f7a-6b2d-4c9e-8f10-aa11bb22cc33";
const std::string pickerIdB = "0f1e2d3c-4b5a-4968-8776-655443322110";
// No test lists this id, so typing it covers an id that has no row.
const std::string pickerIdC = "9a8b7c6d-5e4f-4a3b-9c2d-1e0f00112233";

// Sources whose listings stay out until the test answers them, in any order.
class FakeSources final : public ResumeSources {
public:
    // Claude and Codex requests share this shape and one vector, so tests index them by the order
    // of the calls.
    struct Listing {
        std::string directory;
        std::function<void(std::vector<SessionChoice>)> ok;
        std::function<void(std::string)> fail;
    };
    struct CloudCall {
        std::optional<std::string> cursor;
        std::function<void(CodexCloud::Result)> completion;
    };

    void claude(const std::string& directory, const std::string& config,
                std::function<void(std::vector<SessionChoice>)> completion) override {
        // Only Claude requests add an entry, so an index here need not match one in listings.
        configs.push_back(config);
        // fail does nothing here, because the Claude completion has no way to carry an error.
        listings.push_back({directory, completion, [](std::string) {}});
    }
    void codex(const std::string& directory, std::function<void(CodexThreads::Result)> completion) override {
        // Both lambdas hold their own copy of completion, so one listing can be answered twice, as
        // the first test does with ok and then fail.
        listings.push_back({directory,
                            [completion](std::vector<SessionChoice> rows) {
                                // The empty second member means no error, which sends the picker's
                                // callback to listed.
                                completion({rows, {}});
                            },
                            [completion](std::string error) {
                                completion({{}, error});
                            }});
    }
    void cloud(const std::optional<std::string>& cursor, const ShellEnvironment&,
               std::function<void(CodexCloud::Result)> completion) override {
        // Nothing is answered here; the picker stays in its loading state until the test calls the
        // stored completion.
        cloudCalls.push_back({cursor, completion});
    }

    std::vector<Listing> listings;
    std::vector<std::string> configs;
    std::vector<CloudCall> cloudCalls;
};

// The time stays empty, so comparing rows comes down to the id and the name.
SessionChoice pickerRow(const std::string& id, std::optional<std::string> name = std::nullopt) {
    return {id, std::move(name), std::nullopt};
}
CloudTask task(const std::string& id) {
    return {id, std::nullopt, std::nullopt, std::nullopt, "https://chatgpt.com/codex/tasks/" + id};
}
// A filled page is what the picker takes as success; tests build a failure by hand with
// std::nullopt and a text.
CodexCloud::Result page(std::vector<CloudTask> tasks, std::optional<std::string> next) {
    return {CodexCloud::Page{std::move(tasks), std::move(next)}, {}};
}
// Reduces the tasks to their ids, so one comparison checks content, order and repeats.
std::vector<std::string> ids(const std::vector<CloudTask>& tasks) {
    std::vector<std::string> out;
    for (const auto& t : tasks)
        out.push_back(t.id);
    return out;
}

void writeExecutable(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the script is on disk before
    // its permissions are set.
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    fs::permissions(path, fs::perms::owner_all);
}

// A started model with fake agent programs on the PATH, a resume pane waiting for its picker, and
// the picker over fake sources.
struct Picker {
    // Must stay the first member: root and both folders are initialized from its temporary
    // directory, in declaration order.
    ModelFixture f;
    fs::path root = fs::path(f.dir.path().toStdString());
    std::string folderA = (root / "projA").string();
    std::string folderB = (root / "projB").string();
    std::shared_ptr<FakeSources> sources = std::make_shared<FakeSources>();
    std::shared_ptr<Pane> pane;
    std::shared_ptr<ResumePickerModel> picker;

    // adjust goes to the fixture's constructor, so a test can swap a service before the model is
    // started.
    explicit Picker(ProfileID profile, std::function<void(VelmModelServices&)> adjust = {})
        : f(std::make_shared<test_support::FakeTerminals>(), std::move(adjust)) {
        // Programs, folders and variables are all in place before start(), so whatever the model
        // reads while starting finds them.
        writeExecutable(root / "bin" / "claude");
        writeExecutable(root / "bin" / "codex");
        fs::create_directories(folderA);
        fs::create_directories(folderB);
        // The fake programs' folder comes first, so they win over any claude or codex installed on
        // the machine.
        f.captured.variables["PATH"] = (root / "bin").string() + ":/usr/bin:/bin";
        // Keeps the tests away from the configuration folder of the user who runs them.
        f.captured.variables["CLAUDE_CONFIG_DIR"] = (root / "claude").string();
        f.model->start();
        f.drain();
        // Launching a resume profile starts no process yet: the tests rely on the first resume()
        // being starts[0].
        pane = f.model->launch(profile, {}, Placement::tab, nullptr);
        f.drain();
        // show() is not called, so the picker's folder is empty until a test sets one.
        picker = std::make_shared<ResumePickerModel>(pane, f.model, sources, f.clock);
    }
    FakeTerminal& terminal() { return fake(*pane); }
};

// The two loads get the numbers 1 and 2, so folder A's answer fails the comparison with 2 in
// either order.
TEST(ResumePickerLoads, AnOldFoldersSlowListingNeverShowsOrResumes) {
    // Whichever of the two listings ends first, only the chosen folder's rows count.
    for (const bool oldEndsFirst : {true, false}) {
        SCOPED_TRACE(oldEndsFirst);
        Picker p(ProfileID::chatgptResume);
        ResumePickerModel& m = *p.picker;
        m.chooseFolder(p.folderA);
        m.chooseFolder(p.folderB);
        ASSERT_EQ(p.sources->listings.size(), 2u);
        EXPECT_EQ(p.sources->listings[0].directory, p.folderA);
        EXPECT_EQ(p.sources->listings[1].directory, p.folderB);
        // References into the vector, valid only while no further listing is recorded; nothing
        // below asks for one.
        auto& old = p.sources->listings[0];
        auto& latest = p.sources->listings[1];
        if (oldEndsFirst) {
            // The dropped answer must not end the loading state either, since folder B's listing
            // is still out.
            old.ok({pickerRow(pickerIdA, "old folder")});
            EXPECT_TRUE(m.loading());
            EXPECT_TRUE(m.sessions().empty());
            EXPECT_EQ(m.selection(), std::nullopt);
            latest.ok({pickerRow(pickerIdB, "new folder")});
        } else {
            latest.ok({pickerRow(pickerIdB, "new folder")});
            old.ok({pickerRow(pickerIdA, "old folder")});
            // A late failure of the old listing shows nothing either.
            old.fail("Codex took too long to list sessions. Try again, or enter the session UUID.");
        }
        EXPECT_FALSE(m.loading());
        EXPECT_EQ(m.message(), std::nullopt);
        EXPECT_EQ(m.sessions(), (std::vector<SessionChoice>{pickerRow(pickerIdB, "new folder")}));
        EXPECT_EQ(m.selection(), pickerIdB);

        // The folder and the id must come from the same listing, otherwise the process would look
        // for a conversation in the wrong place.
        ASSERT_TRUE(m.resume());
        EXPECT_EQ(p.pane->directory(), p.folderB);
        EXPECT_EQ(p.pane->sessionID(), pickerIdB);
        EXPECT_EQ(p.pane->sessionName(), "new folder");
        ASSERT_EQ(p.terminal().starts.size(), 1u);
        const auto& start = p.terminal().starts[0];
        EXPECT_EQ(start.directory, p.folderB);
        // Only the last two arguments are compared, so the options before them may change without
        // breaking the test.
        EXPECT_EQ(std::vector<std::string>(start.args.end() - 2, start.args.end()),
                  (std::vector<std::string>{"resume", pickerIdB}));
    }
}

// The real thread lister, counting the listings it has handed back.
class CountingThreads final : public CodexThreads {
public:
    // Captures this, so the object must outlive its listings; the test holds it in threads to the
    // end.
    void list(const std::string& directory, const ShellEnvironment& environment, double timeout,
              std::function<void(Result)> completion) override {
        inner_->list(directory, environment, timeout, [this, completion](Result result) {
            // Counted just before the completion runs in the same call, so once the event loop
            // sees the new count the picker has had the answer too.
            ++delivered;
            completion(std::move(result));
        });
    }
    int delivered = 0;

private:
    const std::shared_ptr<CodexThreads> inner_ = CodexSessions::appServerThreads();
};

// Covers the same race with real processes. The script handles one message at a time and blocks on
// folder A, so folder B can answer first only through a process of its own.
TEST(ResumePickerLoads, AnAppServerStillListingTheOldFolderIsOvertakenByTheNewOne) {
    const auto threads = std::make_shared<CountingThreads>();
    // The counter replaces the model's thread lister, so the standard sources reach it through
    // listCodexThreads.
    Picker p(ProfileID::chatgptResume,
             [threads](VelmModelServices& services) { services.codexThreads = threads; });
    // An app-server that answers for folder A only once the test lets it.
    const fs::path release = p.root / "release";
    const fs::path server = p.root / "bin" / "codex";
    // Opening the file replaces the script Picker wrote there but keeps its mode, so it stays
    // executable. A folder ending in /projA waits for the release file and then returns pickerIdA
    // named "A"; another folder returns pickerIdB named "B" at once. Each answer is flushed
    // because Python buffers output to a pipe.
    std::ofstream(server) << R"(#!/usr/bin/python3
import json, os, sys, time
for line in sys.stdin:
    message = json.loads(line)
    if message.get("method") == "initialize":
        print(json.dumps({"id": message["id"], "result": {}}), flush=True)
    elif message.get("method") == "thread/list":
        cwd = message["params"]["cwd"]
        slow = cwd.endswith("/projA")
        while slow and not os.path.exists(")" +
                                 release.string() + R"("):
            time.sleep(0.02)
        thread = {"id": ")" + (pickerIdA + R"(" if slow else ")" + pickerIdB) +
                                 R"(", "cwd": cwd, "name": "A" if slow else "B"}
        print(json.dumps({"id": message["id"], "result": {"data": [thread], "nextCursor": None}}), flush=True)
)";
    // A second picker on the same pane, over the real sources; the one inside Picker is not used
    // here.
    const auto picker =
        std::make_shared<ResumePickerModel>(p.pane, p.f.model, standardResumeSources(p.f.model), p.f.clock);
    picker->chooseFolder(p.folderA);
    picker->chooseFolder(p.folderB);
    // The first delivery can only be folder B's, as the release file does not exist yet.
    ASSERT_TRUE(pallux::test_support::runUntil([&] { return threads->delivered == 1; }));
    EXPECT_EQ(picker->sessions(), (std::vector<SessionChoice>{pickerRow(pickerIdB, "B")}));
    EXPECT_FALSE(picker->loading());
    // Creating the file ends the script's wait, so folder A's answer now arrives late.
    std::ofstream(release.string()) << "";
    ASSERT_TRUE(pallux::test_support::runUntil([&] { return threads->delivered == 2; }));
    // Checked again after the late delivery: the rows must still be folder B's.
    EXPECT_EQ(picker->sessions(), (std::vector<SessionChoice>{pickerRow(pickerIdB, "B")}));
    EXPECT_EQ(picker->message(), std::nullopt);
    ASSERT_TRUE(picker->resume());
    EXPECT_EQ(p.pane->sessionID(), pickerIdB);
    EXPECT_EQ(p.terminal().starts.at(0).args.back(), pickerIdB);
}

TEST(ResumePickerLoads, FoldersDifferingOnlyInCaseAreDifferentFolders) {
    Picker p(ProfileID::chatgptResume);
    // Neither folder is created, since the fake sources only record the path.
    const std::string upper = (p.root / "Proj").string(), lower = (p.root / "proj").string();
    ResumePickerModel& m = *p.picker;
    m.chooseFolder(upper);
    m.chooseFolder(lower);
    p.sources->listings[0].ok({pickerRow(pickerIdA)});
    EXPECT_TRUE(m.sessions().empty());
    EXPECT_TRUE(m.loading());
    p.sources->listings[1].ok({pickerRow(pickerIdB)});
    EXPECT_EQ(m.selection(), pickerIdB);
}

TEST(ResumePickerLoads, ClaudeListsTheLaunchFolderFromItsConfigurationFolder) {
    Picker p(ProfileID::claudeResume);
    ResumePickerModel& m = *p.picker;
    EXPECT_EQ(m.title(), "Resume Claude Conversation");
    m.show();
    ASSERT_EQ(p.sources->listings.size(), 1u);
    EXPECT_EQ(m.folder(), p.f.model->launchFolder(*p.pane));
    EXPECT_EQ(p.sources->listings[0].directory, m.folder());
    // The variable set in Picker must reach the source through the model's environment.
    EXPECT_EQ(p.sources->configs, (std::vector<std::string>{(p.root / "claude").string()}));
    EXPECT_TRUE(m.loading());
    // A repeated id keeps its first row; the selection is the first row.
    p.sources->listings[0].ok({pickerRow(pickerIdA, "first"), pickerRow(pickerIdB), pickerRow(pickerIdA, "second")});
    EXPECT_EQ(m.sessions(), (std::vector<SessionChoice>{pickerRow(pickerIdA, "first"), pickerRow(pickerIdB)}));
    EXPECT_EQ(m.selection(), pickerIdA);
    EXPECT_FALSE(m.loading());
    // Listing again keeps the old rows under the progress until the new ones arrive.
    m.chooseFolder(p.folderB);
    EXPECT_TRUE(m.loading());
    EXPECT_EQ(m.sessions().size(), 2u);
    // An empty answer is a success without rows, so listed clears both the list and the selection.
    p.sources->listings[1].ok({});
    EXPECT_TRUE(m.sessions().empty());
    EXPECT_EQ(m.selection(), std::nullopt);
    EXPECT_EQ(m.chosenID(), std::nullopt);
    // With nothing chosen, resume stops before it reaches the terminal, so no start is recorded.
    EXPECT_FALSE(m.resume());
    EXPECT_TRUE(p.terminal().starts.empty());
}

TEST(ResumePickerLoads, AFailedCodexListingKeepsTheSelectionAndTheIDField) {
    Picker p(ProfileID::chatgptResume);
    ResumePickerModel& m = *p.picker;
    EXPECT_EQ(m.title(), "Resume ChatGPT Conversation");
    m.chooseFolder(p.folderA);
    // Gives the picker a selection that the failure below has to leave alone.
    p.sources->listings[0].ok({pickerRow(pickerIdA)});
    m.chooseFolder(p.folderB);
    const std::string text = "Codex closed the session list. Check the CLI installation.";
    p.sources->listings[1].fail(text);
    EXPECT_EQ(m.message(), text);
    EXPECT_TRUE(m.sessions().empty());
    EXPECT_FALSE(m.loading());
    // The rows are gone, but the failure path does not write the selection, so folder A's id can
    // still be resumed.
    EXPECT_EQ(m.chosenID(), pickerIdA);
    // The next listing clears the message as it starts.
    m.chooseFolder(p.folderA);
    EXPECT_EQ(m.message(), std::nullopt);
}

TEST(ResumePickerChoice, TypedIDsWinWhenTheyAreUUIDs) {
    struct Case {
        std::string typed;
        std::optional<std::string> chosen;
    };
    const std::string upper = "0F1E2D3C-4B5A-4968-8776-655443322110";
    // Each row falls on one side of a single rule: if the trimmed text is a UUID it wins in lower
    // case, otherwise the selection pickerIdA comes back.
    const Case cases[] = {
        {"", pickerIdA},
        {" \t" + pickerIdB + "\t ", pickerIdB},
        {"\u00a0\u2003" + pickerIdB + "\u3000", pickerIdB}, // other space separators trim too
        {upper, pickerIdB},
        {pickerIdB + "\n", pickerIdA}, // a line break is not trimmed: the selection is used
        {pickerIdB + "x", pickerIdA},
        {"{" + pickerIdB + "}", pickerIdA},
        {"not an id", pickerIdA},
    };
    Picker p(ProfileID::claudeResume);
    ResumePickerModel& m = *p.picker;
    // Set without any listing, because chosenID does not check the selection against the rows.
    m.setSelection(pickerIdA);
    for (const Case& c : cases) {
        m.setTypedID(c.typed);
        // The typed text is added to the failure output, as all cases share this one line.
        EXPECT_EQ(m.chosenID(), c.chosen) << c.typed;
    }
}

TEST(ResumePickerChoice, ResumeWritesTheChoiceAndRestartsThePane) {
    Picker p(ProfileID::chatgptResume);
    ResumePickerModel& m = *p.picker;
    m.chooseFolder(p.folderA);
    p.sources->listings[0].ok({pickerRow(pickerIdA, "listed"), pickerRow(pickerIdB, "other")});
    // The start of pickerIdB without its hyphens, put there so that the test can see resume clear
    // it.
    p.pane->setSessionPrefix("0f1e2d3c4b5a49688776");
    // A typed id wins over the selection; one that is listed takes its row's name.
    m.setTypedID(" 0F1E2D3C-4B5A-4968-8776-655443322110 ");
    ASSERT_TRUE(m.resume());
    EXPECT_EQ(p.pane->sessionID(), pickerIdB);
    EXPECT_EQ(p.pane->sessionPrefix(), "");
    EXPECT_EQ(p.pane->sessionName(), "other");
    EXPECT_EQ(p.pane->directory(), p.folderA);
    EXPECT_TRUE(p.pane->restoring());
    EXPECT_EQ(p.pane->state(), PaneState::running());
    EXPECT_TRUE(p.pane->isActive());
    ASSERT_EQ(p.terminal().starts.size(), 1u);
    // The typed id reaches the command trimmed, which is the only form the launch accepts.
    const std::vector<std::string> first = p.terminal().starts[0].args;
    EXPECT_EQ(std::vector<std::string>(first.end() - 2, first.end()),
              (std::vector<std::string>{"resume", pickerIdB}));
    // No child was running, so restart went straight to the start without ending anything.
    EXPECT_EQ(p.terminal().terminations, 0);

    // Resumed again while the child runs: it is ended, and the new child starts once its end is in.
    m.setTypedID(pickerIdC);
    ASSERT_TRUE(m.resume());
    // pickerIdC has no row, so the name "other" from the first resume is replaced by an empty one.
    EXPECT_EQ(p.pane->sessionName(), "");
    // The child has been told to end but its end is not reported yet, so the pane waits in the
    // starting state.
    EXPECT_EQ(p.terminal().terminations, 1);
    EXPECT_EQ(p.pane->state(), PaneState::starting());
    // Draining here proves that no second start slips through before the old child's end is in.
    p.f.drain();
    EXPECT_EQ(p.terminal().starts.size(), 1u);
    // Reports the end, which only queues the start on the main queue; the drain after it lets that
    // start run.
    p.terminal().exit(std::nullopt);
    p.f.drain();
    ASSERT_EQ(p.terminal().starts.size(), 2u);
    EXPECT_EQ(p.terminal().starts[1].args.back(), pickerIdC);
    EXPECT_EQ(p.pane->state(), PaneState::running());
}

TEST(ResumePickerChoice, BrowseClaudeCloudClearsTheConversationAndKeepsAnEmptyFolderOut) {
    for (const bool withFolder : {false, true}) {
        SCOPED_TRACE(withFolder);
        Picker p(ProfileID::claudeResume);
        ResumePickerModel& m = *p.picker;
        const std::string own = p.pane->directory();
        // Without this call the picker's folder is empty, and browseClaudeCloud must leave the
        // pane's directory as it was.
        if (withFolder) m.chooseFolder(p.folderB);
        // Fills in a conversation first, so that the checks below can show it being cleared.
        p.pane->setSessionID(pickerIdA);
        p.pane->setSessionPrefix("5e0c1f7a-6b2d-4c9e-8f10");
        p.pane->setSessionName("named");
        m.browseClaudeCloud();
        EXPECT_EQ(p.pane->directory(), withFolder ? p.folderB : own);
        EXPECT_EQ(p.pane->sessionPrefix(), "");
        ASSERT_EQ(p.terminal().starts.size(), 1u);
        const auto& args = p.terminal().starts[0].args;
        EXPECT_NE(std::find(args.begin(), args.end(), "--teleport"), args.end());
        // A leftover session id would show up as this argument next to the cloud picker's.
        EXPECT_EQ(std::find(args.begin(), args.end(), "--resume"), args.end());
        EXPECT_EQ(p.pane->sessionName(), "");
    }
}

TEST(ResumePickerCloud, SwitchingLoadsOnceAndAfterAnErrorOnlyRefreshLoads) {
    Picker p(ProfileID::chatgptResume);
    ResumePickerModel& m = *p.picker;
    m.setSource(Source::cloud);
    ASSERT_EQ(p.sources->cloudCalls.size(), 1u);
    EXPECT_EQ(p.sources->cloudCalls[0].cursor, std::nullopt);
    EXPECT_TRUE(m.cloudLoading());
    // The stored error is what keeps the next switch from loading, although the list is still
    // empty.
    p.sources->cloudCalls[0].completion({std::nullopt, "Codex Cloud took too long to answer. Try again."});
    EXPECT_EQ(m.cloudMessage(), "Codex Cloud took too long to answer. Try again.");
    EXPECT_FALSE(m.cloudLoading());
    m.setSource(Source::local);
    // Still one call: switching does not retry a failed load.
    m.setSource(Source::cloud);
    EXPECT_EQ(p.sources->cloudCalls.size(), 1u);
    m.loadCloud(false);
    EXPECT_EQ(m.cloudMessage(), std::nullopt);
    p.sources->cloudCalls[1].completion(page({task("t1")}, std::nullopt));
    // This time the list has a task and no error, so it is the filled list that prevents another
    // load.
    m.setSource(Source::local);
    m.setSource(Source::cloud);
    EXPECT_EQ(p.sources->cloudCalls.size(), 2u);
    EXPECT_EQ(ids(m.cloud()), (std::vector<std::string>{"t1"}));
}

TEST(ResumePickerCloud, PagesAppendUntilTheCursorRepeatsAndRefreshStartsAgain) {
    Picker p(ProfileID::chatgptResume);
    ResumePickerModel& m = *p.picker;
    // Refers to the vector itself and not to an element, so it stays valid as later calls are
    // appended.
    auto& calls = p.sources->cloudCalls;
    m.loadCloud(false);
    calls[0].completion(page({task("t1"), task("t2")}, "c1"));
    EXPECT_EQ(m.cloudCursor(), "c1");
    m.loadCloud(true);
    // Load More must ask with the cursor the first page returned.
    EXPECT_EQ(calls[1].cursor, "c1");
    // A repeated id on a later page keeps its first row; a page that names its own cursor ends paging.
    calls[1].completion(page({task("t2"), task("t3")}, "c1"));
    EXPECT_EQ(ids(m.cloud()), (std::vector<std::string>{"t1", "t2", "t3"}));
    EXPECT_EQ(m.cloudCursor(), std::nullopt);

    // Refresh replaces the whole list with the first page.
    m.loadCloud(false);
    EXPECT_EQ(calls[2].cursor, std::nullopt);
    calls[2].completion(page({task("t9")}, "c2"));
    EXPECT_EQ(ids(m.cloud()), (std::vector<std::string>{"t9"}));
    EXPECT_EQ(m.cloudCursor(), "c2");

    // A failed Load More keeps the tasks and the cursor.
    m.loadCloud(true);
    // No page, only an error, so the picker stores the message and touches neither list nor
    // cursor.
    calls[3].completion({std::nullopt, "Codex returned a cloud task list it could not read."});
    EXPECT_EQ(ids(m.cloud()), (std::vector<std::string>{"t9"}));
    EXPECT_EQ(m.cloudCursor(), "c2");
    EXPECT_FALSE(m.cloudLoading());
}

// The three loads get the numbers 1, 2 and 3, so the answer to Load More, number 2, is stale once
// Refresh has been asked for.
TEST(ResumePickerCloud, ARefreshDropsALoadMoreStillOut) {
    for (const bool moreEndsFirst : {true, false}) {
        SCOPED_TRACE(moreEndsFirst);
        Picker p(ProfileID::chatgptResume);
        ResumePickerModel& m = *p.picker;
        auto& calls = p.sources->cloudCalls;
        m.loadCloud(false);
        calls[0].completion(page({task("t1")}, "c1"));
        m.loadCloud(true);
        m.loadCloud(false);
        if (moreEndsFirst) {
            // Dropped as a whole: neither the task nor the cursor c9 is taken, and the loading
            // flag stays on for Refresh.
            calls[1].completion(page({task("late")}, "c9"));
            EXPECT_TRUE(m.cloudLoading());
            EXPECT_EQ(ids(m.cloud()), (std::vector<std::string>{"t1"}));
        }
        calls[2].completion(page({task("fresh")}, "c5"));
        // In the other order the late page must not be appended to the fresh list.
        if (!moreEndsFirst) calls[1].completion(page({task("late")}, "c9"));
        EXPECT_FALSE(m.cloudLoading());
        EXPECT_EQ(ids(m.cloud()), (std::vector<std::string>{"fresh"}));
        EXPECT_EQ(m.cloudCursor(), "c5");
    }
}

TEST(ResumePickerLoads, ResultsArrivingAfterThePickerIsGoneAreDropped) {
    Picker p(ProfileID::chatgptResume);
    p.picker->chooseFolder(p.folderA);
    p.picker->loadCloud(false);
    // Copied out, so the completions can still be called once the picker is gone.
    auto listing = p.sources->listings[0];
    auto cloud = p.sources->cloudCalls[0];
    // The callbacks hold the picker weakly, so this drops the last owner and their lock() returns
    // null.
    p.picker.reset();
    listing.ok({pickerRow(pickerIdA)});
    cloud.completion(page({task("t1")}, std::nullopt));
    EXPECT_EQ(p.pane->sessionID(), "");
}

TEST(ResumePickerLoads, TheStandardClaudeSourceReadsTheStoreOffTheMainThread) {
    Picker p(ProfileID::claudeResume);
    // A transcript in Claude's own format for folder A.
    const std::string key = ClaudeSessions::projectKey(p.folderA);
    // The file name without its extension is the session id the listing is expected to return.
    const fs::path file = p.root / "claude" / "projects" / key / (pickerIdA + ".jsonl");
    fs::create_directories(file.parent_path());
    // One user message is enough for a row; its text is expected back as the conversation's name.
    std::ofstream(file) << R"({"type":"user","cwd":")" + p.folderA +
                               R"(","message":{"role":"user","content":"fix the build"}})"
                        << "\n";
    const auto picker =
        std::make_shared<ResumePickerModel>(p.pane, p.f.model, standardResumeSources(p.f.model), p.f.clock);
    picker->chooseFolder(p.folderA);
    // loading is cleared after the rows and the selection are written, so both can be read once
    // this returns.
    ASSERT_TRUE(pallux::test_support::runUntil([&] { return !picker->loading(); }));
    EXPECT_EQ(picker->sessions(),
              (std::vector<SessionChoice>{{pickerIdA, "fix the build", picker->sessions()[0].updatedAt}}));
    EXPECT_EQ(picker->selection(), pickerIdA);
}

TEST(ResumePickerDates, RelativePhrasesNameTheDayOrWeekWhereEnglishHasAWord) {
    // Taken once and passed to each call, so the spans are exact and 60s is precisely one minute.
    const auto now = std::chrono::system_clock::now();
    struct Case {
        std::chrono::seconds ago;
        std::string phrase;
    };
    // Full units only: 21 days make 3 weeks because a month needs 30, 65 days make 2 months, and
    // 400 days make one year, for which English has "last year". A negative value puts the date in
    // the future.
    const Case cases[] = {
        {0s, "now"},
        {45s, "45 seconds ago"},
        {60s, "1 minute ago"},
        {3h + 20min, "3 hours ago"},
        {25h, "yesterday"},
        {3 * 24h, "3 days ago"},
        {8 * 24h, "last week"},
        {21 * 24h, "3 weeks ago"},
        {65 * 24h, "2 months ago"},
        {400 * 24h, "last year"},
        {-2 * 24h, "in 2 days"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relativeDatePhrase(now - c.ago, now, "en_US"), c.phrase) << c.ago.count();
    // The same span in German, to show that the word comes from the locale and not from the code.
    EXPECT_EQ(relativeDatePhrase(now - 25h, now, "de_DE"), "gestern");
}

} // namespace
} // namespace velm
