// Real programs in panes: bash and vim in the engine's local-process view, driven through the model
// with the system clock; every wait ends at a deadline.

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>

#include <fstream>

#include "app/model/ModelTestSupport.h"
#include "app/model/ViewPaneTerminal.h"
#include "engine/view/LocalProcessViewTestSupport.h"
#include "tests/support/HeadlessSession.h"

namespace velm {
namespace {

using pallux::testing::runUntil;
using pallux::testing::screenRows;
using pallux::testing::screenText;

// The cast is unchecked, so the pane must come from a factory that makes view terminals.
pallux::LocalProcessTerminalView& viewOf(Pane& pane) {
    return static_cast<ViewPaneTerminal&>(pane.terminal()).view();
}

// Signal 0 only asks whether the process exists. A child that has ended but not been reaped still
// exists, and a refusal for lack of permission does not count as gone either.
bool gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A file that is not there yet reads as empty, so a wait can poll it before the first save.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// View terminals whose process cannot set up its write side, so every launch fails in the engine.
struct FailingViewTerminals final : PaneTerminalFactory {
    std::unique_ptr<PaneTerminal> makeTerminal(Pane&) override {
        return std::make_unique<ViewPaneTerminal>([](int32_t) {
            // The errno value set here is the number that appears in the failure message the test
            // expects.
            errno = EMFILE;
            return int32_t(-1);
        });
    }
};

// A model with real view terminals and the system clock, its panes started in a scratch home.
struct RealModel : testing::ModelFixture {
    // The adjustment runs after the fixture has filled in its manual clock and before the model is
    // built, so the model sees only the system clock.
    explicit RealModel(std::shared_ptr<PaneTerminalFactory> terminals = std::make_shared<ViewPaneTerminals>())
        : ModelFixture(std::move(terminals), [](VelmModelServices& s) { s.clock = ModelClock::standard(); }) {
    }
    // Runs before the base destructor releases the model, while the panes can still be listed.
    ~RealModel() {
        // No child outlives the test.
        for (const auto& pane : model->allPanes()) {
            PaneTerminal& terminal = pane->terminal();
            if (!terminal.processRunning()) continue;
            terminal.terminate();
            // Waits for the end to be reported, not just for the signal to be sent.
            runUntil([&] { return !terminal.processPending(); });
        }
    }
    std::shared_ptr<Pane> startBash() {
        model->start();
        // Panes are launched only once the layout has loaded.
        runUntil([&] { return model->isLoaded(); });
        const auto pane = model->launch(ProfileID::bash, {}, Placement::tab, nullptr);
        // Shown, as the window shows the selected tab: the view draws what the child printed.
        viewOf(*pane).show();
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
    // The save is scheduled rather than made at once, so the file is polled until the new folder
    // shows up.
    ASSERT_TRUE(runUntil([&] { return readFile(file).find(R"("directory":"/tmp")") != std::string::npos; }))
        << readFile(file);
}

TEST(PanePrograms, RestartGivesANewBashInTheCurrentFolderAndCloseEndsIt) {
    RealModel f;
    const auto pane = f.startBash();
    viewOf(*pane).send(std::string_view("cd /tmp\r"));
    ASSERT_TRUE(runUntil([&] { return pane->directory() == "/tmp"; }));
    const pid_t old = pane->terminal().shellPid();
    ASSERT_GT(old, 0);

    f.model->restart(pane);
    // The old child is still ending, so the new start waits for it and the pane shows starting
    // rather than exited.
    EXPECT_EQ(pane->state(), PaneState::starting());
    ASSERT_TRUE(
        runUntil([&] { return pane->terminal().shellPid() > 0 && pane->terminal().shellPid() != old; }));
    EXPECT_EQ(pane->state(), PaneState::running());
    // Needs no wait: the new child is started only after the old one's end was reported.
    EXPECT_TRUE(gone(old));
    const pid_t fresh = pane->terminal().shellPid();
    // The child changes its folder between the fork and the exec.
    EXPECT_TRUE(runUntil([&] { return VelmModel::workingFolder(fresh) == "/tmp"; }));

    // A second pane beside the first, to show that closing it ends its own child and leaves the
    // other running.
    const auto other = f.model->launch(ProfileID::bash, {}, Placement::right, nullptr);
    ASSERT_TRUE(runUntil([&] { return other->terminal().shellPid() > 0; }));
    const pid_t closed = other->terminal().shellPid();
    f.model->close(other);
    EXPECT_TRUE(runUntil([&] { return gone(closed); }));
    EXPECT_FALSE(gone(fresh));
}

TEST(PanePrograms, MissingProgramsAndLaunchFailures) {
    RealModel f;
    const auto pane = f.startBash();
    // The shell's child can be anything; a program that is not there ends with 127.
    pane->terminal().terminate();
    // A terminal takes no new child while the old one is still ending.
    ASSERT_TRUE(runUntil([&] { return !pane->terminal().processPending(); }));
    // The first end left the pane exited, and a pane that is not live ignores further ends. The
    // terminal is driven directly here, so the test sets the live state itself.
    pane->setState(PaneState::running());
    pane->terminal().startProcess("/no/such/program", {}, {}, std::nullopt, "/");
    EXPECT_TRUE(runUntil([&] { return pane->state() == PaneState::exited(127); }));

    RealModel failing(std::make_shared<FailingViewTerminals>());
    failing.model->start();
    runUntil([&] { return failing.model->isLoaded(); });
    const auto broken = failing.model->activePane();
    ASSERT_TRUE(runUntil([&] { return broken->state().kind == PaneState::Kind::failed; }));
    // The state holds the engine's text unchanged; 24 is EMFILE, the error that the failing
    // factory sets.
    EXPECT_EQ(broken->state().message, "writeChannelFailed(24)");
    const std::string screen = screenText(viewOf(*broken));
    const std::string line = "Process launch failed: writeChannelFailed(24)";
    ASSERT_NE(screen.find(line), std::string::npos) << screen;
    // Searches again from one character past the first hit: the engine has already printed the
    // line, so the pane must not add a second copy.
    EXPECT_EQ(screen.find(line, screen.find(line) + 1), std::string::npos) << screen;
}

TEST(PanePrograms, SshArgumentsReachTheView) {
    testing::ModelFixture f;
    const auto pane =
        f.model->launch(ProfileID::ssh, {{"host", "alice@example.com"}}, Placement::tab, nullptr);
    // The fixture delivers the environment through the main queue, so the launch reaches the fake
    // terminal only once the queue has run.
    f.drain();
    ASSERT_EQ(testing::fake(*pane).starts.size(), 1u);
    const auto& start = testing::fake(*pane).starts[0];
    EXPECT_EQ(start.executable, "/usr/bin/ssh");
    EXPECT_EQ(start.args, (std::vector<std::string>{"alice@example.com"}));
    EXPECT_EQ(start.execName, std::nullopt);
    EXPECT_EQ(pane->tab()->name(), "SSH · alice@example.com");
}

TEST(PanePrograms, AThemeChangeKeepsVimsScreenAndModes) {
    const auto vim = pallux::testing::findProgram("vim");
    ASSERT_TRUE(vim) << pallux::testing::notInstalled("vim");
    RealModel f;
    const auto pane = f.startBash();
    auto& view = viewOf(*pane);
    {
        // The inner block closes the file, so that all 200 lines are written before vim opens it.
        std::ofstream out(f.dir.filePath("lines.txt").toStdString());
        for (int n = 1; n <= 200; ++n)
            out << "line " << n << "\n";
    }
    // With `exec` vim takes the place of bash, so vim's exit status becomes the pane's at the end.
    // The options leave out the user's configuration, the viminfo file and the swap file.
    view.send(std::string_view("exec " + *vim + " -u NONE -N -i NONE -n " +
                               f.dir.filePath("lines.txt").toStdString() + "\r"));
    // The closing quote matters: vim prints the file name in quotes, while the echoed command line
    // has none and would match too early.
    ASSERT_TRUE(runUntil([&] { return screenText(view).find("lines.txt\"") != std::string::npos; }))
        << screenText(view);
    // Two windows, the upper one scrolled: vim draws through a scroll region.
    view.send(std::string_view(":split\r\x05\x05\x05"));
    ASSERT_TRUE(runUntil([&] { return screenRows(view)[0] == "line 4"; })) << screenText(view);
    const auto before = screenRows(view);

    f.defaults.set("terminalTheme", platform::DefaultsValue(std::string("forest")));
    f.model->settingsChanged();
    ASSERT_EQ(f.model->settings().theme, TerminalTheme::phosphor);
    // Compared without a wait in between, so a screen lost in the change could not be hidden by
    // vim drawing it again.
    EXPECT_EQ(screenRows(view), before);
    // Vim's application cursor keys still move its cursor.
    view.send(std::string_view(":only\rgg\x1bOB\x1bOB:echo line('.')\r"));
    EXPECT_TRUE(runUntil([&] {
        const auto rows = screenRows(view);
        return std::find(rows.begin(), rows.end(), "3") != rows.end();
    })) << screenText(view);
    view.send(std::string_view(":q!\r"));
    // Status 0 comes from vim itself, as no shell is left behind it.
    EXPECT_TRUE(runUntil([&] { return pane->state() == PaneState::exited(0); }));
}

} // namespace
} // namespace velm
