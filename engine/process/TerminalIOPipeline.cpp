/*
 * Moves terminal output from a descriptor to a delegate through a ring of slots: the gather thread
 * fills a slot and publishes it, and the reader thread delivers it through the sink and then
 * releases it. One mutex guards the ring, the run phase, the thread count and the descriptors, and
 * it is not held while the delegate runs. A drain or shutdown request changes the phase, then
 * wakes the threads through a condition variable and a byte in the control pipe. The last thread
 * to end closes the descriptors.
 */
#include "engine/process/TerminalIOPipeline.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "platform/log/Fatal.h"
#include "platform/log/Profiling.h"
#include "platform/thread/ThreadInfo.h"
#include "platform/time/Clock.h"

namespace pallux {

namespace {

// The thread-dictionary key under which each worker thread stores its worker's marker.
constexpr std::string_view workerKey = "org.pallux.io-worker";

// Markers are never reused, so a thread can only ever match the worker it runs for.
int64_t nextWorkerMarker() {
    // Atomic because workers may be made on several threads at once. The first marker is 1.
    static std::atomic<int64_t> counter{0};
    return ++counter;
}

// Timed waits are cut into steps of this length so that the deadline is checked on the worker's own
// clock, which tests replace.
constexpr uint64_t maxTimedWaitStep = 50'000'000;

void closeAll(std::span<const int> fds) {
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
}

// Reads the current flags and writes them back with the new one added, since the set command
// replaces them all. False if either call fails.
bool addFlag(int fd, int getCommand, int setCommand, int flag) {
    int flags = ::fcntl(fd, getCommand);
    if (flags < 0) return false;
    return ::fcntl(fd, setCommand, flags | flag) == 0;
}

} // namespace

// Mapped like the serial queues' user-initiated class: the normal priority. Lowering the nice value
// needs privileges, so a thread started from a niced one keeps what it inherited.
void TerminalIOPipelineWorker::applyUserInitiatedPriority() {
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 0);
}

TerminalIOPipelineSystem TerminalIOPipelineSystem::live() {
    TerminalIOPipelineSystem system;
    system.uptimeNanoseconds = [] { return platform::uptimeNanoseconds(); };
    system.read = [](int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); };
    system.poll = [](pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); };
    // tv_nsec must stay below one second, hence the split: 1'500'000'000 gives 1 s and 500'000'000
    // ns. A signal can end the nap early, and the rest is not slept.
    system.nap = [](uint64_t nanoseconds) {
        timespec span{static_cast<time_t>(nanoseconds / 1'000'000'000),
                      static_cast<long>(nanoseconds % 1'000'000'000)};
        ::nanosleep(&span, nullptr);
    };
    return system;
}

// Sink

TerminalIOPipelineSink::TerminalIOPipelineSink(std::weak_ptr<TerminalIOPipelineDelegate> delegate)
    : state_(TerminalIOPipelineSinkState{std::move(delegate), nullptr}) {}

void TerminalIOPipelineSink::received(std::span<const uint8_t> bytes) {
    std::shared_ptr<TerminalIOPipelineDelegate> delegate;
    std::shared_ptr<TerminalIOPipeline> pipeline;
    state_.withLock([&](TerminalIOPipelineSinkState& s) {
        delegate = s.delegate.lock();
        // The raw pointer may be followed here because the pipeline's destructor clears it under
        // this same lock. Once the last strong reference is gone, lock() yields null and the
        // delivery is dropped, even if the destructor is still waiting for the threads.
        if (s.pipeline) pipeline = s.pipeline->weak_from_this().lock();
    });
    if (!delegate || !pipeline) return;
    // Called after the sink's lock is released, so the delegate may detach the sink from inside
    // the call.
    delegate->pipelineReceived(*pipeline, bytes);
}

void TerminalIOPipelineSink::reachedEOF() {
    std::shared_ptr<TerminalIOPipelineDelegate> delegate;
    std::shared_ptr<TerminalIOPipeline> pipeline;
    state_.withLock([&](TerminalIOPipelineSinkState& s) {
        delegate = s.delegate.lock();
        if (s.pipeline) pipeline = s.pipeline->weak_from_this().lock();
    });
    if (!delegate || !pipeline) return;
    delegate->pipelineReachedEOF(*pipeline);
}

void TerminalIOPipelineSink::attach(TerminalIOPipeline* pipeline) {
    state_.withLock([&](TerminalIOPipelineSinkState& s) { s.pipeline = pipeline; });
}

void TerminalIOPipelineSink::detach() {
    // The delegate reference is moved out so that a last reference is dropped outside the lock.
    std::weak_ptr<TerminalIOPipelineDelegate> old;
    state_.withLock([&](TerminalIOPipelineSinkState& s) {
        old = std::move(s.delegate);
        s.delegate.reset();
        s.pipeline = nullptr;
    });
}

// Pipeline

TerminalIOPipeline::TerminalIOPipeline(int fd, std::weak_ptr<TerminalIOPipelineDelegate> delegate,
                                       TerminalIOPipelineSystem system)
    : sink_(std::make_shared<TerminalIOPipelineSink>(std::move(delegate))),
      worker_(std::make_shared<TerminalIOPipelineWorker>(fd, sink_, std::move(system))) {
    // Only the address is stored: weak_from_this() yields nothing until std::make_shared has
    // finished building the pipeline.
    sink_->attach(this);
}

TerminalIOPipeline::~TerminalIOPipeline() {
    // A delivery holds a strong reference, so the last one can be dropped on the reader thread.
    // requestShutdown() then returns false and the wait is skipped, because the thread would be
    // waiting for itself. The threads share ownership of the worker, which therefore outlives the
    // pipeline until they end.
    if (worker_->requestShutdown()) worker_->waitForThreads();
    sink_->detach();
}

// Worker

TerminalIOPipelineWorker::TerminalIOPipelineWorker(int fd, std::shared_ptr<TerminalIOPipelineSink> sink,
                                                   TerminalIOPipelineSystem system)
    : sink_(std::move(sink)), system_(std::move(system)),
      storage_(std::make_unique<uint8_t[]>(static_cast<size_t>(slotCount * slotSize))),
      workerMarker_(nextWorkerMarker()), fd_(fd) {
    // A failure is not raised here; start() finds wakePipesReady_ false and takes its path without
    // threads. If only one pair was made, closeDescriptorsIfNeeded() still closes it.
    bool control = makePipe(controlReadFd_, controlWriteFd_);
    bool idle = makePipe(idleReadFd_, idleWriteFd_);
    wakePipesReady_ = control && idle;
}

TerminalIOPipelineWorker::~TerminalIOPipelineWorker() {
    {
        std::lock_guard lock(mutex_);
        PLATFORM_PRECONDITION(remainingThreads_ == 0, "IO pipeline worker destroyed while its threads run");
    }
    closeDescriptorsIfNeeded();
}

bool TerminalIOPipelineWorker::makePipe(int& readFd, int& writeFd) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    readFd = fds[0];
    writeFd = fds[1];
    // Non-blocking matters at both ends: the gather thread reads a pipe until it runs dry, and the
    // control byte is written while mutex_ is held.
    for (int fd : fds) {
        (void)addFlag(fd, F_GETFD, F_SETFD, FD_CLOEXEC);
        (void)addFlag(fd, F_GETFL, F_SETFL, O_NONBLOCK);
    }
    return true;
}

void TerminalIOPipelineWorker::start() {
    int fd = -1;
    bool pipesReady = false;
    {
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = true;
        // Set before any thread exists, so that a thread ending at once has an entry to take off
        // and a waiter does not see 0 too early.
        remainingThreads_ = 2;
        fd = fd_;
        pipesReady = wakePipesReady_;
    }

    bool gatherStarted = false;
    // The gather loop relies on EAGAIN to notice a pause in the output. After a drain or shutdown
    // request that came before start(), fd_ is already -1 and no thread is started.
    if (pipesReady && fd >= 0 && addFlag(fd, F_GETFL, F_SETFL, O_NONBLOCK)) {
        std::shared_ptr<TerminalIOPipelineWorker> self = shared_from_this();
        try {
            // Each thread owns a reference to the worker. Its end is tracked by remainingThreads_
            // instead of a join.
            std::thread([self] { self->runThreadBody(true); }).detach();
            gatherStarted = true;
            std::thread([self] { self->runThreadBody(false); }).detach();
            return;
        } catch (const std::system_error&) {
            // Falls through: without its threads the pipe reports an empty output stream.
        }
    }

    if (gatherStarted) {
        // The reader could not start: let the running gather thread stop and close the descriptors.
        bool streaming = false;
        {
            std::lock_guard lock(mutex_);
            // Noted before the phase is overwritten: end of file is owed only if no drain or
            // shutdown had been requested.
            streaming = std::holds_alternative<Streaming>(runPhase_);
            runPhase_ = Quitting{};
            if (controlWriteFd_ >= 0) {
                uint8_t one = 1;
                (void)!::write(controlWriteFd_, &one, 1);
            }
            condition_.notify_all();
        }
        // Stands in for the reader that never ran by taking its entry off the count; the gather
        // thread takes off its own.
        threadEnded();
        if (streaming) sink_->reachedEOF();
        return;
    }

    bool streaming = false;
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        remainingThreads_ = 0;
        streaming = std::holds_alternative<Streaming>(runPhase_);
        condition_.notify_all();
    }
    closeDescriptorsIfNeeded();
    threadsCondition_.notify_all();
    // A worker already asked to drain or shut down stays silent, like one whose threads ran.
    if (streaming) sink_->reachedEOF();
}

void TerminalIOPipelineWorker::runThreadBody(bool gather) {
    // The marker stays set during delegate calls, which is how a shutdown or drain requested from
    // inside one knows not to wait.
    platform::ThreadInfo::setValue(workerKey, workerMarker_);
    if (gather) {
        platform::ThreadInfo::setCurrentName("pallux-gather");
        gatherMain();
    } else {
        platform::ThreadInfo::setCurrentName("pallux-parse");
        platform::ProfilingOwners::markCurrentThread(platform::ProfilingOwner::parse);
        parseMain();
    }
    platform::ThreadInfo::removeValue(workerKey);
}

// Can return before the deadline, so callers loop and check again. With 120 ms left, one call
// waits at most 50 ms.
void TerminalIOPipelineWorker::waitUntil(std::unique_lock<std::mutex>& lock, uint64_t deadline) {
    uint64_t now = system_.uptimeNanoseconds();
    if (now >= deadline) return;
    uint64_t step = std::min(deadline - now, maxTimedWaitStep);
    condition_.wait_for(lock, std::chrono::nanoseconds(step));
}

void TerminalIOPipelineWorker::wakeLocked() {
    if (std::holds_alternative<Streaming>(runPhase_))
        condition_.notify_one();
    else
        condition_.notify_all();
}

void TerminalIOPipelineWorker::parseMain() {
    platform::ThreadInfo::setCurrentName("pallux-reader");
    applyUserInitiatedPriority();

    for (;;) {
        std::unique_lock lock(mutex_);
        bool end = false;
        bool reportEOF = false;
        // Filled slots are handled before done_ is looked at, so published output is delivered
        // before end of file is reported. When quitting, too, the ring is emptied first, and the
        // reader then waits for the gather thread to set done_.
        while (count_ == 0) {
            if (done_) {
                reportEOF = std::holds_alternative<Streaming>(runPhase_);
                end = true;
                break;
            }
            if (const auto* draining = std::get_if<Draining>(&runPhase_)) {
                if (system_.uptimeNanoseconds() >= draining->deadline) {
                    end = true;
                    break;
                }
                waitUntil(lock, draining->deadline);
            } else {
                condition_.wait(lock);
            }
        }
        if (end) {
            // Unlocked first because the delegate may call back into the worker, for example
            // requestShutdown(), which takes this mutex.
            lock.unlock();
            if (reportEOF) sink_->reachedEOF();
            break;
        }
        // Only a passed drain deadline abandons filled slots.
        if (const auto* draining = std::get_if<Draining>(&runPhase_)) {
            if (system_.uptimeNanoseconds() >= draining->deadline) break;
        }
        // The slot stays counted until release(), so the gather thread cannot refill it while the
        // delegate reads its bytes without the lock.
        int64_t slot = tail_;
        int64_t n = lens_[static_cast<size_t>(slot)];
        lock.unlock();
        PLATFORM_PRECONDITION(n >= 1 && n <= slotSize, "IO pipeline slot length out of range");

        std::optional<platform::ProfilingInterval> interval;
        if (platform::Profiling::enabled())
            interval = platform::ProfilingInterval::begin(platform::ProfilingEvent::ioBatch,
                                                          platform::ProfilingOwner::parse, "bytes=%d", n);
        sink_->received(std::span<const uint8_t>(slotBytes(slot), static_cast<size_t>(n)));
        if (interval) interval->end();
        release(slot);
    }
    threadEnded();
}

void TerminalIOPipelineWorker::release(int64_t slot) {
    bool tellIdle = false;
    int idleFd = -1;
    {
        std::lock_guard lock(mutex_);
        lens_[static_cast<size_t>(slot)] = 0;
        tail_ = (tail_ + 1) % slotCount;
        --count_;
        PLATFORM_PRECONDITION(count_ >= 0, "IO pipeline released a slot that was not filled");
        // While bridging, the gather thread sits in poll(), where condition_ cannot reach it, so a
        // ring that has just become empty is announced through the idle pipe.
        tellIdle = count_ == 0 && bridging_ && idleWriteFd_ >= 0;
        idleFd = idleWriteFd_;
        wakeLocked();
    }
    // The descriptors stay open while this thread runs, so writing outside the lock is safe.
    if (tellIdle) {
        uint8_t one = 1;
        (void)!::write(idleFd, &one, 1);
    }
}

void TerminalIOPipelineWorker::publish(int64_t slot, int64_t filled) {
    std::lock_guard lock(mutex_);
    // Holds because the gather thread waits for a free slot before filling it and is the only
    // publisher; meanwhile the reader can only lower count_.
    PLATFORM_PRECONDITION(count_ < slotCount, "IO pipeline published into a full ring");
    lens_[static_cast<size_t>(slot)] = filled;
    // Slots are used in a circle: after slot 3 comes slot 0.
    head_ = (head_ + 1) % slotCount;
    ++count_;
    wakeLocked();
}

void TerminalIOPipelineWorker::threadEnded() {
    std::unique_lock lock(mutex_);
    PLATFORM_PRECONDITION(remainingThreads_ > 0, "IO pipeline thread count went negative");
    if (remainingThreads_ == 1) {
        // The last thread closes the descriptors before it counts itself out, so that whoever waits
        // for the threads finds them closed.
        lock.unlock();
        // The count stays at 1 while unlocked, since only the caller's entry is left. Closing any
        // earlier would take the descriptors from a thread still polling or writing to them.
        closeDescriptorsIfNeeded();
        lock.lock();
    }
    --remainingThreads_;
    condition_.notify_all();
    threadsCondition_.notify_all();
}

bool TerminalIOPipelineWorker::requestShutdown() {
    bool wasStarted = false;
    {
        std::lock_guard lock(mutex_);
        runPhase_ = Quitting{};
        // Wakes a gather thread blocked in poll(). The write is made under the lock so that the
        // descriptor cannot be closed, and its number reused, between the check and the write.
        if (controlWriteFd_ >= 0) {
            uint8_t one = 1;
            (void)!::write(controlWriteFd_, &one, 1);
        }
        condition_.notify_all();
        wasStarted = started_;
    }
    // Without threads nobody else would get to closing them before the destructor.
    if (!wasStarted) closeDescriptorsIfNeeded();
    return !isCurrentWorker();
}

bool TerminalIOPipelineWorker::requestDrain(uint64_t deadline) {
    bool wasStarted = false;
    {
        std::lock_guard lock(mutex_);
        // A second drain keeps the first deadline, and a drain after a shutdown request leaves the
        // phase at Quitting.
        if (std::holds_alternative<Streaming>(runPhase_)) runPhase_ = Draining{deadline};
        if (controlWriteFd_ >= 0) {
            uint8_t one = 1;
            (void)!::write(controlWriteFd_, &one, 1);
        }
        condition_.notify_all();
        wasStarted = started_;
        if (!wasStarted) done_ = true;
    }
    if (!wasStarted) closeDescriptorsIfNeeded();
    return !isCurrentWorker();
}

// Returns at once if the worker was never started. On one of the worker's own threads it would
// never return, as that thread's entry is still counted.
void TerminalIOPipelineWorker::waitForThreads() {
    std::unique_lock lock(mutex_);
    threadsCondition_.wait(lock, [&] { return remainingThreads_ == 0; });
}

bool TerminalIOPipelineWorker::waitForThreadsUntil(uint64_t deadline) {
    std::unique_lock lock(mutex_);
    // The count is checked before the clock, so threads that have ended give true even after the
    // deadline.
    while (remainingThreads_ > 0) {
        uint64_t now = system_.uptimeNanoseconds();
        if (now >= deadline) return false;
        uint64_t step = std::min(deadline - now, maxTimedWaitStep);
        threadsCondition_.wait_for(lock, std::chrono::nanoseconds(step));
    }
    return true;
}

bool TerminalIOPipelineWorker::waitForThreadsFor(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    return threadsCondition_.wait_for(lock, timeout, [&] { return remainingThreads_ == 0; });
}

void TerminalIOPipelineWorker::closeDescriptorsIfNeeded() {
    std::array<int, 5> toClose{-1, -1, -1, -1, -1};
    {
        std::lock_guard lock(mutex_);
        if (descriptorsClosed_) return;
        descriptorsClosed_ = true;
        // The numbers are moved out under the lock, so a second caller finds nothing to close; the
        // close calls themselves run after it is released.
        toClose = {fd_, controlReadFd_, controlWriteFd_, idleReadFd_, idleWriteFd_};
        fd_ = controlReadFd_ = controlWriteFd_ = idleReadFd_ = idleWriteFd_ = -1;
    }
    closeAll(toClose);
}

bool TerminalIOPipelineWorker::isCurrentWorker() const {
    auto marker = platform::ThreadInfo::value(workerKey);
    return marker && *marker == workerMarker_;
}

TerminalIOPipelineWorker::RunPhase TerminalIOPipelineWorker::runPhase() {
    std::lock_guard lock(mutex_);
    return runPhase_;
}

int64_t TerminalIOPipelineWorker::remainingThreads() {
    std::lock_guard lock(mutex_);
    return remainingThreads_;
}

// A slot being delivered still counts, since it is released only after the delegate returns.
int64_t TerminalIOPipelineWorker::filledSlotCount() {
    std::lock_guard lock(mutex_);
    return count_;
}

bool TerminalIOPipelineWorker::isDone() {
    std::lock_guard lock(mutex_);
    return done_;
}

bool TerminalIOPipelineWorker::isStarted() {
    std::lock_guard lock(mutex_);
    return started_;
}

bool TerminalIOPipelineWorker::wakePipesReady() {
    std::lock_guard lock(mutex_);
    return wakePipesReady_;
}

// Turns true when the numbers are taken out, just before the close calls run.
bool TerminalIOPipelineWorker::descriptorsClosed() {
    std::lock_guard lock(mutex_);
    return descriptorsClosed_;
}

// Deadlines

uint64_t uptimeDeadline(double after, uint64_t now) {
    // Negated so that NaN, which fails every such comparison, also gives now.
    if (!(after > 0)) return now;
    constexpr uint64_t maxValue = std::numeric_limits<uint64_t>::max();
    // With after = 1.5 and now = 1'000'000'000 this is 1'500'000'000, and the deadline
    // 2'500'000'000.
    double product = after * 1'000'000'000.0;
    double headroom = static_cast<double>(maxValue - now);
    // Converting a double that does not fit into uint64_t is undefined, so huge and infinite
    // products must leave before the cast.
    if (!(product < headroom)) return maxValue;
    // The double form of the headroom may round up past it; saturate instead of wrapping.
    uint64_t span = static_cast<uint64_t>(product);
    return span > maxValue - now ? maxValue : now + span;
}

uint64_t uptimeDeadline(double after) {
    // Uses the platform clock, whereas a worker compares deadlines with the clock in its own
    // system_.
    return uptimeDeadline(after, platform::uptimeNanoseconds());
}

} // namespace pallux
