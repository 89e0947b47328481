// Real programs run through the headless host: what a user would type, and what the program then
// shows or leaves behind. Each program runs with a private home and temporary folder.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "engine/process/ChildTestSupport.h"
#include "tests/support/HeadlessSession.h"

namespace pallux {
namespace {

using test_support::findProgram;
using test_support::HeadlessSession;
using test_support::notInstalled;
using test_support::ScratchHome;

template <typename Body> decltype(auto) locked(Terminal& terminal, Body&& body) {
    return terminal.terminalLock().withLock(std::forward<Body>(body));
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs a program to its end with its output discarded; its raw wait status, none when it could not
// be started or outlived the limit (it is then killed).
std::optional<int> runQuietly(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> cArgv;
    for (const auto& a : argv)
        cArgv.push_back(const_cast<char*>(a.c_str()));
    cArgv.push_back(nullptr);
    std::vector<char*> cEnv;
    for (const auto& e : env)
        cEnv.push_back(const_cast<char*>(e.c_str()));
    cEnv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, cArgv[0], &actions, nullptr, cArgv.data(), cEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return std::nullopt;
    return test_support::reapWithin(pid, test_support::sessionWaitLimit);
}

bool exitedWith(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// ---- bash

TEST(ProgramBash, RunsATypedCommandAndExitsWithTheCodeAskedFor) {
    const auto bash = findProgram("bash");
    ASSERT_TRUE(bash) << notInstalled("bash");
    ScratchHome home;
    ASSERT_TRUE(home.valid());
    HeadlessSession session;
    session.start(*bash, {"--norc", "--noprofile", "-i"}, home.environment({"PS1=headless$ "}),
                  home.home().string());
    ASSERT_TRUE(session.waitForText("headless$")) << session.screen();

    // The answer is computed, so it cannot be the echo of the typed line.
    session.host().send("echo $((6 * 7))\r");
    EXPECT_TRUE(session.waitForRow("42")) << session.screen();
    EXPECT_TRUE(session.waitForRow("headless$ echo $((6 * 7))")) << session.screen();

    session.host().send("exit 5\r");
    const auto end = session.waitForEnd();
    ASSERT_TRUE(end) << session.screen();
    EXPECT_EQ(*end, std::optional<int32_t>(5));
}

TEST(ProgramBash, TheChildSeesAWindowSizeChange) {
    const auto bash = findProgram("bash");
    ASSERT_TRUE(bash) << notInstalled("bash");
    ASSERT_TRUE(findProgram("python3")) << notInstalled("python3");
    ScratchHome home;
    ASSERT_TRUE(home.valid());
    HeadlessSession session;
    session.start(*bash, {"--norc", "--noprofile", "-i"}, home.environment({"PS1=headless$ "}),
                  home.home().string());
    ASSERT_TRUE(session.waitForText("headless$")) << session.screen();
    session.host().send("stty size\r");
    ASSERT_TRUE(session.waitForRow("24 80")) << session.screen();

    // What a host does when its window changes: the terminal first, then the pseudo-terminal.
    auto& terminal = session.terminal();
    locked(terminal, [&] { terminal.resize(100, 30); });
    winsize size = session.host().getWindowSize();
    ASSERT_TRUE(session.host().process()->updateWindowSize(size));

    session.host().send("clear; stty size\r");
    EXPECT_TRUE(session.waitForRow("30 100")) << session.screen();
    // The pixel fields the child reads are the host's fixed ones.
    session.host().send("python3 -c 'import fcntl, struct, termios; "
                        "print(*struct.unpack(\"4H\", fcntl.ioctl(0, termios.TIOCGWINSZ, bytes(8))))'\r");
    EXPECT_TRUE(session.waitForRow("30 100 16 16")) << session.screen();
    session.host().send("exit\r");
    EXPECT_TRUE(session.waitForEnd());
}

// ---- vim

TEST(ProgramVim, TypedTextIsSavedToTheFile) {
    const auto vim = findProgram("vim");
    ASSERT_TRUE(vim) << notInstalled("vim");
    ScratchHome home;
    ASSERT_TRUE(home.valid());
    HeadlessSession session;
    session.start(*vim, {"-u", "NONE", "-N", "-i", "NONE", "-n", "notes.txt"}, home.environment(),
                  home.root().string());
    // The new-file message says vim is up and reading keys.
    ASSERT_TRUE(session.waitForText("\"notes.txt\" [New]")) << session.screen();

    session.host().send("iwritten in vim\x1b");
    ASSERT_TRUE(session.waitForRow("written in vim")) << session.screen();
    session.host().send(":wq\r");
    const auto end = session.waitForEnd();
    ASSERT_TRUE(end) << session.screen();
    EXPECT_EQ(*end, std::optional<int32_t>(0));
    EXPECT_EQ(readFile(home.root() / "notes.txt"), "written in vim\n");
}

// ---- less

TEST(ProgramLess, PagesThroughAFileAndQuits) {
    const auto less = findProgram("less");
    ASSERT_TRUE(less) << notInstalled("less");
    ScratchHome home;
    ASSERT_TRUE(home.valid());
    const auto label = [](int n) {
        const std::string digits = std::to_string(n);
        return "row " + std::string(3 - digits.size(), '0') + digits;
    };
    {
        std::ofstream out(home.root() / "pages.txt");
        for (int n = 1; n <= 100; ++n)
            out << label(n) << "\n";
    }
    HeadlessSession session;
    session.start(*less, {"pages.txt"}, home.environment({"LESSHISTFILE=-"}), home.root().string());

    // 24 rows: 23 lines of the file and the prompt.
    const auto showsPageFrom = [&](int first) {
        return [&, first](const std::vector<std::string>& rows) {
            for (int r = 0; r < 23; ++r)
                if (rows[r] != label(first + r)) return false;
            return !HeadlessSession::contains(rows, label(first + 23));
        };
    };
    EXPECT_TRUE(session.waitForScreen(showsPageFrom(1))) << session.screen();
    session.host().send(" ");
    EXPECT_TRUE(session.waitForScreen(showsPageFrom(24))) << session.screen();
    session.host().send("q");
    const auto end = session.waitForEnd();
    ASSERT_TRUE(end) << session.screen();
    EXPECT_EQ(*end, std::optional<int32_t>(0));
}

// ---- tmux

// Kills the tmux server of a socket when the test ends, however it ends.
class TmuxServer {
public:
    TmuxServer(std::string tmux, std::string socket, std::vector<std::string> env)
        : tmux_(std::move(tmux)), socket_(std::move(socket)), env_(std::move(env)) {}
    ~TmuxServer() { (void)run({"kill-server"}); }
    TmuxServer(const TmuxServer&) = delete;
    TmuxServer& operator=(const TmuxServer&) = delete;

    std::optional<int> run(std::vector<std::string> command) const {
        std::vector<std::string> argv = {tmux_, "-f", "/dev/null", "-L", socket_};
        argv.insert(argv.end(), command.begin(), command.end());
        return runQuietly(argv, env_);
    }

private:
    std::string tmux_;
    std::string socket_;
    std::vector<std::string> env_;
};

TEST(ProgramTmux, StartsASessionRunsACommandInItAndDetaches) {
    const auto tmux = findProgram("tmux");
    ASSERT_TRUE(tmux) << notInstalled("tmux");
    ScratchHome home;
    ASSERT_TRUE(home.valid());
    static std::atomic<int> serial{0};
    const std::string socket = "headless-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    // The server hands its environment on to the session's shell.
    const auto env = home.environment({"SHELL=/bin/sh", "PS1=inner$ ", "TMUX_TMPDIR=" + home.tmp().string()});
    const TmuxServer server(*tmux, socket, env);

    HeadlessSession session;
    session.start(*tmux, {"-f", "/dev/null", "-L", socket, "new-session", "-s", "headless", "/bin/sh"}, env,
                  home.home().string());
    // The status line names the session; typing waits for the shell inside to be ready.
    ASSERT_TRUE(session.waitForText("[headless]")) << session.screen();
    ASSERT_TRUE(session.waitForRow("inner$")) << session.screen();

    session.host().send("echo tmux-$((2 + 3))\r");
    EXPECT_TRUE(session.waitForRow("tmux-5")) << session.screen();

    // The prefix key, then d.
    session.host().send("\x02"
                        "d");
    const auto end = session.waitForEnd();
    ASSERT_TRUE(end) << session.screen();
    EXPECT_EQ(*end, std::optional<int32_t>(0));
    EXPECT_TRUE(session.waitForText("[detached (from session headless)]")) << session.screen();

    // Detaching leaves the session running on its server until it is killed.
    EXPECT_TRUE(exitedWith(server.run({"has-session", "-t", "headless"}), 0));
    EXPECT_TRUE(exitedWith(server.run({"kill-server"}), 0));
    EXPECT_FALSE(exitedWith(server.run({"has-session", "-t", "headless"}), 0));
}

// ---- python3

TEST(ProgramPython, ReadsTheCursorReportFromItsInput) {
    const auto python = findProgram("python3");
    ASSERT_TRUE(python) << notInstalled("python3");
    ScratchHome home;
    ASSERT_TRUE(home.valid());
    // Without echo and line editing, so the reply arrives as the terminal sent it.
    const std::string script = "import os, sys, tty\n"
                               "tty.setcbreak(0)\n"
                               "sys.stdout.write('\\x1b[5;10H\\x1b[6n')\n"
                               "sys.stdout.flush()\n"
                               "reply = b''\n"
                               "while not reply.endswith(b'R'):\n"
                               "    reply += os.read(0, 1)\n"
                               "print('\\r\\nreply:' + reply.decode().replace('\\x1b', 'ESC'))\n";
    HeadlessSession session;
    session.start(*python, {"-c", script}, home.environment(), home.home().string());
    const auto end = session.waitForEnd();
    ASSERT_TRUE(end) << session.screen();
    EXPECT_EQ(*end, std::optional<int32_t>(0));
    EXPECT_TRUE(session.waitForRow("reply:ESC[5;10R")) << session.screen();
}

// ---- Exits

TEST(ProgramExit, ReportsTheCodeOrNoneForASignal) {
    const struct {
        const char* name;
        std::string executable;
        std::vector<std::string> args;
        // Asks the child to end once it runs.
        bool terminateByHost;
        std::optional<int32_t> exitCode;
    } cases[] = {
        {"a clean exit", "/bin/sh", {"-c", "exit 0"}, false, 0},
        {"killed by its own signal", "/bin/sh", {"-c", "kill -KILL $$"}, false, std::nullopt},
        {"terminated by the host", "/bin/sh", {"-c", "sleep 100"}, true, std::nullopt},
        {"a program that does not exist", "/nonexistent/headless-program", {}, false, 127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchHome home;
        ASSERT_TRUE(home.valid());
        HeadlessSession session({.reportLaunchFailure = true});
        session.start(c.executable, c.args, home.environment(), home.home().string());
        if (c.terminateByHost) session.host().process()->terminate();
        const auto end = session.waitForEnd();
        ASSERT_TRUE(end) << session.screen();
        EXPECT_EQ(*end, c.exitCode);
        // None of these is a failed launch.
        EXPECT_TRUE(session.reports().failures().empty());
    }
}

} // namespace
} // namespace pallux
