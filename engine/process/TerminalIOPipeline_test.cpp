/*
 * Tests a pipeline in which a gather thread reads a descriptor into slots and a reader thread
 * hands those slots to a delegate. One group uses real pipes and pseudo-terminals to check byte
 * order, end of file, draining, shutdown and ownership. The other group replaces read, poll, nap
 * and the clock with a script of steps, so that batching rules can be checked to the nanosecond.
 * Both look at the result through a recorder whose gate can keep the reader inside a delivery.
 * Callbacks and scripts are put in place before start(), and results are compared once the worker
 * threads have ended or the awaited event has been seen.
 */
#include "engine/process/TerminalIOPipeline.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread/ThreadInfo.h"
#include "platform/time/Clock.h"

namespace pallux {
namespace {

using namespace std::chrono_literals;

// Every wait in these tests gives up after this long instead of hanging the binary.
constexpr auto bound = 10s;
// Capacity of one slot, and therefore the largest chunk that a single delivery may carry.
constexpr int64_t slot = TerminalIOPipelineWorker::slotSize;

// Polls the predicate every 100 microseconds. The predicate is tested before the clock, so a
// condition that becomes true late still counts as met.
template <typename Predicate> bool eventually(Predicate predicate) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// F_GETFD touches only the descriptor table, so the check neither consumes data nor blocks. It
// says that the number is in use, not that it still refers to the same open file.
bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// Lists the process's descriptors so that a test can find new ones by comparing two snapshots. An
// empty set means that the directory could not be opened.
std::set<int> openDescriptors() {
    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return fds;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        fds.insert(std::stoi(entry->d_name));
    }
    // The listing contains the descriptor that opendir itself uses. Its number has to be fetched
    // while the stream is open, because dirfd needs a live DIR.
    const int own = dirfd(dir);
    closedir(dir);
    fds.erase(own);
    return fds;
}

// Byte i of every stream the tests write.
uint8_t patternByte(size_t i) {
    // The period of 251 shares no factor with power-of-two sizes, so lost, repeated or swapped
    // blocks show up. A shift of 1,024 bytes, for example, changes the value by 20, since 1,024 =
    // 4 * 251 + 20.
    return static_cast<uint8_t>(i % 251);
}

std::vector<uint8_t> pattern(size_t count, size_t from = 0) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = patternByte(from + i);
    return bytes;
}

// Writes everything, giving up at the bound so that a stuck pipeline cannot block the test.
bool writeAll(int fd, std::span<const uint8_t> bytes) {
    const auto until = std::chrono::steady_clock::now() + bound;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A partial write counts as progress and is followed at once by another attempt; the time
        // limit is consulted only when a write brought nothing.
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // EAGAIN and EINTR mean try again. Any other error, such as EPIPE after the read end is
        // gone, ends the attempt.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() > until) return false;
        // Waiting in slices of at most 100 ms brings the loop back to the deadline check even if
        // the descriptor never becomes writable.
        pollfd entry{fd, POLLOUT, 0};
        ::poll(&entry, 1, 100);
    }
    return true;
}

bool writeText(int fd, std::string_view text) {
    return writeAll(fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Keeps what the pipeline delivers. Deliveries can be held at a gate to keep the reader busy.
class PipelineRecorder : public TerminalIOPipelineDelegate {
public:
    // Both callbacks run on the delivering thread before the recorder takes its mutex, so they may
    // block or call the recorder themselves. They are read without a lock and must be set before
    // the pipeline starts.
    std::function<void(TerminalIOPipeline&, std::span<const uint8_t>)> onReceived;
    std::function<void(TerminalIOPipeline&)> onEOF;

    void pipelineReceived(TerminalIOPipeline& pipeline, std::span<const uint8_t> received) override {
        if (onReceived) onReceived(pipeline, received);
        std::unique_lock lock(mutex_);
        // The chunk is stored and announced before the gate is checked. waitForChunks can
        // therefore return while the reader is still held inside this same delivery, which is what
        // tests with a busy reader rely on.
        chunks_.emplace_back(received.begin(), received.end());
        changed_.notify_all();
        // The wait releases the mutex, so other threads can still query the recorder or open the
        // gate. If nobody opens it, the reader moves on after the bound and the flag records that
        // the hold was not real.
        if (!changed_.wait_for(lock, bound, [&] { return !holding_; })) gateTimedOut_ = true;
        completedBytes_ += received.size();
    }

    // An end of file ignores the gate. It is counted rather than stored as a flag, so that a
    // second report would be noticed.
    void pipelineReachedEOF(TerminalIOPipeline& pipeline) override {
        if (onEOF) onEOF(pipeline);
        std::lock_guard lock(mutex_);
        ++eofCount_;
        changed_.notify_all();
    }

    // Affects deliveries that reach the gate from now on, so it has to be called before the bytes
    // that should block the reader are written.
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    // Opening an open gate changes nothing, which lets finish() do it even when the test already
    // has.
    void openGate() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }

    // The count is the total since the recorder was made, not the number of further chunks.
    bool waitForChunks(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return chunks_.size() >= count; });
    }
    bool waitForEOF() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return eofCount_ > 0; });
    }

    // Chunk sizes show where the gather thread cut its slots, which the joined bytes alone would
    // hide.
    std::vector<size_t> sizes() {
        std::lock_guard lock(mutex_);
        std::vector<size_t> result;
        for (const auto& chunk : chunks_)
            result.push_back(chunk.size());
        return result;
    }
    std::vector<uint8_t> joined() {
        std::lock_guard lock(mutex_);
        std::vector<uint8_t> all;
        for (const auto& chunk : chunks_)
            all.insert(all.end(), chunk.begin(), chunk.end());
        return all;
    }
    // Counts a chunk only once it has passed the gate, so during a held delivery this is smaller
    // than the size of joined().
    size_t completedBytes() {
        std::lock_guard lock(mutex_);
        return completedBytes_;
    }
    int eofs() {
        std::lock_guard lock(mutex_);
        return eofCount_;
    }
    bool gateTimedOut() {
        std::lock_guard lock(mutex_);
        return gateTimedOut_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<uint8_t>> chunks_;
    size_t completedBytes_ = 0;
    int eofCount_ = 0;
    bool holding_ = false;
    bool gateTimedOut_ = false;
};

// Passes calls on to a recorder that outlives it, so that a test can drop the delegate and still read
// what arrived.
class Forwarder : public TerminalIOPipelineDelegate {
public:
    explicit Forwarder(std::shared_ptr<PipelineRecorder> target) : target_(std::move(target)) {}
    void pipelineReceived(TerminalIOPipeline& p, std::span<const uint8_t> r) override {
        target_->pipelineReceived(p, r);
    }
    void pipelineReachedEOF(TerminalIOPipeline& p) override { target_->pipelineReachedEOF(p); }

private:
    // Shared ownership keeps the recorder usable after the forwarder has been destroyed.
    std::shared_ptr<PipelineRecorder> target_;
};

// Both ends stay -1 if pipe() fails.
struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
    Pipe() {
        int fds[2];
        if (::pipe(fds) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
    }
    // Resetting the number makes a second call, or the destructor after an explicit close, do
    // nothing instead of closing a descriptor that has since been reused.
    void closeWriteEnd() {
        if (writeEnd >= 0) ::close(writeEnd);
        writeEnd = -1;
    }
    // The read end belongs to the pipeline once handed over.
    ~Pipe() { closeWriteEnd(); }
};

// Shuts a pipeline down at the end of a test without ever blocking: if its threads are stuck, it is
// leaked and the test fails.
void finish(std::shared_ptr<TerminalIOPipeline>& pipeline, PipelineRecorder* recorder) {
    if (!pipeline) return;
    // A reader held at the gate could not end, so the gate has to open before the wait for the
    // threads.
    if (recorder) recorder->openGate();
    pipeline->requestShutdown();
    if (!pipeline->worker().waitForThreadsFor(bound)) {
        ADD_FAILURE() << "pipeline threads did not end";
        // The heap copy is never deleted, so the pipeline's destructor does not run while its
        // threads may still be using it. The move leaves the caller's pointer empty, and the reset
        // below then has nothing to release.
        new std::shared_ptr<TerminalIOPipeline>(std::move(pipeline));
    }
    pipeline.reset();
}

// ---------------------------------------------------------------------------------------------------
// Real descriptors

enum class Channel { pipe, pty };

class PipelineOnDescriptorTest : public ::testing::TestWithParam<Channel> {};

TEST_P(PipelineOnDescriptorTest, DeliversWritesInOrderAndReportsEndOfFileWhenTheWriterCloses) {
    int readSide = -1;
    int writeSide = -1;
    if (GetParam() == Channel::pipe) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        readSide = fds[0];
        writeSide = fds[1];
    } else {
        // Raw mode switches output processing off. Otherwise the terminal would turn each newline
        // byte in the pattern into carriage return and newline, and the received bytes would
        // differ from the written ones.
        termios raw{};
        cfmakeraw(&raw);
        // openpty stores the master first, so the pipeline reads the master while the test writes
        // to the slave, as a child process would.
        ASSERT_EQ(openpty(&readSide, &writeSide, nullptr, &raw, nullptr), 0);
    }
    auto recorder = std::make_shared<PipelineRecorder>();
    auto pipeline = std::make_shared<TerminalIOPipeline>(readSide, recorder);
    pipeline->start();

    // Sizes from a single byte to more than a slot, so that slots fill in several ways.
    const std::vector<size_t> writes = {1, 7, 100, 1023, 1024, 4096, 70'000, 3, 65'536, 20'000};
    size_t total = 0;
    for (size_t n : writes)
        total += n;
    const std::vector<uint8_t> expected = pattern(total);
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        size_t offset = 0;
        bool ok = true;
        for (size_t n : writes) {
            // After one failed write the rest are skipped, but the loop still finishes and the
            // descriptor is closed, so the pipeline gets its end of file either way.
            ok = ok && writeAll(writeSide, std::span(expected).subspan(offset, n));
            offset += n;
        }
        wrote = ok;
        ::close(writeSide);
    });
    writer.join(); // writeAll is bounded

    EXPECT_TRUE(wrote);
    ASSERT_TRUE(recorder->waitForEOF());
    // The end-of-file report comes from a thread that is still running. Only after both threads
    // have ended can the checks on closed descriptors be made without a race.
    ASSERT_TRUE(pipeline->worker().waitForThreadsFor(bound));
    EXPECT_EQ(recorder->joined(), expected);
    EXPECT_EQ(recorder->eofs(), 1);
    // An empty slot must not be delivered, and a write of 70,000 bytes has to arrive in more than
    // one chunk because it exceeds a slot.
    for (size_t size : recorder->sizes()) {
        EXPECT_GE(size, 1u);
        EXPECT_LE(size, static_cast<size_t>(slot));
    }
    EXPECT_TRUE(pipeline->worker().descriptorsClosed());
    EXPECT_FALSE(isOpen(readSide));
    finish(pipeline, recorder.get());
}

INSTANTIATE_TEST_SUITE_P(Channels, PipelineOnDescriptorTest, ::testing::Values(Channel::pipe, Channel::pty),
                         [](const auto& info) { return info.param == Channel::pipe ? "Pipe" : "Pty"; });

class NeverStartedWorkerTest : public ::testing::TestWithParam<bool /* drain */> {};

TEST_P(NeverStartedWorkerTest, RequestClosesAllFiveDescriptorsExactlyOnce) {
    Pipe pipe;
    auto recorder = std::make_shared<PipelineRecorder>();
    // This snapshot already contains both ends of the test's own pipe. The comparison below
    // therefore finds only what the constructor opened, and the read end has to be added by hand:
    // 4 new descriptors + 1 = 5.
    const std::set<int> before = openDescriptors();
    auto pipeline = std::make_shared<TerminalIOPipeline>(pipe.readEnd, recorder);
    std::set<int> owned;
    for (int fd : openDescriptors())
        if (!before.contains(fd)) owned.insert(fd);
    owned.insert(pipe.readEnd);
    ASSERT_EQ(owned.size(), 5u) << "the master and both ends of two wake pipes";
    ASSERT_TRUE(pipeline->worker().wakePipesReady());

    const bool drain = GetParam();
    // With no threads running, the request itself must do the closing, so the descriptors are
    // checked right after it returns without waiting.
    EXPECT_TRUE(drain ? pipeline->requestDrain(uptimeDeadline(1)) : pipeline->requestShutdown());
    for (int fd : owned)
        EXPECT_FALSE(isOpen(fd)) << "descriptor " << fd;
    EXPECT_TRUE(pipeline->worker().descriptorsClosed());
    if (drain) {
        EXPECT_TRUE(pipeline->worker().isDone());
    }

    // New descriptors reuse the freed numbers; a second request and the destruction must not close
    // them again.
    Pipe reused;
    Pipe reused2;
    Pipe reused3;
    // The repeated request must still answer true, as there is no thread that the caller would
    // have to avoid waiting for.
    EXPECT_TRUE(drain ? pipeline->requestDrain(uptimeDeadline(1)) : pipeline->requestShutdown());
    pipeline.reset();
    // Closed ends here would mean that an old number was closed twice. The read ends are then
    // closed by hand, since no pipeline took them over and Pipe closes only its write end.
    for (const Pipe* p : {&reused, &reused2, &reused3}) {
        EXPECT_TRUE(isOpen(p->readEnd));
        EXPECT_TRUE(isOpen(p->writeEnd));
        ::close(p->readEnd);
    }
    EXPECT_EQ(recorder->eofs(), 0);
}

INSTANTIATE_TEST_SUITE_P(Requests, NeverStartedWorkerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Drain" : "Shutdown"; });

TEST(TerminalIOPipelineTest, StartWithoutAUsableDescriptorReportsEndOfFileAtOnce) {
    // A number far above any descriptor this process opens.
    const int notOpen = 999'999;
    ASSERT_FALSE(isOpen(notOpen));
    // Covers both ways of being unusable: a negative number, and a plausible number that is not
    // open.
    for (int fd : {-1, notOpen}) {
        SCOPED_TRACE(fd);
        auto recorder = std::make_shared<PipelineRecorder>();
        auto pipeline = std::make_shared<TerminalIOPipeline>(fd, recorder);
        pipeline->start();
        // Reported synchronously: no thread was started.
        EXPECT_EQ(recorder->eofs(), 1);
        EXPECT_EQ(pipeline->worker().remainingThreads(), 0);
        EXPECT_TRUE(pipeline->worker().isDone());
        EXPECT_TRUE(pipeline->worker().descriptorsClosed());
        // A repeated start must not report the end of file a second time.
        pipeline->start();
        EXPECT_EQ(recorder->eofs(), 1);
        EXPECT_TRUE(recorder->sizes().empty());
    }
}

TEST(TerminalIOPipelineTest, DrainWithTimeLeftDeliversEverythingWrittenAndReportsNoEndOfFile) {
    Pipe pipe;
    auto recorder = std::make_shared<PipelineRecorder>();
    auto pipeline = std::make_shared<TerminalIOPipeline>(pipe.readEnd, recorder);
    pipeline->start();
    const std::vector<uint8_t> expected = pattern(60'000);
    // 60,000 bytes fit into the default Linux pipe buffer of 65,536, so the write can finish
    // before the pipeline has read anything, and the drain may find much of it unread.
    ASSERT_TRUE(writeAll(pipe.writeEnd, expected));

    // The writer stays open: only the drain ends the threads.
    const uint64_t deadline = uptimeDeadline(10);
    EXPECT_TRUE(pipeline->requestDrain(deadline));
    // Waits for the deadline itself rather than the general bound: the threads have to finish
    // within the time the drain was given.
    ASSERT_TRUE(pipeline->worker().waitForThreadsUntil(deadline));
    EXPECT_EQ(recorder->joined(), expected);
    EXPECT_EQ(recorder->eofs(), 0);
    EXPECT_TRUE(pipeline->worker().descriptorsClosed());
    // A second drain keeps the first deadline.
    pipeline->requestDrain(deadline + 5);
    // Had the later request replaced the first, the phase would hold the deadline increased by 5.
    EXPECT_EQ(pipeline->worker().runPhase(),
              TerminalIOPipelineWorker::RunPhase(TerminalIOPipelineWorker::Draining{deadline}));
    finish(pipeline, recorder.get());
}

TEST(TerminalIOPipelineTest, PassedDrainDeadlineDropsFilledSlotsAndReportsNothing) {
    Pipe pipe;
    auto recorder = std::make_shared<PipelineRecorder>();
    recorder->hold();
    auto pipeline = std::make_shared<TerminalIOPipeline>(pipe.readEnd, recorder);
    pipeline->start();

    ASSERT_TRUE(writeText(pipe.writeEnd, "a"));
    ASSERT_TRUE(recorder->waitForChunks(1)); // the reader is now held inside this delivery
    ASSERT_TRUE(writeText(pipe.writeEnd, "b"));
    // A slot stays filled until its delivery returns. The held "a" therefore still counts, and the
    // count reaches 2 when "b" has been published behind it.
    ASSERT_TRUE(eventually([&] { return pipeline->worker().filledSlotCount() == 2; }));

    // Zero seconds gives a deadline equal to the present, so it has passed by the time the reader
    // leaves the gate. Draining before opening the gate is essential, or "b" might be delivered
    // first.
    EXPECT_TRUE(pipeline->requestDrain(uptimeDeadline(0)));
    recorder->openGate();
    ASSERT_TRUE(pipeline->worker().waitForThreadsFor(bound));
    // Only "a" was recorded, because its delivery had begun before the drain.
    EXPECT_EQ(recorder->sizes(), std::vector<size_t>{1});
    EXPECT_EQ(recorder->eofs(), 0);
    EXPECT_TRUE(pipeline->worker().descriptorsClosed());
    finish(pipeline, recorder.get());
}

TEST(TerminalIOPipelineTest, DroppingTheLastReferenceDuringADeliveryEndsTheThreadsWithoutDeadlock) {
    Pipe pipe;
    auto recorder = std::make_shared<PipelineRecorder>();
    auto pipeline = std::make_shared<TerminalIOPipeline>(pipe.readEnd, recorder);
    // The worker is held separately so that its threads and state can still be examined after the
    // pipeline object is gone.
    std::shared_ptr<TerminalIOPipelineWorker> worker = pipeline->worker().shared_from_this();
    std::weak_ptr<TerminalIOPipeline> watch = pipeline;

    std::mutex holderMutex;
    std::shared_ptr<TerminalIOPipeline> holder = std::move(pipeline);
    recorder->onReceived = [&](TerminalIOPipeline&, std::span<const uint8_t>) {
        // Declared before the lock and so destroyed after it: the pipeline reference is dropped on
        // the reader thread with the mutex already released. The recorder then still stores the
        // chunk, which is why one size is expected below.
        std::shared_ptr<TerminalIOPipeline> last;
        std::lock_guard lock(holderMutex);
        last = std::move(holder);
    };
    // Started through the worker, because the pipeline pointer has been moved into the holder.
    worker->start();
    ASSERT_TRUE(writeText(pipe.writeEnd, "x"));

    ASSERT_TRUE(worker->waitForThreadsFor(bound));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(recorder->sizes(), std::vector<size_t>{1});
    // The write end is still open, so the threads ended because the pipeline was dropped and there
    // is no end of file to report.
    EXPECT_EQ(recorder->eofs(), 0);
    EXPECT_TRUE(worker->descriptorsClosed());
    EXPECT_EQ(worker->runPhase(), TerminalIOPipelineWorker::RunPhase(TerminalIOPipelineWorker::Quitting{}));
}

class SilencedDeliveryTest : public ::testing::TestWithParam<bool /* detach rather than drop */> {};

TEST_P(SilencedDeliveryTest, LaterOutputGoesNowhereWhileTheThreadsRunToEndOfFile) {
    Pipe pipe;
    auto recorder = std::make_shared<PipelineRecorder>();
    // The forwarder is the delegate under test. The DelegateGone case needs the pipeline not to
    // keep it alive, so that resetting this pointer ends its life while the recorder stays
    // readable.
    auto forwarder = std::make_shared<Forwarder>(recorder);
    auto pipeline = std::make_shared<TerminalIOPipeline>(pipe.readEnd, forwarder);
    pipeline->start();
    ASSERT_TRUE(writeText(pipe.writeEnd, "seen"));
    // Without this wait the sink could be silenced before "seen" was delivered, and the expected
    // size of 4 would depend on timing.
    ASSERT_TRUE(recorder->waitForChunks(1));

    if (GetParam())
        pipeline->detachSink();
    else
        forwarder.reset();
    ASSERT_TRUE(writeText(pipe.writeEnd, "unseen"));
    pipe.closeWriteEnd();

    ASSERT_TRUE(pipeline->worker().waitForThreadsFor(bound));
    EXPECT_EQ(recorder->sizes(), std::vector<size_t>{4});
    // The writer did close, but the report of it is silenced along with the data.
    EXPECT_EQ(recorder->eofs(), 0);
    finish(pipeline, recorder.get());
}

INSTANTIATE_TEST_SUITE_P(Ways, SilencedDeliveryTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "DetachedSink" : "DelegateGone"; });

TEST(TerminalIOPipelineTest, WorkerThreadsKnowThemselvesAndCarryTheirNames) {
    Pipe pipe;
    auto recorder = std::make_shared<PipelineRecorder>();
    // A second pipeline that never runs serves as the counter-example: a thread of the first must
    // not be taken for one of its workers.
    auto other = std::make_shared<TerminalIOPipeline>(-1, recorder);

    std::mutex mutex;
    std::vector<std::string> seen;
    // The read function is built before the pipeline exists, so the worker is supplied later
    // through this pointer. Reads made while it is null are passed on without being logged.
    std::atomic<TerminalIOPipelineWorker*> self{nullptr};
    TerminalIOPipelineSystem system = TerminalIOPipelineSystem::live();
    // The original function is copied into the capture before the assignment replaces system.read.
    // Calling system.read from inside the lambda would call the lambda again without end.
    system.read = [&, liveRead = system.read](int fd, void* buffer, size_t count) {
        if (TerminalIOPipelineWorker* worker = self.load()) {
            // Linux thread names hold at most 15 characters and a terminator. The two digits at
            // the end of each log line say whether the thread belongs to the running worker and to
            // the other one, so "10" is the right answer.
            char kernelName[16] = {};
            pthread_getname_np(pthread_self(), kernelName, sizeof kernelName);
            std::lock_guard lock(mutex);
            seen.push_back("read " + platform::ThreadInfo::currentName() + " " + kernelName + " " +
                           std::to_string(worker->isCurrentWorker()) +
                           std::to_string(other->worker().isCurrentWorker()));
        }
        return liveRead(fd, buffer, count);
    };
    auto note = [&](const std::string& what, TerminalIOPipeline& p) {
        std::lock_guard lock(mutex);
        seen.push_back(what + " " + platform::ThreadInfo::currentName() + " " +
                       std::to_string(p.worker().isCurrentWorker()) +
                       std::to_string(other->worker().isCurrentWorker()));
    };
    recorder->onReceived = [&](TerminalIOPipeline& p, std::span<const uint8_t>) { note("deliver", p); };
    // Starts as true so that the false expected at the end proves both that the handler ran and
    // what the request answered.
    std::atomic<bool> requestFromReader{true};
    recorder->onEOF = [&](TerminalIOPipeline& p) {
        note("eof", p);
        // Worker threads must never be told they may wait for themselves.
        requestFromReader = p.worker().requestShutdown();
    };

    auto pipeline = std::make_shared<TerminalIOPipeline>(pipe.readEnd, recorder, system);
    self = &pipeline->worker();
    pipeline->start();
    pipeline->start();
    // Two threads after two calls show that the second start added none. The open pipe keeps both
    // alive until the count is read.
    EXPECT_EQ(pipeline->worker().remainingThreads(), 2);
    EXPECT_FALSE(pipeline->worker().isCurrentWorker());

    ASSERT_TRUE(writeText(pipe.writeEnd, "q"));
    ASSERT_TRUE(recorder->waitForChunks(1));
    pipe.closeWriteEnd();
    ASSERT_TRUE(pipeline->worker().waitForThreadsFor(bound));

    std::lock_guard lock(mutex);
    // Makes sure that at least one read was logged, since the loop below would also pass with
    // none.
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), "read pallux-gather pallux-gather 10") != seen.end());
    for (const std::string& line : seen)
        if (line.starts_with("read")) {
            EXPECT_EQ(line, "read pallux-gather pallux-gather 10");
        }
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), "deliver pallux-reader 10") != seen.end());
    // The end of file must come from the reader thread and after the gather thread's last read.
    EXPECT_EQ(seen.back(), "eof pallux-reader 10");
    EXPECT_FALSE(requestFromReader);
    finish(pipeline, recorder.get());
}

// The offset is in seconds, while the present and the result are in nanoseconds.
struct DeadlineCase {
    const char* name;
    double after;
    uint64_t now;
    uint64_t expected;
};

TEST(TerminalIOPipelineTest, UptimeDeadline) {
    constexpr uint64_t maxValue = std::numeric_limits<uint64_t>::max();
    // Negative and non-numeric offsets count as zero, and results too large for 64 bits stop at
    // the maximum instead of wrapping. For 1.5 seconds the sum is 1,500,000,000 + 5,000. With only
    // 10 ns of headroom, one second more would otherwise wrap to a deadline long past.
    const DeadlineCase cases[] = {
        {"zero", 0, 5'000, 5'000},
        {"negative", -3, 5'000, 5'000},
        {"not a number", std::nan(""), 5'000, 5'000},
        {"one and a half seconds", 1.5, 5'000, 1'500'005'000},
        {"too far", 1e30, 5'000, maxValue},
        {"no headroom left", 1.0, maxValue - 10, maxValue},
        {"infinite", std::numeric_limits<double>::infinity(), 0, maxValue},
    };
    for (const DeadlineCase& c : cases)
        EXPECT_EQ(uptimeDeadline(c.after, c.now), c.expected) << c.name;
    // The clock is read before and after the call, so the deadline is pinned between two bounds
    // without assuming how long the call takes.
    const uint64_t before = platform::uptimeNanoseconds();
    const uint64_t deadline = uptimeDeadline(2);
    EXPECT_GE(deadline, before + 2'000'000'000);
    EXPECT_LE(deadline, platform::uptimeNanoseconds() + 2'000'000'000);
}

// ---------------------------------------------------------------------------------------------------
// Gather batching, driven by a scripted master and a clock that only the script moves.

enum class Poll { input, timeout, hangup, interrupted, failure, pipes };

// One scripted answer to one read or poll. The byte count matters only for data, and the poll
// result and time-out only for poll steps.
struct Step {
    enum class Kind { data, wouldBlock, interrupted, endOfFile, failure, poll };
    Kind kind = Kind::data;
    int64_t bytes = 0;
    Poll poll = Poll::input;
    int timeout = -1;     // the time-out the gather thread must pass to this poll
    uint64_t advance = 0; // fake time that passes during the call
    // Runs on the gather thread before fake time advances, so it can change the pipeline's state
    // in the middle of a call.
    std::function<void()> before;

    // Callable only on a temporary, so that an action can be attached while a script is being
    // written. The returned reference has to be used within the same expression.
    Step&& then(std::function<void()> action) && {
        before = std::move(action);
        return std::move(*this);
    }
};

Step data(int64_t bytes, uint64_t advance = 0) {
    return {Step::Kind::data, bytes, Poll::input, 0, advance, {}};
}
Step wouldBlock(uint64_t advance = 0) {
    return {Step::Kind::wouldBlock, 0, Poll::input, 0, advance, {}};
}
Step readInterrupted() {
    return {Step::Kind::interrupted, 0, Poll::input, 0, 0, {}};
}
Step endOfFile() {
    return {Step::Kind::endOfFile, 0, Poll::input, 0, 0, {}};
}
Step readFailure() {
    return {Step::Kind::failure, 0, Poll::input, 0, 0, {}};
}
// A time-out of -1 marks the wait with an empty slot, which may last forever.
Step blockingPoll(Poll result, uint64_t advance = 0) {
    return {Step::Kind::poll, 0, result, -1, advance, {}};
}
// A time-out of 1 ms marks the wait in which a filled slot is held back for more bytes.
Step bridgingPoll(Poll result, uint64_t advance = 0) {
    return {Step::Kind::poll, 0, result, 1, advance, {}};
}
// The first would-block and the 16 immediate re-reads that follow it for a large slot.
std::vector<Step> rereads() {
    return std::vector<Step>(17, wouldBlock());
}

// The steps are copied because the elements of an initializer list are constant. Scripts such as
// rereads() can thus be used several times.
std::vector<Step> concat(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& part : parts)
        for (const Step& s : part)
            all.push_back(s);
    return all;
}

// The master descriptor as the gather thread sees it: each read or poll takes the next step of the
// script. A call the script does not expect is recorded and answered with a failure, which ends the
// thread.
class ScriptedMaster {
public:
    void load(std::vector<Step> script) {
        std::lock_guard lock(mutex_);
        steps_.assign(script.begin(), script.end());
    }

    uint64_t now() const { return clock_.load(); }

    // The functions capture this object by address, so the script has to outlive the pipeline's
    // threads. The tests declare it before the pipeline for that reason.
    TerminalIOPipelineSystem system() {
        TerminalIOPipelineSystem s;
        s.uptimeNanoseconds = [this] { return clock_.load(); };
        s.read = [this](int, void* buffer, size_t count) {
            return read(static_cast<uint8_t*>(buffer), count);
        };
        s.poll = [this](pollfd* fds, nfds_t count, int timeout) { return poll(fds, count, timeout); };
        // No real sleep takes place. Moving the clock by the nap's length lets the slot and the
        // burst age as they would in reality.
        s.nap = [this](uint64_t ns) {
            std::lock_guard lock(mutex_);
            ++naps_;
            trace_ += "nap ";
            clock_ += ns;
            EXPECT_EQ(ns, 20'000u);
        };
        return s;
    }

    int naps() {
        std::lock_guard lock(mutex_);
        return naps_;
    }
    size_t served() {
        std::lock_guard lock(mutex_);
        return served_;
    }
    // Steps left over count as a problem too, so an empty string means that the calls matched the
    // script from its first step to its last. The trace is added only when there is something to
    // explain.
    std::string problems() {
        std::lock_guard lock(mutex_);
        std::string text = problems_;
        if (!steps_.empty()) text += std::to_string(steps_.size()) + " steps left; ";
        return text.empty() ? text : text + "trace: " + trace_;
    }

    // Runs before each read of the master with the bytes served so far and the size asked for.
    std::function<void(size_t served, size_t count)> onRead;

private:
    // Gives out the next step if it is of the kind the caller asked for. Reads must set
    // requestSize_ first, since a large data step is split by it.
    std::optional<Step> take(bool wantPoll, const std::string& call) {
        std::lock_guard lock(mutex_);
        if (steps_.empty()) {
            problems_ += "unexpected " + call + " after the script; ";
            return std::nullopt;
        }
        if ((steps_.front().kind == Step::Kind::poll) != wantPoll) {
            problems_ += "unexpected " + call + " (step " + std::to_string(taken_) + "); ";
            // After a mismatch the remaining steps no longer line up with the calls, so they are
            // discarded and later calls fail as well.
            steps_.clear();
            return std::nullopt;
        }
        ++taken_;
        Step step = steps_.front();
        // A data step larger than the request is served over several reads.
        if (step.kind == Step::Kind::data && static_cast<size_t>(step.bytes) > requestSize_) {
            // Takes one portion and leaves the rest at the front. A step of 5 bytes asked for 3 at
            // a time gives 3 and then 2.
            steps_.front().bytes -= static_cast<int64_t>(requestSize_);
            // The action and the time belong to the step as a whole, so they are used up by its
            // first portion.
            steps_.front().before = {};
            steps_.front().advance = 0;
            step.bytes = static_cast<int64_t>(requestSize_);
        } else {
            steps_.pop_front();
        }
        return step;
    }

    ssize_t read(uint8_t* buffer, size_t count) {
        // Called without the mutex, which served() and take() each lock for themselves; the mutex
        // is not recursive.
        if (onRead) onRead(served(), count);
        {
            std::lock_guard lock(mutex_);
            requestSize_ = count;
        }
        std::optional<Step> step = take(false, "read");
        if (!step) {
            errno = EIO;
            return -1;
        }
        // The action runs unlocked because it may wait for another thread or ask for the script's
        // time.
        if (step->before) step->before();
        // Time moves after the action, so a deadline set there is counted from the moment before
        // the call, and the call's own duration can carry the clock past it.
        clock_ += step->advance;
        std::lock_guard lock(mutex_);
        switch (step->kind) {
        case Step::Kind::data:
            // The pattern continues from the bytes already served, so the concatenated deliveries
            // must equal one unbroken pattern whatever the slot boundaries.
            for (int64_t i = 0; i < step->bytes; ++i)
                buffer[i] = patternByte(served_ + static_cast<size_t>(i));
            served_ += static_cast<size_t>(step->bytes);
            trace_ += "d" + std::to_string(step->bytes) + " ";
            return step->bytes;
        case Step::Kind::wouldBlock:
            trace_ += "w ";
            errno = EAGAIN;
            return -1;
        case Step::Kind::interrupted:
            errno = EINTR;
            return -1;
        case Step::Kind::endOfFile:
            return 0;
        default:
            errno = EIO;
            return -1;
        }
    }

    int poll(pollfd* fds, nfds_t count, int timeout) {
        std::optional<Step> step = take(true, "poll(" + std::to_string(timeout) + ")");
        if (!step) {
            errno = EINVAL;
            return -1;
        }
        {
            std::lock_guard lock(mutex_);
            trace_ += "p" + std::to_string(timeout) + " ";
            // The blocking wait watches the master and one wake pipe. The bridging wait watches
            // one more entry, through which it can learn that the reader has run dry.
            const nfds_t expectedCount = step->timeout == -1 ? 2 : 3;
            if (timeout != step->timeout || count != expectedCount) {
                problems_ += "poll(" + std::to_string(timeout) + ") of " + std::to_string(count) +
                             " entries where the script expects " + std::to_string(step->timeout) + "; ";
                steps_.clear();
                errno = EINVAL;
                return -1;
            }
        }
        if (step->before) step->before();
        clock_ += step->advance;
        // A real poll overwrites this field for every entry, so leftovers from an earlier call
        // must not survive here either.
        for (nfds_t i = 0; i < count; ++i)
            fds[i].revents = 0;
        switch (step->poll) {
        case Poll::input:
            fds[0].revents = POLLIN;
            return 1;
        case Poll::hangup:
            fds[0].revents = POLLHUP;
            return 1;
        case Poll::timeout:
            return 0;
        case Poll::interrupted:
            errno = EINTR;
            return -1;
        case Poll::failure:
            errno = EINVAL;
            return -1;
        // Skips the master at index 0 and really waits for the others. The step's action has
        // usually just caused the wake-up, and the wait is limited to 10,000 ms.
        case Poll::pipes: {
            // The real wake pipes, for bytes that the worker's own calls wrote.
            int ready =
                ::poll(fds + 1, count - 1, static_cast<int>(std::chrono::milliseconds(bound).count()));
            if (ready <= 0) {
                std::lock_guard lock(mutex_);
                problems_ += "the wake pipes stayed silent; ";
            }
            return ready;
        }
        }
        return -1;
    }

    std::mutex mutex_;
    std::deque<Step> steps_;
    // Atomic because it is read by the pipeline's threads and by test code without the mutex.
    std::atomic<uint64_t> clock_{1'000'000'000};
    // Carries the size of the current read over to take().
    size_t requestSize_ = 0;
    size_t served_ = 0;
    int naps_ = 0;
    int taken_ = 0;
    std::string problems_;
    std::string trace_;
};

class GatherTest : public ::testing::Test {
protected:
    // Table tests leave the member pipeline empty and finish their own, in which case this does
    // nothing.
    void TearDown() override { finish(pipeline, recorder.get()); }

    // Runs the script to the end of the gather thread and checks that it was followed exactly.
    void run(std::vector<Step> script) {
        master.load(std::move(script));
        // The read end is handed over here, so a fixture can run only one script.
        pipeline = std::make_shared<TerminalIOPipeline>(pipe.readEnd, recorder, master.system());
        pipeline->start();
        // A failed assertion leaves only this function. The message includes the script's problems
        // because a stuck thread is often explained by them.
        ASSERT_TRUE(pipeline->worker().waitForThreadsFor(bound)) << master.problems();
        EXPECT_EQ(master.problems(), "");
        EXPECT_FALSE(recorder->gateTimedOut());
    }

    // A slot that makes the burst older than 2 ms, so that the next slots may nap. It is published at
    // once: the slot itself is already 2 ms old when the read would block.
    static std::vector<Step> agedBurst(uint64_t age = 2'000'000) { return {data(10, age), wouldBlock()}; }
    // A short blocking wait that keeps the burst going.
    static std::vector<Step> shortWait() { return {blockingPoll(Poll::input, 10'000)}; }

    // Blocks the gather thread inside a read until the reader has released everything, so that the
    // next decision finds the reader idle regardless of scheduling.
    std::function<void()> ringEmpties() {
        return [this] { EXPECT_TRUE(eventually([&] { return pipeline->worker().filledSlotCount() == 0; })); };
    }
    // The deadline is taken from the fake clock, the one the worker compares it with.
    std::function<void()> drainFor(uint64_t ns) {
        return [this, ns] { pipeline->requestDrain(master.now() + ns); };
    }

    Pipe pipe; // its read end stands in for the master, so that start() finds a real descriptor
    // Declared before the pipeline and therefore destroyed after it, as its functions must stay
    // callable while threads run.
    ScriptedMaster master;
    std::shared_ptr<PipelineRecorder> recorder = std::make_shared<PipelineRecorder>();
    std::shared_ptr<TerminalIOPipeline> pipeline;
};

struct EndCase {
    const char* name;
    std::vector<Step> script;
    std::vector<size_t> sizes;
};

TEST_F(GatherTest, EveryEndPublishesWhatWasReadAndReportsEndOfFileOnce) {
    // Bytes already in a slot are published whichever way the stream ends, and reads of 10 and 5
    // bytes share one slot of 15. A slot with nothing in it is not published, hence the empty
    // lists.
    const EndCase cases[] = {
        {"end of file with an empty slot", {endOfFile()}, {}},
        {"end of file after bytes", {data(10), data(5), endOfFile()}, {15}},
        {"read failure after bytes", {data(10), readFailure()}, {10}},
        {"interrupted read keeps the bytes",
         {data(10), readInterrupted(), data(5), wouldBlock(), blockingPoll(Poll::hangup)},
         {15}},
        {"hang-up in the blocking wait", {wouldBlock(), blockingPoll(Poll::hangup)}, {}},
        {"poll failure in the blocking wait", {data(3), wouldBlock(), blockingPoll(Poll::failure)}, {3}},
        {"interrupted blocking wait polls again",
         {wouldBlock(), blockingPoll(Poll::interrupted), blockingPoll(Poll::input), data(3), wouldBlock(),
          blockingPoll(Poll::hangup)},
         {3}},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe fresh;
        ScriptedMaster script;
        auto rec = std::make_shared<PipelineRecorder>();
        script.load(c.script);
        auto p = std::make_shared<TerminalIOPipeline>(fresh.readEnd, rec, script.system());
        p->start();
        EXPECT_TRUE(p->worker().waitForThreadsFor(bound));
        EXPECT_EQ(script.problems(), "");
        EXPECT_EQ(rec->sizes(), c.sizes);
        // Checks content and order only; the number of bytes is covered by the sizes above.
        EXPECT_EQ(rec->joined(), pattern(rec->joined().size()));
        EXPECT_EQ(rec->eofs(), 1);
        // No step here advances the clock, so the burst never becomes old enough for a nap.
        EXPECT_EQ(script.naps(), 0);
        finish(p, rec.get());
    }
}

struct NapCase {
    const char* name;
    std::vector<Step> slot; // after the aged burst; a hang-up ends every case
    size_t published;
    int naps;
    uint64_t firstSlotAge = 2'000'000; // how long the aged burst's first slot takes
};

TEST_F(GatherTest, SmallSlotsNapOnlyDuringAnAgedBurstWhileNapsBringBytes) {
    // The burst's age counts from its first slot: 1,990,000 ns plus a wait of 10,000 makes exactly
    // 2 ms and allows a nap, while 9,999 falls one nanosecond short. In the 1 ms case the slot
    // ages by 450 + 20 + 450 + 20 + 100 = 1,040 microseconds, so the third would-block finds it
    // too old and only two naps occur. Quiet of 5,000,000 ns restarts the burst; 4,999,999 does
    // not.
    const NapCase cases[] = {
        {"echo after more than 5 ms of quiet starts a new burst",
         {blockingPoll(Poll::input, 5'000'000), data(1), wouldBlock()},
         1,
         0},
        {"echo after 4.999999 ms stays in the burst and naps",
         {blockingPoll(Poll::input, 4'999'999), data(1), wouldBlock(), wouldBlock()},
         1,
         1},
        {"trickle naps until a nap brings nothing",
         {blockingPoll(Poll::input, 10'000), data(100), wouldBlock(), data(100), wouldBlock(), data(100),
          wouldBlock(), wouldBlock()},
         300,
         3},
        {"napping stops once the slot is 1 ms old",
         {blockingPoll(Poll::input, 10'000), data(100, 450'000), wouldBlock(), data(100, 450'000),
          wouldBlock(), data(100, 100'000), wouldBlock()},
         300,
         2},
        {"a burst exactly 2 ms old naps",
         {blockingPoll(Poll::input, 10'000), data(1), wouldBlock(), wouldBlock()},
         1,
         1,
         1'990'000},
        {"a burst 1.999999 ms old does not nap",
         {blockingPoll(Poll::input, 9'999), data(1), wouldBlock()},
         1,
         0,
         1'990'000},
        {"a napping slot that reaches 1,024 bytes is published",
         {blockingPoll(Poll::input, 10'000), data(1'000), wouldBlock(), data(100), wouldBlock()},
         1'100,
         1},
    };
    for (const NapCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe fresh;
        ScriptedMaster script;
        auto rec = std::make_shared<PipelineRecorder>();
        // The blocking poll that ends every script also proves that the slot was published by
        // then, as a further nap or read would not match it.
        script.load(concat({agedBurst(c.firstSlotAge), c.slot, {blockingPoll(Poll::hangup)}}));
        auto p = std::make_shared<TerminalIOPipeline>(fresh.readEnd, rec, script.system());
        p->start();
        EXPECT_TRUE(p->worker().waitForThreadsFor(bound));
        EXPECT_EQ(script.problems(), "");
        EXPECT_EQ(rec->sizes(), (std::vector<size_t>{10, c.published}));
        EXPECT_EQ(script.naps(), c.naps);
        finish(p, rec.get());
    }
}

TEST_F(GatherTest, TwoLargeNappingSlotsSwitchNapsOffForTenMilliseconds) {
    // The nap lets 1,100 bytes join the first 10, which makes 1,110 and passes the 1,024 limit.
    // Such a nap only delayed a large slot.
    const std::vector<Step> largeNappingSlot = {data(10), wouldBlock(), data(1'100), wouldBlock(),
                                                blockingPoll(Poll::input, 10'000)};
    // Three naps are expected: one in each large slot and one in the last. The 10 ms pass inside a
    // read rather than in a wait, because a quiet spell that long would start a new burst and rule
    // out the final nap for another reason.
    run(concat({agedBurst(),
                shortWait(),
                largeNappingSlot,
                largeNappingSlot,
                {data(10), wouldBlock(), blockingPoll(Poll::input, 10'000)}, // cooling down: no nap
                {data(10, 10'000'000), wouldBlock(), blockingPoll(Poll::input, 10'000)}, // slot too old
                {data(10), wouldBlock(), wouldBlock(), blockingPoll(Poll::hangup)}}));   // naps again
    EXPECT_EQ(recorder->sizes(), (std::vector<size_t>{10, 1'110, 1'110, 10, 10, 10}));
    EXPECT_EQ(master.naps(), 3);
}

TEST_F(GatherTest, LargeSlotWithTheReaderIdleIsPublishedAfterSixteenRereads) {
    // The reader has nothing to do, so holding the slot back would gain nothing. A bridging poll
    // here would have a time-out of 1 and fail against the scripted blocking one.
    run(concat({{data(2'000)}, rereads(), {blockingPoll(Poll::hangup)}}));
    EXPECT_EQ(recorder->sizes(), std::vector<size_t>{2'000});
    EXPECT_EQ(recorder->eofs(), 1);
}

TEST_F(GatherTest, AfterALargeSlotWithoutANapTheNextSmallSlotIsPublishedAtOnce) {
    // The burst is older than 2 ms throughout, so its age cannot explain the missing nap in the
    // third slot; the large slot before it does. The effect lasts for one slot, and the fourth
    // naps again. Emptying the ring first keeps the large slot from being bridged.
    run(concat({agedBurst(),
                shortWait(),
                {data(2'000).then(ringEmpties())},
                rereads(),
                {blockingPoll(Poll::input, 10'000), data(10), wouldBlock()},               // no nap
                {blockingPoll(Poll::input, 10'000), data(10), wouldBlock(), wouldBlock()}, // naps again
                {blockingPoll(Poll::hangup)}}));
    EXPECT_EQ(recorder->sizes(), (std::vector<size_t>{10, 2'000, 10, 10}));
    EXPECT_EQ(master.naps(), 1);
}

struct BridgeCase {
    const char* name;
    std::vector<Step> bridge; // after 2,000 bytes and the re-reads, with the reader held busy
    size_t published;
    bool endsThread; // the case itself ends the gather thread and lets the reader go
};

TEST_F(GatherTest, LargeSlotIsHeldInBridgingPollsWhileTheReaderIsBusy) {
    std::shared_ptr<PipelineRecorder> current;
    std::shared_ptr<TerminalIOPipeline> currentPipeline;
    // These actions refer to the variables, not to their present values, so one table of cases
    // works with the recorder and pipeline made later for each case.
    auto openGate = [&] { current->openGate(); };
    // The request precedes the gate, so that the reader is released only after shutdown is in
    // force. The 2,000 held bytes are still expected to arrive, but no end of file.
    auto shutDown = [&] {
        currentPipeline->requestShutdown();
        current->openGate();
    };
    // The bridging window is 3 ms. Three waits of 1,000,000 ns use it up and the slot goes out
    // without a fourth poll, whereas 2,999,999 ns leaves room for one more. Both end with 2,000 +
    // 3 * 100 = 2,300 bytes. New input earns a full round of re-reads, while an interrupted poll
    // leads to a single read before polling again.
    const BridgeCase cases[] = {
        {"time-out", {bridgingPoll(Poll::timeout, 1'000'000)}, 2'000, false},
        {"more input reads on",
         concat({{bridgingPoll(Poll::input, 500'000), data(500)},
                 rereads(),
                 {bridgingPoll(Poll::timeout, 1'000'000)}}),
         2'500, false},
        {"interrupted poll bridges again",
         {bridgingPoll(Poll::interrupted), wouldBlock(), bridgingPoll(Poll::timeout)},
         2'000,
         false},
        {"failed poll", {bridgingPoll(Poll::failure)}, 2'000, false},
        {"hang-up without input", {bridgingPoll(Poll::hangup)}, 2'000, false},
        {"window used up after 3 ms",
         concat({{bridgingPoll(Poll::input, 1'000'000), data(100)},
                 rereads(),
                 {bridgingPoll(Poll::input, 1'000'000), data(100)},
                 rereads(),
                 {bridgingPoll(Poll::input, 1'000'000), data(100)},
                 rereads()}),
         2'300, false},
        {"window still open at 2.999999 ms",
         concat({{bridgingPoll(Poll::input, 1'000'000), data(100)},
                 rereads(),
                 {bridgingPoll(Poll::input, 1'000'000), data(100)},
                 rereads(),
                 {bridgingPoll(Poll::input, 999'999), data(100)},
                 rereads(),
                 {bridgingPoll(Poll::timeout)}}),
         2'300, false},
        {"reader runs dry", {bridgingPoll(Poll::pipes).then(openGate)}, 2'000, false},
        {"shutdown", {bridgingPoll(Poll::pipes).then(shutDown)}, 2'000, true},
    };
    for (const BridgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe fresh;
        ScriptedMaster script;
        current = std::make_shared<PipelineRecorder>();
        // Has to be set before the start, or the first byte could pass through and leave the
        // reader idle, and no bridging would take place.
        current->hold();
        std::vector<Step> ending;
        // The gate opens when the gather thread is back in its blocking wait, which shows that the
        // slot was published while the reader was still busy.
        if (!c.endsThread) ending.push_back(blockingPoll(Poll::hangup).then(openGate));
        // The first byte is published at once (young burst) and then holds the reader.
        script.load(concat({{data(1), wouldBlock(), blockingPoll(Poll::input, 10'000), data(2'000)},
                            rereads(),
                            c.bridge,
                            ending}));
        currentPipeline = std::make_shared<TerminalIOPipeline>(fresh.readEnd, current, script.system());
        currentPipeline->start();
        EXPECT_TRUE(currentPipeline->worker().waitForThreadsFor(bound));
        EXPECT_EQ(script.problems(), "");
        EXPECT_EQ(current->sizes(), (std::vector<size_t>{1, c.published}));
        EXPECT_EQ(current->joined(), pattern(1 + c.published));
        EXPECT_EQ(current->eofs(), c.endsThread ? 0 : 1);
        EXPECT_FALSE(current->gateTimedOut());
        finish(currentPipeline, current.get());
    }
}

// The output a child leaves in the master when it exits is what the drain exists for: a drain that
// arrives while a slot is being bridged publishes that slot and reads on in the next one.
TEST_F(GatherTest, DrainDuringABridgingPollPublishesAndReadsWhatIsLeft) {
    recorder->hold();
    // No poll follows the last would-block: once draining, an empty master ends the thread. The
    // three slots add up to 1 + 2,000 + 70 = 2,071 bytes.
    run(concat({{data(1), wouldBlock(), blockingPoll(Poll::input, 10'000), data(2'000)},
                rereads(),
                {bridgingPoll(Poll::pipes).then([this] {
                     drainFor(1'000'000'000)();
                     recorder->openGate();
                 }),
                 data(70), wouldBlock()}}));
    EXPECT_EQ(recorder->sizes(), (std::vector<size_t>{1, 2'000, 70}));
    EXPECT_EQ(recorder->joined(), pattern(2'071));
    EXPECT_EQ(recorder->eofs(), 0);
}

TEST_F(GatherTest, DrainDuringTheBlockingWaitReadsUntilDryPublishesAndEnds) {
    // Makes sure that the first slot has reached the recorder before the drain begins.
    auto firstDelivered = [this] { EXPECT_TRUE(recorder->waitForChunks(1)); };
    run({data(10), wouldBlock(), blockingPoll(Poll::pipes).then([&, firstDelivered] {
             firstDelivered();
             drainFor(1'000'000'000)();
         }),
         data(50), data(30), wouldBlock()});
    // The 50 and 30 bytes are gathered into one slot of 80, published when the master would block,
    // without a nap or another wait.
    EXPECT_EQ(recorder->sizes(), (std::vector<size_t>{10, 80}));
    EXPECT_EQ(recorder->eofs(), 0);
    EXPECT_EQ(master.naps(), 0);
}

TEST_F(GatherTest, DrainDeadlinePassingDuringAReadEndsTheThreadAndTheSlotIsDropped) {
    // The deadline lies 1 ms ahead and the read takes 2 ms, so it has passed when the 50 bytes
    // arrive. The first slot must be delivered beforehand, or it could be dropped as well. The
    // script has no further step, so another read would be reported.
    run({data(10), wouldBlock(), blockingPoll(Poll::pipes).then([this] {
             EXPECT_TRUE(recorder->waitForChunks(1));
             drainFor(1'000'000)();
         }),
         data(50, 2'000'000)});
    EXPECT_EQ(recorder->sizes(), std::vector<size_t>{10});
    EXPECT_EQ(recorder->eofs(), 0);
}

TEST_F(GatherTest, FullSlotsStreamInOrderWithTheGatherThreadAtMostFourSlotsAhead) {
    constexpr size_t total = 300 * 1024;
    // Nothing may be read into a slot the reader has not released yet.
    master.onRead = [this](size_t served, size_t count) {
        // Bytes count as completed before the reader can release their slot, so the limit holds at
        // every read if the ring has four slots. A read into an occupied slot would exceed it.
        EXPECT_LE(served + count, recorder->completedBytes() + 4 * slot)
            << "the gather thread overran the reader";
    };
    // Hold the first delivery until the gather thread has filled the whole ring.
    recorder->onReceived = [this](TerminalIOPipeline&, std::span<const uint8_t>) {
        // Kept per thread, so the reader thread of a repeated run starts with a fresh value; an
        // ordinary static would skip the wait the second time.
        static thread_local bool first = true;
        if (first) {
            // Once four slots' worth has been served while the first delivery is still running,
            // the gather thread has no free slot and must wait. The limit checked in onRead is
            // thus really reached.
            EXPECT_TRUE(eventually([&] { return master.served() >= 4 * slot; }));
        }
        first = false;
    };
    // The single data step is split by the size of each read. Four slots fill completely and are
    // published without any would-block, and the end of file publishes the remainder.
    run({data(total), endOfFile()});
    EXPECT_EQ(recorder->sizes(), (std::vector<size_t>{slot, slot, slot, slot, total - 4 * slot}));
    EXPECT_EQ(recorder->joined(), pattern(total));
    EXPECT_EQ(recorder->eofs(), 1);
}

} // namespace
} // namespace pallux
