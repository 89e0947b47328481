// Real programs in panes: bash and vim in the engine's local-process view, driven through the model
// with the system clock; every wait ends at a deadline.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/model/ModelTestSupport.h"
#include "app/shell/ShellTestSupport.h"
#include "app/shell/ViewPaneTerminal.h"
#include "engine/view/LocalProcessViewTestSupport.h"
#include "tests/support/HeadlessSession.h"

namespace velm {
namespace {

using pallux::test_support::runUntil;
using pallux::test_support::screenRows;
using pallux::test_support::screenText;

pallux::LocalProcessTerminalView& viewOf(Pane& pane) {
    return *test_support::terminalView(pane);
}

bool gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes an executable shell script `name` into the folder `bin`.
void writeScript(const std::filesystem::path& bin, const std::string& name, const std::string& body) {
    std::filesystem::create_directories(bin);
    const auto path = bin / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// View terminals whose process cannot set up its write side, so every launch fails in the engine.
struct FailingViewTerminals final : PaneTerminalFactory {
    std::unique_ptr<PaneTerminal> makeTerminal(Pane& pane) override {
        pallux::TerminalPaneOptions options;
        options.duplicateDescriptor = [](int32_t) {
            errno = EMFILE;
            return int32_t(-1);
        };
        return std::make_unique<ViewPaneTerminal>(pane, options);
    }
};

// A model with real view terminals and the system clock, its panes started in a scratch home.
struct RealModel : test_support::ModelFixture {
    explicit RealModel(std::shared_ptr<PaneTerminalFactory> terminals = std::make_shared<ViewPaneTerminals>())
        : ModelFixture(std::move(terminals), [](VelmModelServices& s) { s.clock = ModelClock::standard(); }) {
    }
    ~RealModel() {
        // No child outlives the test.
        for (const auto& pane : model->allPanes()) {
            PaneTerminal& terminal = pane->terminal();
            if (!terminal.processRunning()) continue;
            terminal.terminate();
            runUntil([&] { return !terminal.processPending(); });
        }
    }
    // Programs of the captured PATH found in `bin` first.
    void addToPath(const std::filesystem::path& bin) {
        captured.variables["PATH"] = bin.string() + ":" + captured.variables["PATH"];
    }
    std::shared_ptr<Pane> launchShown(ProfileID profile, std::map<std::string, std::string> args = {}) {
        if (!model->isLoaded()) {
            model->start();
            runUntil([&] { return model->isLoaded(); });
        }
        const auto pane = model->launch(profile, std::move(args), Placement::tab, nullptr);
        // Shown, as the window shows the selected tab: the view draws what the child printed.
        viewOf(*pane).show();
        return pane;
    }
    std::shared_ptr<Pane> startBash() {
        const auto pane = launchShown(ProfileID::bash);
        // The prompt, whatever it looks like.
        EXPECT_TRUE(runUntil([&] {
            const auto rows = screenRows(viewOf(*pane));
            return std::any_of(rows.begin(), rows.end(), [](const std::string& row) { return !row.empty(); });
        }));
        return pane;
    }
};

TEST(PanePrograms, BashFolderFollowsCdIntoTheTabAndTheLayout) {
    RealModel f;
    const auto pane = f.startBash();
    ASSERT_EQ(pane->state(), PaneState::running()) << screenText(viewOf(*pane));
    viewOf(*pane).send(std::string_view("cd /tmp\r"));
    ASSERT_TRUE(runUntil([&] { return pane->directory() == "/tmp"; })) << screenText(viewOf(*pane));
    EXPECT_EQ(pane->tab()->name(), "/tmp");
    const auto file = f.layoutFolder() / "layout.json";
    ASSERT_TRUE(runUntil([&] { return readFile(file).find(R"("directory":"/tmp")") != std::string::npos; }))
        << readFile(file);
}

TEST(PanePrograms, AChildsFolderCountsOnceItRunsItsProgram) {
    // Forked and not yet at its exec: still a copy of this process, in this process's folder.
    const pid_t copy = ::fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
        ::pause();
        ::_exit(0);
    }
    EXPECT_EQ(VelmModel::workingFolder(copy), std::nullopt);
    ::kill(copy, SIGKILL);
    ::waitpid(copy, nullptr, 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir("/tmp") == 0) ::execl("/bin/sleep", "sleep", "30", nullptr);
        ::_exit(127);
    }
    EXPECT_TRUE(runUntil([&] { return VelmModel::workingFolder(child) == "/tmp"; }));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(PanePrograms, RestartGivesANewBashInTheCurrentFolderAndCloseEndsIt) {
    RealModel f;
    const auto pane = f.startBash();
    viewOf(*pane).send(std::string_view("cd /tmp\r"));
    ASSERT_TRUE(runUntil([&] { return pane->directory() == "/tmp"; }));
    const pid_t old = pane->terminal().shellPid();
    ASSERT_GT(old, 0);

    f.model->restart(pane);
    EXPECT_EQ(pane->state(), PaneState::starting());
    // The pid is read once per look: while the old child winds down it turns from the old pid to 0,
    // and two reads could see one of each.
    pid_t fresh = 0;
    ASSERT_TRUE(runUntil([&] {
        fresh = pane->terminal().shellPid();
        return fresh > 0 && fresh != old;
    }));
    EXPECT_EQ(pane->state(), PaneState::running());
    EXPECT_TRUE(gone(old));
    // The child changes its folder between the fork and the exec.
    EXPECT_TRUE(runUntil([&] { return VelmModel::workingFolder(fresh) == "/tmp"; }));

    const auto other = f.model->launch(ProfileID::bash, {}, Placement::right, nullptr);
    pid_t closed = 0;
    ASSERT_TRUE(runUntil([&] { return (closed = other->terminal().shellPid()) > 0; }));
    f.model->close(other);
    EXPECT_TRUE(runUntil([&] { return gone(closed); }));
    EXPECT_FALSE(gone(fresh));
}

TEST(PanePrograms, MissingProgramsAndLaunchFailures) {
    RealModel f;
    const auto pane = f.startBash();
    // The shell's child can be anything; a program that is not there ends with 127.
    pane->terminal().terminate();
    ASSERT_TRUE(runUntil([&] { return !pane->terminal().processPending(); }));
    pane->setState(PaneState::running());
    pane->terminal().startProcess("/no/such/program", {}, {}, std::nullopt, "/");
    EXPECT_TRUE(runUntil([&] { return pane->state() == PaneState::exited(127); }));

    RealModel failing(std::make_shared<FailingViewTerminals>());
    failing.model->start();
    runUntil([&] { return failing.model->isLoaded(); });
    const auto broken = failing.model->activePane();
    ASSERT_TRUE(runUntil([&] { return broken->state().kind == PaneState::Kind::failed; }));
    EXPECT_EQ(broken->state().message, "writeChannelFailed(24)");
    const std::string screen = screenText(viewOf(*broken));
    const std::string line = "Process launch failed: writeChannelFailed(24)";
    ASSERT_NE(screen.find(line), std::string::npos) << screen;
    EXPECT_EQ(screen.find(line, screen.find(line) + 1), std::string::npos) << screen;
}

TEST(PanePrograms, AgentPanesLearnTheirConversationsFromRecordsAndTitles) {
    RealModel f;
    const auto bin = std::filesystem::path(f.dir.path().toStdString()) / "bin";
    // Claude Code as the model sees it from outside: a record of the running session, named after
    // its process id, in the configuration folder's "sessions" folder, with the conversation it
    // chose itself, written once it has moved to /tmp.
    writeScript(bin, "claude", R"(echo "claude $*"
sessions="${CLAUDE_CONFIG_DIR:-$HOME/.claude}/sessions"
mkdir -p "$sessions"
cd /tmp
now=$(($(date +%s%N) / 1000000))
printf '{"pid":%d,"sessionId":"%s","cwd":"%s","startedAt":%d,"name":"%s"}' \
    $$ 3F2C7A9E-1B4D-4C8E-9A6F-0D2E5B7C1A93 "$PWD" "$now" "Tidy the parser" > "$sessions/record"
mv "$sessions/record" "$sessions/$$.json"
exec sleep 600
)");
    // Codex, whose terminal title shows the thread's id and title.
    writeScript(bin, "codex", R"(echo "codex $*"
printf '\033]0;%s | %s\007' 6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d "Fix the flaky test"
exec sleep 600
)");
    f.addToPath(bin);

    const auto claude = f.launchShown(ProfileID::claudeNew);
    ASSERT_TRUE(runUntil([&] { return claude->sessionID() == "3f2c7a9e-1b4d-4c8e-9a6f-0d2e5b7c1a93"; }))
        << screenText(viewOf(*claude));
    EXPECT_EQ(claude->directory(), "/tmp");
    EXPECT_EQ(claude->sessionName(), "Tidy the parser");
    // Started with a conversation of its own choosing and, with nothing in the settings, without the
    // permission bypass.
    const std::string claudeScreen = screenText(viewOf(*claude));
    EXPECT_NE(claudeScreen.find("claude --session-id "), std::string::npos) << claudeScreen;
    EXPECT_EQ(claudeScreen.find("--dangerously"), std::string::npos) << claudeScreen;

    const auto codex = f.launchShown(ProfileID::chatgptNew);
    ASSERT_TRUE(runUntil([&] { return codex->sessionID() == "6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"; }))
        << screenText(viewOf(*codex));
    EXPECT_EQ(codex->sessionName(), "Fix the flaky test");
    EXPECT_EQ(screenText(viewOf(*codex)).find("--dangerously"), std::string::npos);

    // Both identities reach the layout, which the next launch resumes from.
    const auto file = f.layoutFolder() / "layout.json";
    EXPECT_TRUE(runUntil([&] {
        const std::string saved = readFile(file);
        return saved.find("3f2c7a9e-1b4d-4c8e-9a6f-0d2e5b7c1a93") != std::string::npos &&
               saved.find("6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d") != std::string::npos;
    })) << readFile(file);
}

TEST(PanePrograms, APastedPromptWithALineBreakIsANewChatsFirstMessage) {
    RealModel f;
    const auto bin = std::filesystem::path(f.dir.path().toStdString()) / "bin";
    // Codex waiting for its first prompt, echoing nothing back.
    writeScript(bin, "codex", "stty raw -echo; echo ready; exec sleep 600\n");
    f.addToPath(bin);
    const auto chat = f.launchShown(ProfileID::chatgptNew);
    auto& view = viewOf(*chat);
    ASSERT_TRUE(runUntil([&] { return screenText(view).find("ready") != std::string::npos; }))
        << screenText(view);
    ASSERT_TRUE(chat->untouchedChat());
    const auto file = f.layoutFolder() / "layout.json";
    ASSERT_TRUE(runUntil([&] { return readFile(file).find(R"("untouchedChat":true)") != std::string::npos; }))
        << readFile(file);

    // Typing and Return are keystrokes, and a one-line paste carries no line break: still untouched.
    view.send(std::string_view("a typed prompt\r"));
    view.pasteText("a pasted word");
    f.drain();
    EXPECT_TRUE(chat->untouchedChat());

    view.pasteText("first line\nsecond line");
    EXPECT_TRUE(runUntil([&] { return !chat->untouchedChat(); }));
    EXPECT_TRUE(runUntil([&] {
        const std::string saved = readFile(file);
        return saved.find("chatgpt-new") != std::string::npos && saved.find("untouchedChat") == std::string::npos;
    })) << readFile(file);
}

TEST(PanePrograms, SshToARefusingPortExitsAndHostFoldersReachThePane) {
    // A loopback port that is bound but not listening refuses every connection.
    const int refusing = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(refusing, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string host = "ssh://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    RealModel f;
    const auto pane = f.launchShown(ProfileID::ssh, {{"host", host}});
    EXPECT_TRUE(runUntil([&] { return pane->state() == PaneState::exited(255); }))
        << screenText(viewOf(*pane));
    ::close(refusing);
    EXPECT_NE(screenText(viewOf(*pane)).find("refused"), std::string::npos) << screenText(viewOf(*pane));

    // The remote shell reports its folder (OSC 7) through the view.
    pane->setState(PaneState::running());
    pane->terminal().startProcess(
        "/bin/sh", {"-c", "printf '\\033]7;%s\\007' file://server/srv/my%20app; exec sleep 600"}, {},
        std::nullopt, "/");
    EXPECT_TRUE(runUntil([&] { return pane->remotePath() == "/srv/my app"; })) << pane->remotePath();
}

TEST(PanePrograms, SshArgumentsReachTheView) {
    test_support::ModelFixture f;
    const auto pane =
        f.model->launch(ProfileID::ssh, {{"host", "alice@example.com"}}, Placement::tab, nullptr);
    f.drain();
    ASSERT_EQ(test_support::fake(*pane).starts.size(), 1u);
    const auto& start = test_support::fake(*pane).starts[0];
    EXPECT_EQ(start.executable, "/usr/bin/ssh");
    EXPECT_EQ(start.args, (std::vector<std::string>{"alice@example.com"}));
    EXPECT_EQ(start.execName, std::nullopt);
    EXPECT_EQ(pane->tab()->name(), "SSH · alice@example.com");
}

TEST(PanePrograms, AThemeChangeKeepsVimsScreenAndModes) {
    const auto vim = pallux::test_support::findProgram("vim");
    ASSERT_TRUE(vim) << pallux::test_support::notInstalled("vim");
    RealModel f;
    const auto pane = f.startBash();
    auto& view = viewOf(*pane);
    {
        std::ofstream out(f.dir.filePath("lines.txt").toStdString());
        for (int n = 1; n <= 200; ++n)
            out << "line " << n << "\n";
    }
    view.send(std::string_view("exec " + *vim + " -u NONE -N -i NONE -n " +
                               f.dir.filePath("lines.txt").toStdString() + "\r"));
    ASSERT_TRUE(runUntil([&] { return screenText(view).find("lines.txt\"") != std::string::npos; }))
        << screenText(view);
    // Two windows, the upper one scrolled: vim draws through a scroll region.
    view.send(std::string_view(":split\r\x05\x05\x05"));
    ASSERT_TRUE(runUntil([&] { return screenRows(view)[0] == "line 4"; })) << screenText(view);
    const auto before = screenRows(view);

    f.defaults.set("terminalTheme", platform::DefaultsValue(std::string("forest")));
    f.model->settingsChanged();
    ASSERT_EQ(f.model->settings().theme, TerminalTheme::phosphor);
    EXPECT_EQ(screenRows(view), before);
    // Vim's application cursor keys still move its cursor.
    view.send(std::string_view(":only\rgg\x1bOB\x1bOB:echo line('.')\r"));
    EXPECT_TRUE(runUntil([&] {
        const auto rows = screenRows(view);
        return std::find(rows.begin(), rows.end(), "3") != rows.end();
    })) << screenText(view);
    view.send(std::string_view(":q!\r"));
    EXPECT_TRUE(runUntil([&] { return pane->state() == PaneState::exited(0); }));
}

} // namespace
} // namespace velm
