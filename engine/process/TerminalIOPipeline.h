#pragma once

#include <poll.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <variant>

#include "engine/screen/Locked.h"

namespace pallux {

class TerminalIOPipeline;

// Receives a child's output from the pipeline's reader thread. Held weakly.
class TerminalIOPipelineDelegate {
public:
    virtual ~TerminalIOPipelineDelegate() = default;
    // `received` points into the pipeline's ring and is valid during the call only.
    virtual void pipelineReceived(TerminalIOPipeline& pipeline, std::span<const uint8_t> received) = 0;
    // The child side of the pseudo-terminal reached end of file (never after a drain or shutdown).
    virtual void pipelineReachedEOF(TerminalIOPipeline& pipeline) = 0;
};

// The system calls the worker threads make, replaceable so that the gather thread's batching can be
// driven by a script in tests. `read` and `poll` follow the POSIX calls (-1 and errno on failure).
struct TerminalIOPipelineSystem {
    std::function<uint64_t()> uptimeNanoseconds;
    std::function<ssize_t(int fd, void* buffer, size_t count)> read;
    std::function<int(pollfd* fds, nfds_t count, int timeoutMs)> poll;
    std::function<void(uint64_t nanoseconds)> nap;

    // The real clock and calls.
    static TerminalIOPipelineSystem live();
};

struct TerminalIOPipelineSinkState {
    std::weak_ptr<TerminalIOPipelineDelegate> delegate;
    // Turned into a strong reference through the pipeline's weak_from_this() for each delivery; the
    // pipeline clears it under the sink's lock before it is gone.
    TerminalIOPipeline* pipeline = nullptr;
};

// What the worker talks to. Forwards only while both the delegate and the pipeline are alive, so a
// detached sink turns every later delivery into a no-op.
class TerminalIOPipelineSink {
public:
    explicit TerminalIOPipelineSink(std::weak_ptr<TerminalIOPipelineDelegate> delegate);
    TerminalIOPipelineSink(const TerminalIOPipelineSink&) = delete;
    TerminalIOPipelineSink& operator=(const TerminalIOPipelineSink&) = delete;

    void received(std::span<const uint8_t> bytes);
    void reachedEOF();

    void attach(TerminalIOPipeline* pipeline);
    // Clears both the delegate and the pipeline.
    void detach();

    Locked<TerminalIOPipelineSinkState>& state() { return state_; }

private:
    Locked<TerminalIOPipelineSinkState> state_;
};

// The two threads and the ring of slots between them. Made with std::make_shared (its threads keep
// it alive until they end).
class TerminalIOPipelineWorker : public std::enable_shared_from_this<TerminalIOPipelineWorker> {
public:
    static constexpr int64_t slotCount = 4;
    static constexpr int64_t slotSize = 65'536;

    // Deliver what is there until the deadline (uptime nanoseconds), then stop.
    struct Draining {
        uint64_t deadline = 0;
        bool operator==(const Draining&) const = default;
    };
    // Normal operation.
    struct Streaming {
        bool operator==(const Streaming&) const = default;
    };
    // Stop as soon as possible.
    struct Quitting {
        bool operator==(const Quitting&) const = default;
    };
    using RunPhase = std::variant<Draining, Streaming, Quitting>;

    // Takes ownership of `fd`, the pseudo-terminal master. Creates the ring and the wake pipes but
    // starts nothing.
    TerminalIOPipelineWorker(int fd, std::shared_ptr<TerminalIOPipelineSink> sink,
                             TerminalIOPipelineSystem system = TerminalIOPipelineSystem::live());
    ~TerminalIOPipelineWorker();
    TerminalIOPipelineWorker(const TerminalIOPipelineWorker&) = delete;
    TerminalIOPipelineWorker& operator=(const TerminalIOPipelineWorker&) = delete;

    // Starts the gather and reader threads, once. When they cannot start (no wake pipes, a negative
    // descriptor, O_NONBLOCK refused) it closes the descriptors and reports end of file at once.
    void start();

    // Both return true when the caller may wait for the threads to end, i.e. it is not one of them.
    bool requestDrain(uint64_t deadline);
    bool requestShutdown();

    // Waits until both threads have ended: without limit, until an uptime deadline (on the
    // worker's clock), or for a span of real time. The bounded forms answer whether they ended.
    void waitForThreads();
    bool waitForThreadsUntil(uint64_t deadline);
    bool waitForThreadsFor(std::chrono::nanoseconds timeout);

    void closeDescriptorsIfNeeded();

    // Whether the calling thread is this worker's gather or reader thread.
    bool isCurrentWorker() const;

    RunPhase runPhase();
    int64_t remainingThreads();
    // Slots published and not yet released by the reader (0...4).
    int64_t filledSlotCount();
    bool isDone();
    bool isStarted();
    bool wakePipesReady();
    bool descriptorsClosed();

    // pipe() with both ends close-on-exec and non-blocking. On failure both stay -1.
    static bool makePipe(int& readFd, int& writeFd);

private:
    void parseMain();
    void gatherMain();
    void release(int64_t slot);
    // Publishes `filled` bytes of slot `slot` (under the lock) and wakes the reader.
    void publish(int64_t slot, int64_t filled);
    void threadEnded();
    void runThreadBody(bool gather);
    // Waits on the condition at most until `deadline` on the worker's clock, in bounded steps.
    void waitUntil(std::unique_lock<std::mutex>& lock, uint64_t deadline);
    uint8_t* slotBytes(int64_t slot) { return storage_.get() + slot * slotSize; }
    void wakeLocked();
    static void applyUserInitiatedPriority();

    const std::shared_ptr<TerminalIOPipelineSink> sink_;
    const TerminalIOPipelineSystem system_;
    const std::unique_ptr<uint8_t[]> storage_;
    const int64_t workerMarker_;

    std::mutex mutex_;
    // The two threads wake each other here; a signal finds the one peer, since the reader waits only
    // on an empty ring and the gather thread only on a full one.
    std::condition_variable condition_;
    // Callers waiting for the threads to end wait here, so that they never take a peer's signal.
    std::condition_variable threadsCondition_;
    int fd_;
    int controlReadFd_ = -1;
    int controlWriteFd_ = -1;
    int idleReadFd_ = -1;
    int idleWriteFd_ = -1;
    std::array<int64_t, slotCount> lens_{};
    int64_t head_ = 0;
    int64_t tail_ = 0;
    int64_t count_ = 0;
    bool bridging_ = false;
    bool done_ = false;
    RunPhase runPhase_ = Streaming{};
    int64_t remainingThreads_ = 0;
    bool descriptorsClosed_ = false;
    bool started_ = false;
    bool wakePipesReady_ = false;
};

// Reads a child's output from the pseudo-terminal master and hands it, in order, to its delegate.
// Make it with std::make_shared: deliveries name the pipeline through a strong reference to it.
// Dropping the last reference shuts the worker down and waits for its threads, unless that happens
// on one of them.
class TerminalIOPipeline : public std::enable_shared_from_this<TerminalIOPipeline> {
public:
    // Takes ownership of `fd`. Does not start reading.
    TerminalIOPipeline(int fd, std::weak_ptr<TerminalIOPipelineDelegate> delegate,
                       TerminalIOPipelineSystem system = TerminalIOPipelineSystem::live());
    ~TerminalIOPipeline();
    TerminalIOPipeline(const TerminalIOPipeline&) = delete;
    TerminalIOPipeline& operator=(const TerminalIOPipeline&) = delete;

    TerminalIOPipelineSink& sink() const { return *sink_; }
    TerminalIOPipelineWorker& worker() const { return *worker_; }

    void start() { worker_->start(); }
    bool requestDrain(uint64_t deadline) { return worker_->requestDrain(deadline); }
    bool requestShutdown() { return worker_->requestShutdown(); }
    // No delivery reaches the delegate after this.
    void detachSink() { sink_->detach(); }

private:
    const std::shared_ptr<TerminalIOPipelineSink> sink_;
    const std::shared_ptr<TerminalIOPipelineWorker> worker_;
};

// A deadline `after` seconds from now in uptime nanoseconds: now for 0, negative or NaN, and
// 2^64 - 1 when it would not fit.
uint64_t uptimeDeadline(double after);
uint64_t uptimeDeadline(double after, uint64_t now);

} // namespace pallux
