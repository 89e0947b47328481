/*
 * Exercises the pseudo-terminal helpers against real programs and real pty pairs. The launch tests
 * compare a child's output and exit status, mostly through `runProgram`, which forks, reads the
 * master to its end, closes it and then reaps. The remaining tests act on one side of a `PtyPair`
 * and look at the other. Expected output ends in "\r\n" because the terminal's default output
 * processing puts a carriage return before each newline.
 */
#include "engine/process/PseudoTerminal.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "engine/process/ChildTestSupport.h"

namespace pallux {
namespace {

using namespace std::chrono_literals;
using test_support::readUntilEnd;
using test_support::reapWithin;

// `status` is the raw wait status, to be decoded with `exitStatusOf`; it is empty if the fork
// failed or no status was collected.
struct ChildRun {
    std::string output;
    std::optional<int> status;
};

// Runs a program through the helper and collects what it printed and how it ended.
ChildRun runProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::optional<std::string>& folder,
                    winsize size = {24, 80, 0, 0}) {
    // `size` is a local copy because the helper takes a non-const reference, which a temporary
    // could not bind to.
    auto child = PseudoTerminalHelpers::fork(program, args, env, folder, size);
    if (!child) {
        // This records the failure without ending the test, so the caller goes on with an empty
        // run, whose exit status reads as -1.
        ADD_FAILURE() << "fork failed, errno " << errno;
        return {};
    }
    ChildRun run;
    // Reading comes before reaping: a child that prints more than the pty can hold blocks in write
    // and would never exit. Closing the master first would hang up its terminal.
    run.output = readUntilEnd(child->masterFd, 10s);
    close(child->masterFd);
    run.status = reapWithin(child->pid, 10s);
    return run;
}

int exitStatusOf(const ChildRun& run) {
    // Real exit statuses lie between 0 and 255, so -1 cannot be mistaken for one. A child killed
    // by a signal also ends up here.
    if (!run.status || !WIFEXITED(*run.status)) return -1;
    return WEXITSTATUS(*run.status);
}

TEST(PseudoTerminalHelpersFork, ChildGetsExactlyTheGivenEnvironment) {
    struct Case {
        std::vector<std::string> env;
        std::string printed;
    };
    const Case cases[] = {
        {{}, ""},
        {{"A=1", "B=two words"}, "A=1\r\nB=two words\r\n"},
    };
    // Set in the parent so that an inherited environment would show up as an extra line, even in
    // the case that expects no output.
    setenv("PALLUX_PARENT_ONLY", "1", 1);
    for (const auto& c : cases) {
        const auto run = runProgram("/usr/bin/env", {"env"}, c.env, std::nullopt);
        EXPECT_EQ(run.output, c.printed) << c.env.size();
        EXPECT_EQ(exitStatusOf(run), 0);
    }
    unsetenv("PALLUX_PARENT_ONLY");
}

TEST(PseudoTerminalHelpersFork, PassesArgvIncludingArgvZero) {
    // After `-c` and its command, the shell takes the next operands as $0 and $1, hence
    // "first|second". The command is found only if "name-zero" lands in argv[0]; with the program
    // path added in front, the shell would treat "name-zero" as a script.
    const auto run =
        runProgram("/bin/sh", {"name-zero", "-c", "echo \"$0|$1\"", "first", "second"}, {}, std::nullopt);
    EXPECT_EQ(run.output, "first|second\r\n");
}

TEST(PseudoTerminalHelpersFork, StartsInTheWorkingFolderWhenItCanBeEntered) {
    const std::string here = std::filesystem::current_path().string();
    struct Case {
        std::optional<std::string> folder;
        std::string expected;
    };
    // In the second case chdir fails and the child stays in the folder it inherited, the same
    // result as giving no folder.
    const Case cases[] = {
        {"/", "/"},
        {"/nonexistent-folder-for-pallux", here},
        {std::nullopt, here},
    };
    for (const auto& c : cases) {
        // The empty environment leaves pwd without a PWD variable to repeat, so it has to report
        // the folder it is really in.
        const auto run = runProgram("/bin/pwd", {"pwd"}, {}, c.folder);
        EXPECT_EQ(run.output, c.expected + "\r\n") << c.folder.value_or("(none)");
    }
}

TEST(PseudoTerminalHelpersFork, ProgramThatCannotRunExitsWith127) {
    // The fork itself succeeds here; execve fails in the child, and the status is all that tells
    // the caller.
    const auto run = runProgram("/nonexistent/program", {"program"}, {}, std::nullopt);
    EXPECT_EQ(exitStatusOf(run), 127);
}

TEST(PseudoTerminalHelpersFork, ChildStartsWithDefaultSignalsAndTheWindowSize) {
    // An ignored SIGINT in the parent would otherwise survive the exec.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &previous);
    // stty asks the terminal on its stdin and prints rows before columns. In SigIgn, signal n is
    // bit n-1, so an inherited ignore of SIGINT (2) would make the mask end in 2 rather than 0.
    const auto run = runProgram("/bin/sh", {"sh", "-c", "stty size; grep '^SigIgn' /proc/self/status"}, {},
                                std::nullopt, winsize{33, 101, 0, 0});
    // Dispositions belong to the whole process, so the old one is put back for the tests that
    // follow.
    sigaction(SIGINT, &previous, nullptr);
    EXPECT_EQ(run.output, "33 101\r\nSigIgn:\t0000000000000000\r\n");
}

TEST(PseudoTerminalHelpersFork, MasterIsCloseOnExec) {
    winsize size{24, 80, 0, 0};
    // Called directly because `runProgram` closes the master before it returns, leaving no
    // descriptor to inspect.
    auto child = PseudoTerminalHelpers::fork("/bin/true", {"true"}, {}, std::nullopt, size);
    ASSERT_TRUE(child);
    const int flags = fcntl(child->masterFd, F_GETFD);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
    readUntilEnd(child->masterFd, 10s);
    close(child->masterFd);
    EXPECT_TRUE(reapWithin(child->pid, 10s));
}

// A pty pair opened by the test, for the calls that only need a master.
struct PtyPair {
    int master = -1;
    int slave = -1;
    PtyPair() {
        // A fatal gtest assertion cannot be used in a constructor, so the failure is only
        // recorded. The destructor skips descriptors that are still -1.
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty failed";
    }
    ~PtyPair() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

TEST(PseudoTerminalHelpersCalls, SetWinSizeReachesTheChildSide) {
    PtyPair pty;
    // Four different values, so that swapped fields would be noticed.
    winsize size{40, 120, 960, 800};
    EXPECT_EQ(PseudoTerminalHelpers::setWinSize(pty.master, size), 0);
    winsize seen{};
    ASSERT_EQ(ioctl(pty.slave, TIOCGWINSZ, &seen), 0);
    EXPECT_EQ(seen.ws_row, 40);
    EXPECT_EQ(seen.ws_col, 120);
    EXPECT_EQ(seen.ws_xpixel, 960);
    EXPECT_EQ(seen.ws_ypixel, 800);
    EXPECT_EQ(PseudoTerminalHelpers::setWinSize(-1, size), -1);
}

TEST(PseudoTerminalHelpersCalls, AvailableBytesCountsWhatTheChildSideWrote) {
    PtyPair pty;
    EXPECT_EQ(PseudoTerminalHelpers::availableBytes(pty.master).size, 0);
    // No newline on purpose: output processing would turn it into two bytes and upset the count of
    // 3.
    ASSERT_EQ(write(pty.slave, "abc", 3), 3);
    // The pty hands bytes over asynchronously: wait until they are readable before counting.
    pollfd entry{pty.master, POLLIN, 0};
    // poll returns the number of ready descriptors, so 1 means data arrived and 0 would mean ten
    // seconds passed without any.
    ASSERT_EQ(poll(&entry, 1, 10000), 1);
    const auto available = PseudoTerminalHelpers::availableBytes(pty.master);
    EXPECT_EQ(available.status, 0);
    EXPECT_EQ(available.size, 3);
    EXPECT_EQ(PseudoTerminalHelpers::availableBytes(-1).status, -1);
}

TEST(PseudoTerminalHelpersCalls, ControlBytesForPaste) {
    struct Case {
        const char* name;
        int slot;
        cc_t value;
        bool reported;
    };
    // 0x14 (20) is below 32 and 0x7F is DEL, so both are reported. 'a' (97) and 0xFF fall outside
    // that range, and 0 marks an unused slot.
    const Case cases[] = {
        {"ctrl-t end of line", VEOL, 0x14, true}, {"DEL erase", VERASE, 0x7F, true},
        {"disabled slot", VEOL2, 0, false},       {"printable byte", VEOL, 'a', false},
        {"high byte", VEOL, 0xFF, false},
    };
    for (const auto& c : cases) {
        PtyPair pty;
        termios attributes{};
        ASSERT_EQ(tcgetattr(pty.slave, &attributes), 0);
        // Clear every slot so only the case's byte can show up.
        for (cc_t& slot : attributes.c_cc)
            slot = 0;
        // The helper does not look at VMIN, so this 1 must not turn up in the result.
        attributes.c_cc[VMIN] = 1;
        attributes.c_cc[c.slot] = c.value;
        // Set through the slave and read back through the master: both ends share one set of
        // attributes.
        ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &attributes), 0);
        const auto bytes = PseudoTerminalHelpers::terminalControlBytesForPaste(pty.master);
        ASSERT_TRUE(bytes) << c.name;
        const std::set<uint8_t> expected =
            c.reported ? std::set<uint8_t>{static_cast<uint8_t>(c.value)} : std::set<uint8_t>{};
        EXPECT_EQ(*bytes, expected) << c.name;
    }
}

TEST(PseudoTerminalHelpersCalls, ControlBytesOfTheDriverDefaults) {
    PtyPair pty;
    const auto bytes = PseudoTerminalHelpers::terminalControlBytesForPaste(pty.master);
    ASSERT_TRUE(bytes);
    // ^C, ^\, DEL, ^U, ^D, ^Q, ^S, ^Z, ^R, ^W, ^V, ^O: the Linux defaults.
    const std::set<uint8_t> expected{0x03, 0x1C, 0x7F, 0x15, 0x04, 0x11, 0x13, 0x1A, 0x12, 0x17, 0x16, 0x0F};
    // Twelve bytes from the fourteen slots Linux has: VEOL and VEOL2 default to 0 and are skipped.
    EXPECT_EQ(*bytes, expected);
}

TEST(PseudoTerminalHelpersCalls, ControlBytesNeedATerminal) {
    EXPECT_FALSE(PseudoTerminalHelpers::terminalControlBytesForPaste(-1));
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // A pipe is a valid descriptor but no terminal, so tcgetattr fails, whereas -1 is turned away
    // before that call.
    EXPECT_FALSE(PseudoTerminalHelpers::terminalControlBytesForPaste(pipeFds[0]));
    close(pipeFds[0]);
    close(pipeFds[1]);
}

} // namespace
} // namespace pallux
