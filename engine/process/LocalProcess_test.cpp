/*
 * Runs real programs on a pseudo-terminal through LocalProcess and checks what its delegate, write
 * completions and counters report. Recorder takes the callbacks on whatever thread they arrive and
 * turns them into conditions a test can wait for; ProcessFixture pairs it with a process. Two
 * prepared children steer the input side: one copies input back at once, the other reads nothing
 * until a FIFO is opened, so queueing can be watched while the writer is held up. Expected output
 * has \r\n where the terminal translates newlines and a plain \n where the child has set raw mode.
 */
#include "engine/process/LocalProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/process/ChildTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using namespace std::chrono_literals;
// The waits return as soon as their condition holds, so this generous limit costs time only when a
// test fails. The `sleep 100` children outlast it, so a child that was never ended shows up as a
// failed wait.
constexpr auto waitLimit = 20s;

using test_support::bytesOf;

// Records what a LocalProcess reports; every wait is bounded.
class Recorder : public LocalProcessDelegate {
public:
    // Rows, columns, then the two pixel sizes; `stty size` in a child prints this as "24 80".
    winsize size{24, 80, 0, 0};
    // Reports launch failures itself; off, the default shows them as output.
    bool recordFailures = true;
    // Runs while the process asks for its size in the middle of a launch, which gives a test a
    // foothold in the starting phase. It is read without the lock, so set it before the start.
    std::function<void()> onGetWindowSize;

    void processTerminated(LocalProcess&, std::optional<int32_t> exitCode) override {
        std::lock_guard guard(mutex_);
        terminations_.push_back(exitCode);
        // A snapshot taken together with the report. Output that came later would appear in
        // output_ but not here, which is how a test can check the order of the two.
        outputAtTermination_ = output_;
        changed_.notify_all();
    }
    void processFailedToStart(LocalProcess& source, const LocalProcessError& error) override {
        // This returns before taking the lock: the default shows the failure through dataReceived,
        // and append locks the same mutex.
        if (!recordFailures) return LocalProcessDelegate::processFailedToStart(source, error);
        std::lock_guard guard(mutex_);
        failures_.push_back(error);
        changed_.notify_all();
    }
    void dataReceived(std::span<const uint8_t> slice) override { append(slice); }
    winsize getWindowSize() override {
        if (onGetWindowSize) onGetWindowSize();
        return size;
    }

    void append(std::span<const uint8_t> slice) {
        std::lock_guard guard(mutex_);
        output_.append(slice.begin(), slice.end());
        changed_.notify_all();
    }
    // Searches everything received since the last clearOutput(), so text that arrived split over
    // several chunks is found too.
    bool waitForOutput(std::string_view text) {
        return waitUntil([&] { return output_.find(text) != std::string::npos; });
    }
    bool waitForTerminations(std::size_t n) {
        return waitUntil([&] { return terminations_.size() >= n; });
    }
    bool waitForFailures(std::size_t n) {
        return waitUntil([&] { return failures_.size() >= n; });
    }
    // Returns a copy made under the lock, because a delivery thread may still be appending to the
    // string.
    std::string output() {
        std::lock_guard guard(mutex_);
        return output_;
    }
    std::string outputAtTermination() {
        std::lock_guard guard(mutex_);
        return outputAtTermination_;
    }
    std::vector<std::optional<int32_t>> terminations() {
        std::lock_guard guard(mutex_);
        return terminations_;
    }
    std::vector<LocalProcessError> failures() {
        std::lock_guard guard(mutex_);
        return failures_;
    }
    void clearOutput() {
        std::lock_guard guard(mutex_);
        output_.clear();
    }

private:
    // The predicate runs with mutex_ held, so it has to read the members directly; calling
    // output() or another locking accessor from it would deadlock.
    template <typename Predicate> bool waitUntil(Predicate predicate) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, waitLimit, predicate);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    std::string outputAtTermination_;
    std::vector<std::optional<int32_t>> terminations_;
    std::vector<LocalProcessError> failures_;
};

// Takes output without a copy.
class BorrowingRecorder : public Recorder, public LocalProcessBorrowedDataDelegate {
public:
    // Tells which of the two delivery paths the process chose. Atomic, because the callbacks count
    // on a delivery thread while the test thread reads.
    std::atomic<int> borrowedCalls{0};
    std::atomic<int> copiedCalls{0};
    void dataReceivedBorrowed(std::span<const uint8_t> bytes) override {
        ++borrowedCalls;
        append(bytes);
    }
    void dataReceived(std::span<const uint8_t> slice) override {
        ++copiedCalls;
        append(slice);
    }
};

struct ProcessFixture {
    // Declared before `process`, whose construction reads it: members are initialized in
    // declaration order. Keeping it here also lets a test read the reports after the process has
    // ended.
    std::shared_ptr<Recorder> delegate;
    std::shared_ptr<LocalProcess> process;

    // `directDelivery` chooses between delivery on the reader thread and on a queue. `duplicate`
    // replaces the step that makes the descriptor for writing, so a test can let it fail or point
    // the writes elsewhere.
    explicit ProcessFixture(
        std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>(), bool directDelivery = true,
        LocalProcess::DuplicateDescriptor duplicate = LocalProcess::defaultDuplicateDescriptor)
        : delegate(std::move(recorder)),
          process(std::make_shared<LocalProcess>(delegate, nullptr, directDelivery, std::move(duplicate))) {}

    void runShell(const std::string& script) { process->startProcess("/bin/sh", {"-c", script}); }
};

std::optional<int32_t> exitCodeOfScript(const std::string& script) {
    ProcessFixture f;
    f.runShell(script);
    if (!f.delegate->waitForTerminations(1)) {
        // The ASSERT macros need a function returning void, so the failure is added by hand. The
        // -1 that follows equals none of the codes the caller expects.
        ADD_FAILURE() << "no termination for " << script;
        return -1;
    }
    return f.delegate->terminations().front();
}

TEST(LocalProcessExit, ReportsTheExitCodeOrNoneForASignal) {
    struct Case {
        std::string script;
        std::optional<int32_t> exitCode;
    };
    // 255 is the largest code an exit can carry and must not come out as a negative number. `$$`
    // is the shell itself, so the last two scripts die of a signal and have no exit code.
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -KILL $$", std::nullopt},
        {"kill -TERM $$", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exitCodeOfScript(c.script), c.exitCode) << c.script;
}

TEST(LocalProcessExit, ProgramThatCannotRunReports127) {
    ProcessFixture f;
    // The launch itself counts as successful, so the failure arrives as an exit code, the 127 that
    // shells use for a command not found, and not through processFailedToStart.
    f.process->startProcess("/nonexistent/program/for-pallux");
    ASSERT_TRUE(f.delegate->waitForTerminations(1));
    EXPECT_EQ(f.delegate->terminations(), (std::vector<std::optional<int32_t>>{127}));
    EXPECT_TRUE(f.delegate->failures().empty());
}

TEST(LocalProcessExit, OutputBeforeTheExitIsDeliveredFirstInEveryDeliveryMode) {
    struct Case {
        const char* name;
        bool borrowing;
        bool direct;
    };
    // Pairs both kinds of delegate with both kinds of delivery. The order of output and exit must
    // hold in each, although output and report travel by different routes.
    const Case cases[] = {
        {"borrowed on the reader thread", true, true},
        {"copied on the reader thread", false, true},
        {"copied on the delivery queue", false, false},
        {"borrowing delegate, queue delivery", true, false},
    };
    for (const auto& c : cases) {
        auto recorder = c.borrowing ? std::make_shared<BorrowingRecorder>() : std::make_shared<Recorder>();
        ProcessFixture f(recorder, c.direct);
        // 10 KiB, then the exit at once.
        f.runShell("echo hi; head -c 10240 /dev/zero | tr '\\0' a");
        ASSERT_TRUE(f.delegate->waitForTerminations(1)) << c.name;
        EXPECT_EQ(f.delegate->terminations().front(), 0) << c.name;
        // Compares the snapshot and not the final output, so bytes delivered after the report
        // would be missed. It must hold 4 bytes of "hi\r\n" and 10240 of 'a', 10244 in all.
        EXPECT_EQ(f.delegate->outputAtTermination(), "hi\r\n" + std::string(10240, 'a')) << c.name;
        if (c.borrowing) {
            auto* borrowing = static_cast<BorrowingRecorder*>(recorder.get());
            // A borrowing delegate gets borrowed bytes only with direct delivery. Through the
            // queue it gets copies, so exactly one of the two counters may move.
            EXPECT_EQ(borrowing->borrowedCalls > 0, c.direct) << c.name;
            EXPECT_EQ(borrowing->copiedCalls > 0, !c.direct) << c.name;
        }
    }
}

TEST(LocalProcessExit, SameObjectRunsANewChildAfterTheReport) {
    ProcessFixture f;
    f.runShell("echo first; exit 4");
    ASSERT_TRUE(f.delegate->waitForTerminations(1));
    // The pid can still be asked for after the exit, unlike childfd, which is back at -1. It is
    // kept here to show that the second run has a child of its own.
    const pid_t firstPid = f.process->shellPid();
    EXPECT_EQ(f.process->childfd(), -1);
    EXPECT_FALSE(f.process->running());
    // The process is idle again by the time the report has been seen, which is what allows the
    // next start on the same object.
    EXPECT_EQ(f.process->phase(), LocalProcessPhase::idle);

    f.runShell("echo second; exit 5");
    ASSERT_TRUE(f.delegate->waitForTerminations(2));
    EXPECT_NE(f.process->shellPid(), firstPid);
    EXPECT_EQ(f.delegate->terminations(), (std::vector<std::optional<int32_t>>{4, 5}));
    EXPECT_EQ(f.delegate->output(), "first\r\nsecond\r\n");
}

TEST(LocalProcessLaunch, DefaultEnvironmentAndArgvZero) {
    ProcessFixture f;
    // /proc/PID/cmdline separates the arguments with zero bytes. tr turns these into newlines, so
    // the first line is argv[0]. Passing no environment makes the child use the default one, whose
    // two terminal variables are printed next.
    f.process->startProcess(
        "/bin/sh", {"-c", "tr '\\0' '\\n' < /proc/$$/cmdline | head -n 1; echo \"$TERM $COLORTERM\""},
        std::nullopt, std::string("custom-zero"));
    ASSERT_TRUE(f.delegate->waitForTerminations(1));
    EXPECT_EQ(f.delegate->output(), "custom-zero\r\nxterm-256color truecolor\r\n");
}

TEST(LocalProcessLaunch, SecondLaunchWhileRunningIsRefusedQuietly) {
    ProcessFixture f;
    // `read line` keeps the shell alive until the newline sent further down, so the second launch
    // surely meets a running child.
    f.runShell("echo ready; read line");
    ASSERT_TRUE(f.delegate->waitForOutput("ready"));
    const pid_t pid = f.process->shellPid();
    const auto second = f.process->startProcessChecked("/bin/true");
    ASSERT_TRUE(std::holds_alternative<LocalProcessError>(second));
    EXPECT_EQ(std::get<LocalProcessError>(second), LocalProcessError::alreadyRunning());
    // The checked form hands the error to its caller. This form drops it: no failure reaches the
    // delegate, and the first child keeps running with its pid.
    f.process->startProcess("/bin/true");
    EXPECT_EQ(f.process->shellPid(), pid);
    f.process->send(bytesOf("\n"));
    ASSERT_TRUE(f.delegate->waitForTerminations(1));
    EXPECT_TRUE(f.delegate->failures().empty());
    EXPECT_EQ(f.delegate->terminations().size(), 1u);
}

using test_support::failingDuplicate;

// One failure seen in three ways: returned by the checked start, reported to the delegate by the
// plain one, and printed by the delegate's default handler. The phase falls back to idle, so a
// failed launch does not leave the object looking busy.
TEST(LocalProcessLaunch, FailedDuplicationFailsTheLaunch) {
    {
        ProcessFixture f(std::make_shared<Recorder>(), true, failingDuplicate);
        const auto result = f.process->startProcessChecked("/bin/sh", {"-c", "sleep 100"});
        ASSERT_TRUE(std::holds_alternative<LocalProcessError>(result));
        EXPECT_EQ(std::get<LocalProcessError>(result), LocalProcessError::writeChannelFailed(EMFILE));
        EXPECT_EQ(f.process->phase(), LocalProcessPhase::idle);
    }
    {
        ProcessFixture f(std::make_shared<Recorder>(), true, failingDuplicate);
        f.runShell("sleep 100");
        ASSERT_TRUE(f.delegate->waitForFailures(1));
        EXPECT_EQ(f.delegate->failures(),
                  std::vector<LocalProcessError>{LocalProcessError::writeChannelFailed(EMFILE)});
        EXPECT_EQ(f.process->phase(), LocalProcessPhase::idle);
    }
    {
        auto recorder = std::make_shared<Recorder>();
        recorder->recordFailures = false;
        ProcessFixture f(recorder, true, failingDuplicate);
        f.runShell("sleep 100");
        // 24 is the value of EMFILE on Linux.
        EXPECT_TRUE(f.delegate->waitForOutput("\r\nProcess launch failed: writeChannelFailed(24)\r\n"));
    }
}

TEST(LocalProcessLaunch, TerminateDuringTheStartEndsTheChildRightAfterTheFork) {
    ProcessFixture f;
    LocalProcess* process = f.process.get();
    // The hook runs inside startProcess before there is a child to signal, so the request has to
    // be remembered and carried out once the fork is done. If it were lost, `sleep 100` would run
    // past the wait limit.
    f.delegate->onGetWindowSize = [process] {
        EXPECT_EQ(process->phase(), LocalProcessPhase::starting);
        process->terminate();
    };
    f.process->startProcess("/bin/sleep", {"100"});
    ASSERT_TRUE(f.delegate->waitForTerminations(1));
    // No exit code, because a signal ended the child.
    EXPECT_EQ(f.delegate->terminations().front(), std::nullopt);
}

TEST(LocalProcessLaunch, MasterIsNotInheritedByTheNextChild) {
    ProcessFixture first;
    first.runShell("echo ready; read line");
    ASSERT_TRUE(first.delegate->waitForOutput("ready"));
    struct stat master {};
    // Descriptor numbers in another process say nothing about this one, so the master is
    // recognised by device, inode and rdev.
    ASSERT_EQ(fstat(first.process->childfd(), &master), 0);

    ProcessFixture second;
    second.runShell("echo ready; read line");
    // The shell prints "ready" itself, so exec has already happened and close-on-exec descriptors
    // are gone. An earlier look could still find the copies made by fork.
    ASSERT_TRUE(second.delegate->waitForOutput("ready"));
    const std::string folder = "/proc/" + std::to_string(second.process->shellPid()) + "/fd";
    int descriptors = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat held {};
        // An entry may vanish between the listing and the stat; such a descriptor is no longer
        // held.
        if (stat(entry.path().c_str(), &held) != 0) continue;
        ++descriptors;
        EXPECT_FALSE(held.st_dev == master.st_dev && held.st_ino == master.st_ino &&
                     held.st_rdev == master.st_rdev)
            << "the second child holds a pty master as fd " << entry.path().filename();
    }
    // Standard input, output and error must at least be there. Without this check, a listing where
    // nothing could be examined would pass unnoticed.
    EXPECT_GE(descriptors, 3);
    first.process->send(bytesOf("\n"));
    second.process->send(bytesOf("\n"));
    EXPECT_TRUE(first.delegate->waitForTerminations(1));
    EXPECT_TRUE(second.delegate->waitForTerminations(1));
}

TEST(LocalProcessWindowSize, ChildStartsWithTheDelegatesSizeAndSeesResizes) {
    ProcessFixture f;
    winsize resized{30, 100, 0, 0};
    // There is no terminal to resize before the start, nor after the exit at the end of the test,
    // so both calls answer false.
    EXPECT_FALSE(f.process->updateWindowSize(resized));
    f.runShell("stty size; read line; stty size");
    // The first size has to be printed before the resize, otherwise the child might already see
    // the new one.
    ASSERT_TRUE(f.delegate->waitForOutput("24 80\r\n"));
    EXPECT_TRUE(f.process->updateWindowSize(resized));
    f.process->send(bytesOf("\n"));
    ASSERT_TRUE(f.delegate->waitForTerminations(1));
    // A search and not an exact comparison, because echo is on here and the typed newline shows up
    // in the output as well.
    EXPECT_NE(f.delegate->output().find("30 100\r\n"), std::string::npos) << f.delegate->output();
    EXPECT_FALSE(f.process->updateWindowSize(resized));
}

TEST(LocalProcessWindowSize, WithoutADelegateTheChildStartsAtZeroByZero) {
    // An empty weak_ptr leaves nobody to ask for a window size.
    auto process = std::make_shared<LocalProcess>(std::weak_ptr<LocalProcessDelegate>(), nullptr, true);
    process->startProcess("/bin/sleep", {"100"});
    ASSERT_TRUE(process->running());
    // What the master reports is what the child sees.
    winsize seen{1, 1, 1, 1};
    // The fields start at 1, so a zero afterwards was really written by the ioctl.
    ASSERT_EQ(ioctl(process->childfd(), TIOCGWINSZ, &seen), 0);
    EXPECT_EQ(seen.ws_row, 0);
    EXPECT_EQ(seen.ws_col, 0);
}

// A child with echo off that copies its input back.
struct EchoChild : ProcessFixture {
    // With echo off, each line comes back once, from cat alone, though the terminal still turns \n
    // into \r\n. Waiting for "ready" makes sure that echo is off before a test sends anything, and
    // clearing the output lets tests compare it from the first byte.
    EchoChild() {
        runShell("stty -echo; echo ready; exec cat");
        if (!delegate->waitForOutput("ready\r\n")) ADD_FAILURE() << "the child did not start";
        delegate->clearOutput();
    }
};

// Completions of writes, in the order they arrived.
struct Completions {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LocalProcessResult<int64_t>> results;
    std::vector<bool> onCallerThread;
    // The thread that creates the object, which in these tests is also the one that calls send. A
    // completion that runs on it ran inside send.
    std::thread::id caller = std::this_thread::get_id();

    LocalProcess::WriteCompletion completion() {
        return [this](LocalProcessResult<int64_t> result) {
            std::lock_guard guard(mutex);
            results.push_back(result);
            onCallerThread.push_back(std::this_thread::get_id() == caller);
            changed.notify_all();
        };
    }
    bool waitFor(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, waitLimit, [&] { return results.size() >= n; });
    }
};

TEST(LocalProcessWrites, ReachTheChildInOrderAndAreCounted) {
    EchoChild f;
    Completions done;
    std::string expected;
    for (int i = 0; i < 50; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        f.process->send(bytesOf(line), done.completion());
        expected += "line " + std::to_string(i) + "\r\n";
    }
    ASSERT_TRUE(f.delegate->waitForOutput(expected));
    EXPECT_EQ(f.delegate->output(), expected);
    // Waited for separately: the child may have echoed the last line before the completion of its
    // write is recorded.
    ASSERT_TRUE(done.waitFor(50));
    int64_t written = 0;
    for (std::size_t i = 0; i < done.results.size(); ++i) {
        ASSERT_TRUE(std::holds_alternative<int64_t>(done.results[i])) << i;
        written += std::get<int64_t>(done.results[i]);
        // Accepted writes report from the writing side and not from within send.
        EXPECT_FALSE(done.onCallerThread[i]);
    }
    // The terminal adds one \r per line, so the 50 lines come back 50 bytes longer than sent. Ten
    // lines of 7 bytes and forty of 8 make 390 written, against 440 in `expected`.
    EXPECT_EQ(written, static_cast<int64_t>(expected.size() - 50));
    EXPECT_EQ(f.process->sendCount(), 50);
    EXPECT_EQ(f.process->total(), written);
}

TEST(LocalProcessWrites, EmptyWritesAndWritesWithoutAChildCompleteAtOnce) {
    EchoChild f;
    Completions done;
    f.process->send({}, done.completion());
    // Checked without waiting, because the completion must already have run inside send. An empty
    // write succeeds with 0 bytes and is not counted as a send.
    ASSERT_EQ(done.results.size(), 1u);
    EXPECT_EQ(std::get<int64_t>(done.results[0]), 0);
    EXPECT_EQ(f.process->sendCount(), 0);

    f.process->terminate();
    ASSERT_TRUE(f.delegate->waitForTerminations(1));
    EXPECT_EQ(f.delegate->terminations().front(), std::nullopt);
    // Once the exit is reported there is no child to write to. The error comes back on the calling
    // thread, and the send count stays at 0.
    f.process->send(bytesOf("late"), done.completion());
    ASSERT_EQ(done.results.size(), 2u);
    EXPECT_EQ(std::get<LocalProcessError>(done.results[1]), LocalProcessError::notRunning());
    EXPECT_TRUE(done.onCallerThread[1]);
    EXPECT_EQ(f.process->sendCount(), 0);
}

TEST(LocalProcessWrites, AGoneReaderIsAWriteErrorNotASignal) {
    // The write side goes to a pipe whose reader is closed: the write raises SIGPIPE unless the
    // process ignores it.
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeFds), 0);
    close(pipeFds[0]);
    const int writeEnd = pipeFds[1];
    // Ignores the descriptor it is given and hands over the pipe's write end. Output still comes
    // from the terminal, while writes go to a pipe without a reader.
    ProcessFixture f(std::make_shared<Recorder>(), true, [writeEnd](int32_t) { return writeEnd; });
    f.runShell("echo ready; read line");
    ASSERT_TRUE(f.delegate->waitForOutput("ready"));
    Completions done;
    f.process->send(bytesOf("hello"), done.completion());
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(std::get<LocalProcessError>(done.results[0]), LocalProcessError::writeFailed(EPIPE, 0));
    EXPECT_EQ(f.process->total(), 0);
    // The shell is still at `read line`, since "hello" never reached its terminal, so it has to be
    // ended here.
    f.process->terminate();
    EXPECT_TRUE(f.delegate->waitForTerminations(1));
}

TEST(LocalProcessWrites, DebugLinesOfAWrite) {
    EchoChild f;
    f.process->setDebugIO(true);
    Completions done;
    LogCapture log;
    f.process->send(bytesOf("hi"), done.completion());
    const bool completed = done.waitFor(1);
    // Read right after the completion was seen, so the "completed" line has to be logged before
    // the completion is called.
    const std::string printed = log.text();
    ASSERT_TRUE(completed);
    // 104 and 105 are the bytes of "hi". The numbering starts at 0, and preparing the echo child
    // sends nothing, so this is send 0.
    EXPECT_NE(printed.find("[SEND-0] Queuing data to client: [104, 105] \n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("[SEND-0] completed bytes=2\n"), std::string::npos) << printed;
    f.process->setDebugIO(false);
    f.process->terminate();
    EXPECT_TRUE(f.delegate->waitForTerminations(1));
}

// ---- Replies

// A raw, silent child that reads nothing until the test opens its gate, then copies its input back
// byte for byte. While it waits, everything sent to it queues up in the process.
struct GatedEchoChild : ProcessFixture {
    std::filesystem::path folder;
    std::string gate;

    // The order matters: the FIFO must exist before the shell opens it, and "ready" must have
    // arrived before the filler goes out, so that raw mode is already set and input is neither
    // echoed nor translated.
    GatedEchoChild() {
        // mkdtemp replaces the X's in place, so the string has to be writable and holds the
        // folder's real name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "pallux-gate-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            ADD_FAILURE() << "no scratch folder";
            return;
        }
        folder = pattern;
        gate = (folder / "gate").string();
        if (mkfifo(gate.c_str(), 0600) != 0) ADD_FAILURE() << "no FIFO";
        // Opening a FIFO for reading blocks until someone opens it for writing, which holds the
        // shell before `exec cat`. The path travels as $1, with "sh" filling $0, so the script
        // needs no quoting of its characters.
        process->startProcess("/bin/sh",
                              {"-c", "stty raw -echo; echo ready; read go < \"$1\"; exec cat", "sh", gate});
        if (!delegate->waitForOutput("ready\n")) ADD_FAILURE() << "the child did not start";
        delegate->clearOutput();
        // More than the pseudo-terminal takes in, so the writer is held up until the gate opens.
        process->send(bytesOf(filler));
    }
    // A test may end with the gate still closed, so the child is terminated and its end awaited
    // before the folder with the FIFO is removed.
    ~GatedEchoChild() {
        process->terminate();
        delegate->waitForTerminations(1);
        // The overload with an error_code does not throw for a failed removal, which would be
        // fatal in a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    bool openGate() { return test_support::openGate(gate, waitLimit); }
    // Polled: the count has no event to wait on.
    bool waitForNoPendingReplies() {
        // The steady clock keeps the limit independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + waitLimit;
        while (process->pendingReplyBytes() != 0) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Ready before the constructor body sends it, although it is declared last. It is 262144 bytes
    // of a character that the tests' own texts do not use, so it cannot be mistaken for them.
    const std::string filler = std::string(256 * 1024, '.');
};

TEST(LocalProcessReplies, KeepTheirPlaceAmongTypedInput) {
    GatedEchoChild f;
    std::string expected = f.filler;
    int64_t replyBytes = 0;
    for (int i = 0; i < 30; ++i) {
        // Runs of replies join one write; each typed send closes the run before it.
        const bool typed = i % 3 == 2;
        // Two replies, then one typed text: i = 0 and 1 are replies, 2 is typed, 3 and 4 are
        // replies again. That gives 20 replies and 10 typed texts.
        const std::string text = (typed ? "typed" : "reply") + std::to_string(i) + ";";
        if (typed) {
            f.process->send(bytesOf(text));
        } else {
            f.process->sendReply(bytesOf(text));
            replyBytes += static_cast<int64_t>(text.size());
        }
        expected += text;
    }
    // The gate is closed, so no reply has gone out yet. Seven replies of 7 bytes and thirteen of 8
    // make 153; the filler and the typed texts do not count towards this number.
    EXPECT_EQ(f.process->pendingReplyBytes(), replyBytes);
    // The filler and the 30 texts. Each call counts, even where neighbouring replies share one
    // write.
    EXPECT_EQ(f.process->sendCount(), 31);

    ASSERT_TRUE(f.openGate());
    ASSERT_TRUE(f.delegate->waitForOutput(expected));
    EXPECT_EQ(f.delegate->output(), expected);
    // Seeing the output does not yet mean that the count has gone down, hence a wait of its own.
    EXPECT_TRUE(f.waitForNoPendingReplies());
    EXPECT_EQ(f.process->droppedReplyCount(), 0);
}

TEST(LocalProcessReplies, PastTheBoundRepliesAreDroppedButTypedInputIsNot) {
    GatedEchoChild f;
    constexpr int64_t replySize = 1000;
    // Integer division: a remainder below 1000 bytes has no room for another whole reply, so
    // exactly this many are accepted.
    constexpr int64_t fitting = LocalProcess::maximumPendingReplyBytes / replySize;
    const auto reply = [&](int64_t i) {
        std::string text = "<" + std::to_string(i) + ">";
        // Pads to exactly 1000 bytes. The number in front makes each reply different, so a lost or
        // misplaced one changes the output.
        text.resize(replySize, '-');
        return text;
    };
    std::string expected = f.filler;
    // Sends 500 more than fit. The first ones are kept and the late ones dropped, so `expected`
    // grows only while i is below `fitting`.
    for (int64_t i = 0; i < fitting + 500; ++i) {
        const std::string text = reply(i);
        f.process->sendReply(bytesOf(text));
        if (i < fitting) expected += text;
    }
    EXPECT_EQ(f.process->pendingReplyBytes(), fitting * replySize);
    EXPECT_EQ(f.process->droppedReplyCount(), 500);
    f.process->send(bytesOf("typed;"));
    expected += "typed;";
    // The filler, the accepted replies and the typed text. Dropped replies do not count as sends.
    EXPECT_EQ(f.process->sendCount(), 1 + fitting + 1);

    ASSERT_TRUE(f.openGate());
    ASSERT_TRUE(f.delegate->waitForOutput(expected));
    EXPECT_EQ(f.delegate->output(), expected);
    ASSERT_TRUE(f.waitForNoPendingReplies());
    // Drained, the queue takes replies again.
    f.process->sendReply(bytesOf("again;"));
    EXPECT_TRUE(f.delegate->waitForOutput(expected + "again;"));
    // Still 500: the new reply was accepted, and draining does not reset the count.
    EXPECT_EQ(f.process->droppedReplyCount(), 500);
}

TEST(LocalProcessReplies, OneReplyOfAnyLengthIsTakenWhileNothingIsPending) {
    GatedEchoChild f;
    // Twice the bound, and still taken whole, because nothing was pending when it came.
    const std::string large(2 * LocalProcess::maximumPendingReplyBytes, 'L');
    f.process->sendReply(bytesOf(large));
    // A single byte is refused now: the exception for an empty queue is over, and the pending
    // bytes are already past the bound.
    f.process->sendReply(bytesOf("x"));
    EXPECT_EQ(f.process->pendingReplyBytes(), static_cast<int64_t>(large.size()));
    EXPECT_EQ(f.process->droppedReplyCount(), 1);

    ASSERT_TRUE(f.openGate());
    ASSERT_TRUE(f.delegate->waitForOutput(f.filler + large));
    EXPECT_EQ(f.delegate->output(), f.filler + large);
    EXPECT_TRUE(f.waitForNoPendingReplies());
}

TEST(LocalProcessReplies, WithoutAChildNothingIsQueuedOrCounted) {
    ProcessFixture f;
    f.process->sendReply(bytesOf("lost"));
    EXPECT_EQ(f.process->pendingReplyBytes(), 0);
    // A reply without a child is not a drop either; that count is about the bound alone.
    EXPECT_EQ(f.process->droppedReplyCount(), 0);
    EXPECT_EQ(f.process->sendCount(), 0);
}

TEST(LocalProcessHostLogging, DumpsEachChunkIntoNumberedFiles) {
    const auto base = std::filesystem::temp_directory_path() / ("pallux-dumps-" + std::to_string(getpid()));
    // The dumps are counted by probing for log-0, log-1 and so on, so files left by an earlier run
    // with the same pid would be taken for new ones.
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "first");
    std::filesystem::create_directories(base / "second");
    // A missing file reads as an empty string, which then fails the comparison.
    const auto readFile = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    EchoChild f;
    f.process->setHostLogging((base / "first").string());
    std::string expected;
    // One line at a time, each only after the previous one came back, so there are several chunks.
    for (int i = 0; i < 3; ++i) {
        const std::string line = "chunk " + std::to_string(i);
        f.process->send(bytesOf(line + "\n"));
        expected += line + "\r\n";
        ASSERT_TRUE(f.delegate->waitForOutput(expected));
    }
    std::string dumped;
    int files = 0;
    // Probes upwards from log-0 and stops at the first gap, joining the files in the order of
    // their numbers. A chunk has to be on disk before the delegate sees it, since nothing else is
    // waited for here.
    while (std::filesystem::exists(base / "first" / ("log-" + std::to_string(files))))
        dumped += readFile(base / "first" / ("log-" + std::to_string(files++)));
    // At least three, because the terminal may hand over one line in more than one read.
    EXPECT_GE(files, 3);
    EXPECT_EQ(dumped, expected);

    f.process->setHostLogging((base / "second").string());
    f.process->send(bytesOf("again\n"));
    ASSERT_TRUE(f.delegate->waitForOutput("again\r\n"));
    // Numbering starts again at 0 in the new folder.
    EXPECT_EQ(readFile(base / "second" / "log-0"), "again\r\n");

    f.process->setHostLogging(std::nullopt);
    f.process->terminate();
    EXPECT_TRUE(f.delegate->waitForTerminations(1));
    std::filesystem::remove_all(base);
}

TEST(LocalProcessTermination, EscalatesToSighupThenSigkill) {
    struct Case {
        const char* name;
        std::string script;
        std::optional<int32_t> exitCode;
    };
    // A shell runs its trap only after the current foreground command has ended. Sleeping 0.05 s
    // at a time lets the SIGHUP trap act well within the 0.2 s before the next step.
    const std::string loop = "echo ready; while :; do sleep 0.05; done";
    const Case cases[] = {
        {"ends on SIGTERM", "echo ready; exec sleep 100", std::nullopt},
        // The trap's exit status shows that SIGHUP came after the ignored SIGTERM.
        {"ignores SIGTERM", "trap '' TERM; trap 'exit 3' HUP; " + loop, 3},
        {"ignores SIGTERM and SIGHUP", "trap '' TERM HUP; " + loop, std::nullopt},
    };
    for (const auto& c : cases) {
        ProcessFixture f;
        f.process->setKillEscalationDelay(0.2);
        f.runShell(c.script);
        ASSERT_TRUE(f.delegate->waitForOutput("ready")) << c.name;
        f.process->terminateEscalating();
        ASSERT_TRUE(f.delegate->waitForTerminations(1)) << c.name;
        // Compares the whole list, so a second report for the same child would fail as well.
        EXPECT_EQ(f.delegate->terminations(), (std::vector<std::optional<int32_t>>{c.exitCode})) << c.name;
    }
}

TEST(LocalProcessDestruction, KillsARunningChild) {
    struct Case {
        const char* name;
        std::string script;
    };
    const Case cases[] = {
        {"ends on SIGTERM", "echo ready; exec sleep 100"},
        {"ignores SIGTERM", "trap '' TERM; echo ready; exec sleep 100"},
    };
    // In the second case `exec` keeps SIGTERM ignored in sleep, so only the later SIGKILL can end
    // that child.
    for (const auto& c : cases) {
        // Held by pointer so that the test decides when the process object is destroyed.
        auto f = std::make_unique<ProcessFixture>();
        f->process->setKillEscalationDelay(0.2);
        f->runShell(c.script);
        ASSERT_TRUE(f->delegate->waitForOutput("ready")) << c.name;
        const pid_t pid = f->process->shellPid();
        // Opened while the child is known to be alive. After the destruction its pid may be reaped
        // and reused, but this descriptor keeps naming the same process and becomes readable when
        // it exits.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        ASSERT_GE(pidfd, 0) << c.name;
        // Keeps the recorder alive past the fixture, so the test can check that no report reached
        // it.
        auto delegate = f->delegate;
        f.reset();
        EXPECT_TRUE(test_support::waitForPidfd(pidfd, waitLimit)) << c.name;
        close(pidfd);
        // The object is gone, so nothing is reported.
        EXPECT_TRUE(delegate->terminations().empty()) << c.name;
    }
}

} // namespace
} // namespace pallux
