/*
 * Checks how panes get, lose and replace their processes, and how session ids and names follow
 * what Claude and Codex report. The terminals are fakes that record starts, terminations and fed
 * text, and a test ends a child itself by calling exit. Starts are queued, so drain has to come
 * between a launch or restart and a look at the recorded starts. The Claude probe is awaited
 * differently, with runUntil, until claudeRefreshing turns false. The last test covers the parsing
 * of Codex titles alone, without a model.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <fstream>

#include "app/model/ClaudeSessions.h"
#include "app/model/CodexTitle.h"
#include "app/model/ModelTestSupport.h"
#include "app/model/VelmModel.h"
#include "tests/support/QtEventLoop.h"

namespace velm {
namespace {

using namespace std::chrono_literals;
using test_support::fake;
using test_support::FakeTerminal;
using test_support::ModelFixture;

// Writes a script that exits at once with success, enough to be found on PATH. The stream is a
// temporary that closes at the end of its statement, so the content is on file before the
// permissions change.
void writeExecutable(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// No claude is put on PATH here, so resolving the command throws. The same text must reach both
// the pane's state and its terminal, and no child may start.
TEST(VelmModelStartProcess, AProfileThatCannotResolveFailsWithItsText) {
    ModelFixture f;
    f.model->start();
    f.drain();
    const auto pane = f.model->launch(ProfileID::claudeNew, {}, Placement::tab, nullptr);
    f.drain();
    const std::string message = "Install Claude Code, or add claude to your PATH, then try again.";
    EXPECT_EQ(pane->state(), PaneState::failed(message));
    EXPECT_EQ(fake(*pane).fed, "\r\n" + message + "\r\n");
    EXPECT_TRUE(fake(*pane).starts.empty());
    // The attempt is saved like any other.
    f.clock->advance(200ms);
    EXPECT_TRUE(std::filesystem::exists(f.layoutFolder() / "layout.json"));
}

TEST(VelmModelStartProcess, PermissionBypassOnlyWhenTheSettingsSaySo) {
    // Each profile follows only its own stored setting; with nothing stored neither flag is given.
    for (const std::optional<ProfileID> stored :
         {std::optional<ProfileID>(), std::optional(ProfileID::claudeNew),
          std::optional(ProfileID::chatgptNew)}) {
        SCOPED_TRACE(stored ? ProfileIDs::rawValue(*stored) : "nothing stored");
        ModelFixture f;
        const auto bin = std::filesystem::path(f.dir.path().toStdString()) / "bin";
        writeExecutable(bin / "claude");
        writeExecutable(bin / "codex");
        f.captured.variables["PATH"] = bin.string() + ":/usr/bin:/bin";
        if (stored) {
            f.defaults.set(Defaults::skipPermissionsKey(*stored), platform::DefaultsValue(true));
            // The observer is added only in start, so before that the test has to report the
            // change itself.
            f.model->settingsChanged();
        }
        f.model->start();
        f.drain();
        const auto claude = f.model->launch(ProfileID::claudeNew, {}, Placement::tab, nullptr);
        const auto codex = f.model->launch(ProfileID::chatgptNew, {}, Placement::tab, nullptr);
        f.drain();
        ASSERT_EQ(fake(*claude).starts.size(), 1u);
        ASSERT_EQ(fake(*codex).starts.size(), 1u);
        const auto& args = fake(*claude).starts[0].args;
        // Counting instead of searching also catches a flag given twice.
        EXPECT_EQ(std::count(args.begin(), args.end(), "--dangerously-skip-permissions"),
                  stored == ProfileID::claudeNew ? 1 : 0);
        if (stored == ProfileID::claudeNew) {
            EXPECT_EQ(args.back(), "--dangerously-skip-permissions");
        }
        const auto& codexArgs = fake(*codex).starts[0].args;
        EXPECT_EQ(
            std::count(codexArgs.begin(), codexArgs.end(), "--dangerously-bypass-approvals-and-sandbox"),
            stored == ProfileID::chatgptNew ? 1 : 0);
        EXPECT_EQ(fake(*claude).starts[0].executable, (bin / "claude").string());
        EXPECT_EQ(claude->state(), PaneState::running());
    }
}

// Follows one pane through a restart while its child runs, a restart after its child ended, and a
// close during the wait.
TEST(VelmModelRestart, TheNewChildWaitsForTheOldOnesEnd) {
    ModelFixture f;
    VelmModel& m = *f.model;
    m.start();
    f.drain();
    const auto pane = m.activePane();
    FakeTerminal& terminal = fake(*pane);
    ASSERT_EQ(terminal.starts.size(), 1u);
    m.restart(pane);
    EXPECT_EQ(terminal.terminations, 1);
    EXPECT_EQ(pane->state(), PaneState::starting());
    // Running the queue must not start a second child yet, because the end of the first has not
    // been reported.
    f.drain();
    EXPECT_EQ(terminal.starts.size(), 1u);
    EXPECT_TRUE(terminal.fed.ends_with("\x1b"
                                       "c"));

    // The old child's end does not make the pane exited; the new child starts after it.
    terminal.exit(std::nullopt);
    // An ordinary end would set the pane to exited, as the exit(0) below does; during a restart
    // the state stays starting, and the report only queues the new start, which the next drain
    // runs.
    EXPECT_EQ(pane->state(), PaneState::starting());
    f.drain();
    ASSERT_EQ(terminal.starts.size(), 2u);
    EXPECT_EQ(pane->state(), PaneState::running());

    // An exited pane restarts at once.
    terminal.exit(0);
    EXPECT_EQ(pane->state(), PaneState::exited(0));
    m.restart(pane);
    f.drain();
    EXPECT_EQ(terminal.starts.size(), 3u);

    // Closed while it waits: no new child.
    m.restart(pane);
    // The pane leaves the model while its restart is waiting. Even if the end report queues a
    // start, startSoon finds the pane gone and drops it, so the count stays at 3.
    m.close(pane);
    terminal.exit(std::nullopt);
    f.drain();
    EXPECT_EQ(terminal.starts.size(), 3u);
}

TEST(VelmModelRestart, AResumePaneWithoutAConversationOpensThePicker) {
    ModelFixture f;
    const auto pane = f.model->launch(ProfileID::chatgptResume, {}, Placement::tab, nullptr);
    // Cleared first, so the prompt found below can only have come from restart.
    f.model->setPrompt(std::nullopt);
    f.model->restart(pane);
    ASSERT_TRUE(f.model->prompt());
    EXPECT_EQ(f.model->prompt()->id(), "resume-" + pane->paneKey());
    // restart returns before it sets the starting state, so the pane is still paused.
    EXPECT_EQ(pane->state(), PaneState::paused());
}

// Writes a session record in the form the probe reads: one JSON file per process, named after its
// pid, so 42 gives 42.json. nameSource is left out altogether unless the test gives one.
void writeSessionRecord(const std::filesystem::path& config, pid_t pid, const std::string& id,
                        const std::string& name, const std::string& cwd,
                        const std::optional<std::string>& nameSource = std::nullopt) {
    std::filesystem::create_directories(config / "sessions");
    QJsonObject record{{"pid", double(pid)},
                       {"sessionId", QString::fromStdString(id)},
                       {"startedAt", double(QDateTime::currentMSecsSinceEpoch())},
                       {"name", QString::fromStdString(name)},
                       {"cwd", QString::fromStdString(cwd)}};
    if (nameSource) record.insert("nameSource", QString::fromStdString(*nameSource));
    std::ofstream(config / "sessions" / (std::to_string(pid) + ".json"))
        << QJsonDocument(record).toJson().toStdString();
}

// A started model whose PATH has a stand-in claude and whose Claude store is under the fixture's
// folder, with one Claude pane launched in a tab of its own.
std::shared_ptr<Pane> launchClaudePane(ModelFixture& f, const std::filesystem::path& root) {
    writeExecutable(root / "bin" / "claude");
    // Both variables must be in place before start, which captures the environment used for every
    // launch. The first drain completes loading, the second runs the queued start, so the returned
    // pane has its child.
    f.captured.variables["PATH"] = (root / "bin").string() + ":/usr/bin:/bin";
    f.captured.variables["CLAUDE_CONFIG_DIR"] = (root / "claude").string();
    f.model->start();
    f.drain();
    const auto pane = f.model->launch(ProfileID::claudeNew, {}, Placement::tab, nullptr);
    f.drain();
    return pane;
}

// A session record may change a pane only if it belongs to the child that was running when the
// probe began.
TEST(VelmModelFollow, ClaudeIdentitiesBelongToTheProbedProcess) {
    ModelFixture f;
    const auto root = std::filesystem::path(f.dir.path().toStdString());
    VelmModel& m = *f.model;
    const auto pane = launchClaudePane(f, root);
    FakeTerminal& terminal = fake(*pane);
    const std::string launched = pane->sessionID();
    const std::string reported = "11111111-2222-4333-8444-555555555555";
    writeSessionRecord(root / "claude", terminal.pid, reported, "Refactor the parser", root.string());

    // A restart while the probe runs: the record of the old child must not reach the new one.
    m.refreshClaude();
    // The child is replaced before the probe's result is taken in. startProcess is called
    // directly, so the new child is there at once, without a trip through the queue.
    terminal.exit(std::nullopt);
    m.startProcess(pane, false);
    ASSERT_TRUE(pallux::test_support::runUntil([&] { return !m.claudeRefreshing(); }));
    // The record named another id, so the unchanged one shows that the late result was thrown
    // away.
    EXPECT_EQ(pane->sessionID(), launched);

    // Written again because the file name carries the pid, which is read afresh after the second
    // start. This time the child stays the same, and id, name and tab title are all taken over.
    writeSessionRecord(root / "claude", terminal.pid, reported, "Refactor the parser", root.string());
    m.refreshClaude();
    ASSERT_TRUE(pallux::test_support::runUntil([&] { return !m.claudeRefreshing(); }));
    EXPECT_EQ(pane->sessionID(), reported);
    EXPECT_EQ(pane->sessionName(), "Refactor the parser");
    EXPECT_EQ(pane->tab()->name(), "Refactor the parser");
}

// Transcripts that give every conversation the same title.
struct TitledTranscripts final : ClaudeTranscripts {
    std::string title;
    explicit TitledTranscripts(std::string title) : title(std::move(title)) {}
    // Ignores its arguments, so the title is the same for whichever conversation is asked about.
    std::optional<std::string> name(const std::string&, const std::string&, const std::string&) const override {
        return title;
    }
};

// A name marked as derived must give way to the transcript's title, while one marked as the user's
// replaces it.
TEST(VelmModelFollow, ANameClaudeDerivedItselfLeavesTheTranscriptsTitle) {
    ModelFixture f;
    ClaudeSessions::installTranscripts(std::make_shared<TitledTranscripts>("Refactor the parser"));
    // The transcripts are shared by the whole process. Removing them in a destructor also covers
    // an early return from a failed assertion, so later tests do not see this title.
    struct Uninstall {
        ~Uninstall() { ClaudeSessions::installTranscripts(nullptr); }
    } uninstall;
    const auto root = std::filesystem::path(f.dir.path().toStdString());
    VelmModel& m = *f.model;
    const auto pane = launchClaudePane(f, root);
    FakeTerminal& terminal = fake(*pane);
    const std::string id = pane->sessionID();
    // A failed ASSERT_TRUE returns only from this lambda, so the checks after the call still run
    // and print what the pane holds.
    const auto refresh = [&] {
        m.refreshClaude();
        ASSERT_TRUE(pallux::test_support::runUntil([&] { return !m.claudeRefreshing(); }));
    };

    // Claude Code names each session after its folder, anew at every start.
    for (const char* derived : {"home-93", "home-17"}) {
        // The id is the pane's own, so only the name is in question. Two different derived names
        // show that a second one does not slip through as a change.
        writeSessionRecord(root / "claude", terminal.pid, id, derived, root.string(), "derived");
        refresh();
        EXPECT_EQ(pane->sessionName(), "Refactor the parser") << derived;
        EXPECT_EQ(pane->tab()->name(), "Refactor the parser") << derived;
    }
    // Lets the scheduled save fall due, so the file can be searched for the names.
    f.clock->advance(200ms);
    const std::string saved = [&] {
        std::ifstream in(f.layoutFolder() / "layout.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_NE(saved.find("Refactor the parser"), std::string::npos) << saved;
    // home- is common to both derived names, so one search rules out either of them.
    EXPECT_EQ(saved.find("home-"), std::string::npos) << saved;

    // A name the user gave the session is its title.
    writeSessionRecord(root / "claude", terminal.pid, id, "Release notes", root.string(), "user");
    refresh();
    EXPECT_EQ(pane->sessionName(), "Release notes");
    EXPECT_EQ(pane->tab()->name(), "Release notes");
}

// Codex threads as a test lists them, counting the listings.
struct ListedThreads final : CodexThreads {
    std::vector<SessionChoice> threads;
    int listings = 0;
    // Completes before it returns, so a test can check the count and the pane right after the call
    // that caused a listing.
    void list(const std::string&, const ShellEnvironment&, double,
              std::function<void(Result)> completion) override {
        ++listings;
        completion(Result{threads, std::nullopt});
    }
};

// A Codex title may show only the start of a thread id. The pane keeps that as a prefix until the
// thread list supplies the whole id.
TEST(VelmModelFollow, CodexPrefixesResolveThroughTheThreadList) {
    auto threads = std::make_shared<ListedThreads>();
    ModelFixture f(std::make_shared<test_support::FakeTerminals>(),
                   [&](VelmModelServices& s) { s.codexThreads = threads; });
    const auto root = std::filesystem::path(f.dir.path().toStdString());
    writeExecutable(root / "bin" / "codex");
    f.captured.variables["PATH"] = (root / "bin").string() + ":/usr/bin:/bin";
    VelmModel& m = *f.model;
    m.start();
    f.drain();
    const auto pane = m.launch(ProfileID::chatgptNew, {}, Placement::tab, nullptr);
    f.drain();
    const std::string id = "019a2b3c-4d5e-7f60-8123-456789abcdef";
    // The id is cut after 21 characters and followed by an ellipsis; the text after the bar is the
    // session name.
    const std::string title = "019a2b3c-4d5e-7f60-81… | Fix the tests";

    // No thread matches yet: the pane stays pending, and the next lookup waits 10 seconds.
    pane->titleChanged(title);
    pane->titleChanged(title);
    // The same title came twice but caused one lookup, since the first is still within its waiting
    // time.
    EXPECT_EQ(threads->listings, 1);
    EXPECT_EQ(pane->sessionPrefix(), "019a2b3c-4d5e-7f60-81");
    EXPECT_EQ(pane->sessionName(), "Fix the tests");
    threads->threads = {{id, "Listed name", std::nullopt}};
    // Nine seconds are still inside the wait even though a match is now listed; two more make
    // eleven, past the limit of ten, and the lookup is repeated.
    f.clock->advance(9s);
    EXPECT_EQ(threads->listings, 1);
    f.clock->advance(2s);
    EXPECT_EQ(threads->listings, 2);
    EXPECT_EQ(pane->sessionID(), id);
    EXPECT_EQ(pane->sessionPrefix(), "");
    // The name from the title stays, although the list calls the thread something else.
    EXPECT_EQ(pane->sessionName(), "Fix the tests");
    // Once the id is whole, the pane must leave the pending set, or it would go on being looked
    // up.
    EXPECT_TRUE(m.codexPending().empty());

    // A title with another full id takes it and clears the old name.
    pane->titleChanged("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    EXPECT_EQ(pane->sessionID(), "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    // The old name belonged to the previous thread, and this title brings none, so it must not be
    // carried over.
    EXPECT_EQ(pane->sessionName(), "");
}

TEST(CodexTitle, Parse) {
    using CodexTitle::Metadata;
    const std::string id = "019a2b3c-4d5e-7f60-8123-456789abcdef";
    struct Case {
        std::string title;
        // The id the pane already has. A shortened id that begins it gives the whole id; one that
        // does not is returned as a prefix.
        std::string known;
        std::optional<Metadata> want;
    };
    // Expected values list the id, the prefix and the name in that order. Upper case is lowered, a
    // g among the hex digits spoils the id, and one spinner sign is removed from each end, so a
    // second trailing one stays in the name. If the name part is an id, it becomes an empty name
    // when it fits the prefix and no name when it does not.
    const Case cases[] = {
        {id + " | Work", "", Metadata{id, std::nullopt, "Work"}},
        {"019A2B3C-4D5E-7F60-8123-456789ABCDEF", "", Metadata{id, std::nullopt, std::nullopt}},
        {"019a2b3c-4d5e-7f60-81… | Work", "", Metadata{"", "019a2b3c-4d5e-7f60-81", "Work"}},
        {"019a2b3c-4d5e-7f60-81... | Work", id, Metadata{id, std::nullopt, "Work"}},
        {"019a2b3c-4d5e-7f60-81... | Work", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",
         Metadata{"", "019a2b3c-4d5e-7f60-81", "Work"}},
        // Shortened ids from 20 to 35 characters give their prefix; the whole id gives the id.
        {"019a2b3c-4d5e-7f60-8... | Work", "", Metadata{"", "019a2b3c-4d5e-7f60-8", "Work"}},
        {id.substr(0, 35) + "… | Work", "", Metadata{"", id.substr(0, 35), "Work"}},
        {id + "… | Work", "", Metadata{id, std::nullopt, "Work"}},
        {"019a2b3c-4d5e-7f60-… | Work", id, std::nullopt}, // 19: not even with the id known
        {"019a2b3c-4d5e-7f60…", "", std::nullopt},
        {"019a2b3c-4d5e-7f60-8g12…", "", std::nullopt},
        {"[ ! ] Action Required | \u2807 " + id + " | A | B \u2826", "", Metadata{id, std::nullopt, "A | B"}},
        {"[!] Action Required | " + id, "", std::nullopt},
        {"019a2b3c-4d5e-7f60-81… | " + id, "", Metadata{id, std::nullopt, ""}},
        {"019a2b3c-4d5e-7f60-81… | aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", "",
         Metadata{"", "019a2b3c-4d5e-7f60-81", std::nullopt}},
        {"\u2807\t019a2b3c-4d5e-7f60-8… | Work \u2826\u2826", "",
         Metadata{"", "019a2b3c-4d5e-7f60-8", "Work \u2826"}},
        {"\u2807\u2807 " + id, "", std::nullopt},
        {"019a2b3c-4d5e-7f60-… | Work", "", std::nullopt},
        {"[ . ] Action Required", "", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodexTitle::parse(c.title, c.known), c.want) << c.title;

    // An empty result means the text was refused: nothing given, 37 characters, a missing dash, or
    // a trailing space. The one accepted entry comes back in lower case.
    const std::pair<std::optional<std::string>, std::string> prefixes[] = {
        {std::nullopt, ""},
        {"019A2B3C-4D5E-7F60-8123", "019a2b3c-4d5e-7f60-8123"},
        {id + "0", ""},
        {"019a2b3c4d5e-7f60-8123-4", ""},
        {"019a2b3c-4d5e-7f60-812 ", ""},
    };
    for (const auto& [text, prefix] : prefixes)
        EXPECT_EQ(CodexTitle::canonicalPrefix(text), prefix) << text.value_or("(none)");
}

} // namespace
} // namespace velm
