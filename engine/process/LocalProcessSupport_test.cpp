/*
 * Exercises the process helpers with real forked children and real pipes. A child either exits at
 * once and is held as a zombie, or sleeps in pause() until a signal ends it, which decides whether
 * the exit comes before or after the watching starts. Results arrive on other threads, so Fired
 * and WriteLog collect them under a mutex and let a test wait for a count with a ten-second limit.
 * A sync with an empty job then acts as a barrier behind the jobs already queued.
 */
#include "engine/process/LocalProcessSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "engine/process/ChildTestSupport.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using namespace std::chrono_literals;

// A child that exits with `code` at once, and waits until it is a zombie.
pid_t exitedChild(int code) {
    const pid_t pid = ::fork();
    // _exit skips the atexit handlers and the stdio flush that the child copied from the test
    // process.
    if (pid == 0) _exit(code);
    siginfo_t info{};
    // WNOWAIT leaves the zombie unreaped, so the pid is still valid for the reaper that a test
    // builds from it.
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    return pid;
}

TEST(LocalProcessChildReaper, SeveralWaitersShareOneReapAndSignalsStopAfterIt) {
    const pid_t pid = exitedChild(7);
    LocalProcessChildReaper reaper(pid);
    EXPECT_TRUE(reaper.signalAllowed());
    // The waits need std::launch::async: a deferred future would answer wait_for with `deferred`
    // and fail the check for ready.
    std::vector<std::future<std::optional<int32_t>>> waits;
    for (int i = 0; i < 3; ++i)
        waits.push_back(std::async(std::launch::async, [&] { return reaper.wait(); }));
    for (auto& wait : waits) {
        ASSERT_EQ(wait.wait_for(10s), std::future_status::ready);
        const auto status = wait.get();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 7);
    }
    EXPECT_FALSE(reaper.signalAllowed());
    EXPECT_FALSE(reaper.signalIfAllowed(SIGTERM));
    // A later wait does not touch whatever process got the pid since.
    EXPECT_EQ(reaper.wait(), std::optional<int32_t>(7 << 8));
}

TEST(LocalProcessChildReaper, SignalsALiveChildAndReportsTheSignal) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    LocalProcessChildReaper reaper(pid);
    // The child may not have reached pause() yet, but SIGKILL ends it in either place, so no
    // handshake is needed.
    EXPECT_TRUE(reaper.signalIfAllowed(SIGKILL));
    auto wait = std::async(std::launch::async, [&] { return reaper.wait(); });
    ASSERT_EQ(wait.wait_for(10s), std::future_status::ready);
    const auto status = wait.get();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGKILL);
}

// A queue for the exit source's handler, and a bounded wait for it.
struct Fired {
    std::shared_ptr<platform::SerialQueue> queue =
        std::make_shared<platform::SerialQueue>("exit-source-test");
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    bool onQueue = false;

    std::function<void()> handler() {
        // Captures a bare `this`, so a Fired has to outlive its source; the tests declare it first
        // for that reason.
        return [this] {
            std::lock_guard guard(mutex);
            ++count;
            onQueue = queue->isCurrent();
            changed.notify_all();
        };
    }
    bool waitForCount(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return count >= n; });
    }
};

TEST(LocalProcessExitSource, FiresOnceOnItsQueueForAChildThatHadAlreadyExited) {
    Fired fired;
    const pid_t pid = exitedChild(0);
    LocalProcessChildReaper reaper(pid);
    LocalProcessExitSource source(reaper, fired.queue);
    source.setEventHandler(fired.handler());
    source.activate();
    // The second call finds the source activated and returns without starting another watcher.
    source.activate();
    ASSERT_TRUE(fired.waitForCount(1));
    EXPECT_TRUE(fired.onQueue);
    // Drain the queue: nothing else arrives.
    fired.queue->sync([] {});
    EXPECT_EQ(fired.count, 1);
    EXPECT_TRUE(reaper.wait());
}

TEST(LocalProcessExitSource, FiresWhenARunningChildExits) {
    Fired fired;
    const pid_t pid = ::fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    LocalProcessChildReaper reaper(pid);
    LocalProcessExitSource source(reaper, fired.queue);
    source.setEventHandler(fired.handler());
    source.activate();
    // The exit may come before or after the watcher reaches poll. The pidfd stays readable for a
    // zombie, so both orders fire.
    reaper.signalIfAllowed(SIGKILL);
    EXPECT_TRUE(fired.waitForCount(1));
    EXPECT_TRUE(reaper.wait());
}

TEST(LocalProcessExitSource, CancelledSourceStaysQuiet) {
    Fired fired;
    const pid_t pid = ::fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    LocalProcessChildReaper reaper(pid);
    {
        LocalProcessExitSource source(reaper, fired.queue);
        source.setEventHandler(fired.handler());
        source.activate();
        source.cancel();
        EXPECT_TRUE(source.isCancelled());
    }
    // The kill comes only after the cancel, so the watcher cannot have had an exit to report
    // earlier.
    reaper.signalIfAllowed(SIGKILL);
    EXPECT_TRUE(reaper.wait());
    fired.queue->sync([] {});
    EXPECT_EQ(fired.count, 0);
}

// The results of a channel's writes, in completion order.
struct WriteLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, std::size_t>> results;

    LocalProcessWriteChannel::Completion completion() {
        return [this](int error, std::size_t unwritten) {
            std::lock_guard guard(mutex);
            results.emplace_back(error, unwritten);
            changed.notify_all();
        };
    }
    bool waitFor(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return results.size() >= n; });
    }
};

using test_support::ownedBytesOf;

TEST(LocalProcessWriteChannel, WritesInOrderAndClosesTheDescriptorWhenDone) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto queue = std::make_shared<platform::SerialQueue>("pallux-writer");
    WriteLog log;
    {
        auto channel = LocalProcessWriteChannel::make(fds[1], queue);
        for (const char* piece : {"one ", "two ", "three"})
            channel->write(ownedBytesOf(piece), log.completion());
        // Without a stop, the three pieces already queued still go out.
        channel->close(false);
        // Writes after close are refused.
        channel->write(ownedBytesOf("four"), log.completion());
    }
    ASSERT_TRUE(log.waitFor(4));
    // The refused write is queued behind the accepted ones and so reports last, with all 4 bytes
    // of "four" unwritten.
    EXPECT_EQ(log.results,
              (std::vector<std::pair<int, std::size_t>>{{0, 0}, {0, 0}, {0, 0}, {ECANCELED, 4}}));
    // A completion is logged from inside its job; the sync waits for the jobs themselves to
    // finish.
    queue->sync([] {});
    // The write end is closed: reading ends at end of file after the bytes.
    EXPECT_EQ(test_support::readUntilEnd(fds[0], 10s), "one two three");
    close(fds[0]);
}

TEST(LocalProcessWriteChannel, StopAbandonsWritesWaitingForRoom) {
    int fds[2];
    // O_NONBLOCK ends the filling loop with EAGAIN once the pipe is full. It also sends perform()
    // into its poll, where a stop can wake it, instead of blocking in write.
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    // Fill the pipe so the next write has to wait for a reader that never comes.
    const std::vector<uint8_t> chunk(4096, 'x');
    while (write(fds[1], chunk.data(), chunk.size()) > 0) {
    }
    auto queue = std::make_shared<platform::SerialQueue>("pallux-writer");
    WriteLog log;
    auto channel = LocalProcessWriteChannel::make(fds[1], queue);
    channel->write(ownedBytesOf("waiting"), log.completion());
    channel->write(ownedBytesOf("queued"), log.completion());
    channel->close(true);
    ASSERT_TRUE(log.waitFor(2));
    // The stop may catch the first write in its poll or before its first attempt. Either way
    // nothing went out: 7 bytes of "waiting" and 6 of "queued".
    EXPECT_EQ(log.results, (std::vector<std::pair<int, std::size_t>>{{ECANCELED, 7}, {ECANCELED, 6}}));
    channel.reset();
    queue->sync([] {});
    close(fds[0]);
}

} // namespace
} // namespace pallux
