// The child's exit, the drain, the termination report, terminate() and destruction.

#include <signal.h>

#include <chrono>
#include <thread>

#include "engine/process/LocalProcess.h"
#include "engine/screen/IOTimerQueue.h"

namespace pallux {

namespace {

std::optional<int32_t> exitCodeOf(std::optional<int32_t> status) {
    if (!status || (*status & 0x7F) != 0) return std::nullopt;
    return (*status >> 8) & 0xFF;
}

// A delay of seconds as a deadline; zero, negative and NaN mean now, and huge values stay far
// away instead of overflowing the clock.
platform::DispatchQueue::TimePoint deadlineAfter(double seconds) {
    const auto now = platform::DispatchQueue::Clock::now();
    if (!(seconds > 0)) return now;
    constexpr double limit = 100.0 * 365 * 24 * 3600;
    const auto span = std::chrono::duration<double>(seconds < limit ? seconds : limit);
    return now + std::chrono::duration_cast<platform::DispatchQueue::Clock::duration>(span);
}

} // namespace

void LocalProcess::childDidExit(uint64_t generation, std::optional<int32_t> status) {
    std::shared_ptr<TerminalIOPipeline> pipeline;
    double drain = 0;
    const bool current = session_.withLock([&](auto& s) {
        if (s.generation != generation) return false;
        if (s.phase != LocalProcessPhase::running && s.phase != LocalProcessPhase::terminating) return false;
        s.phase = LocalProcessPhase::exited;
        s.childfd = -1;
        pipeline = s.pipeline;
        drain = s.drainTimeout;
        return true;
    });
    if (!current) return;

    if (pipeline) {
        const uint64_t deadline = uptimeDeadline(drain);
        if (pipeline->requestDrain(deadline)) pipeline->worker().waitForThreadsUntil(deadline);
        pipeline->detachSink();
    }

    std::shared_ptr<LocalProcessWriteChannel> channel;
    const bool windDown = session_.withLock([&](auto& s) {
        if (s.generation != generation || s.phase != LocalProcessPhase::exited) return false;
        s.pipeline.reset();
        s.reaper.reset();
        channel = std::move(s.writeChannel);
        s.phase = LocalProcessPhase::windingDown;
        return true;
    });
    if (!windDown) return;
    if (channel) channel->close(true);

    dispatchQueue_->async([lifecycle = weak_from_this(), generation, exitCode = exitCodeOf(status)] {
        if (const auto self = lifecycle.lock()) self->finishTermination(generation, exitCode);
    });
    // The last reference to the pipeline goes here: it shuts its worker down on this thread.
}

void LocalProcess::finishTermination(uint64_t generation, std::optional<int32_t> exitCode) {
    const bool report = session_.withLock([&](auto& s) {
        if (s.generation != generation || s.phase != LocalProcessPhase::windingDown) return false;
        s.phase = LocalProcessPhase::idle;
        return true;
    });
    if (!report) return;
    if (auto d = delegate()) d->processTerminated(*this, exitCode);
}

void LocalProcess::terminate() {
    std::shared_ptr<LocalProcessChildReaper> reaper;
    session_.withLock([&](auto& s) {
        switch (s.phase) {
        case LocalProcessPhase::running:
            s.phase = LocalProcessPhase::terminating;
            reaper = s.reaper;
            break;
        case LocalProcessPhase::terminating:
            reaper = s.reaper;
            break;
        case LocalProcessPhase::starting:
            s.terminateRequestedDuringStart = true;
            break;
        case LocalProcessPhase::idle:
        case LocalProcessPhase::exited:
        case LocalProcessPhase::windingDown:
            break;
        }
    });
    if (reaper) reaper->signalIfAllowed(SIGTERM);
}

void LocalProcess::terminateEscalating() {
    terminate();
    std::shared_ptr<LocalProcessChildReaper> reaper;
    double escalationDelay = 0;
    session_.withLock([&](auto& s) {
        if (s.phase == LocalProcessPhase::terminating) reaper = s.reaper;
        escalationDelay = s.killEscalationDelay;
    });
    if (!reaper) return;
    reaper->signalIfAllowed(SIGHUP);
    // A child reaped before the delay has signalAllowed false, so the SIGKILL is skipped.
    IOTimerQueue::shared().asyncAfter(deadlineAfter(escalationDelay),
                                      [reaper] { reaper->signalIfAllowed(SIGKILL); });
}

LocalProcess::~LocalProcess() {
    std::shared_ptr<LocalProcessChildReaper> reaper;
    std::shared_ptr<TerminalIOPipeline> pipeline;
    std::shared_ptr<LocalProcessWriteChannel> channel;
    std::shared_ptr<LocalProcessExitSource> monitor;
    double escalationDelay = 0;
    session_.withLock([&](auto& s) {
        reaper = std::move(s.reaper);
        pipeline = std::move(s.pipeline);
        channel = std::move(s.writeChannel);
        monitor = std::move(s.childMonitor);
        escalationDelay = s.killEscalationDelay;
        s = LocalProcessSessionState{};
    });

    // Nothing here waits: the pipeline's threads may be stuck behind a slow delivery, and this may
    // even run on its reader thread.
    if (pipeline) {
        std::thread([pipeline = std::move(pipeline)] {
            if (pipeline->requestShutdown()) pipeline->worker().waitForThreads();
            pipeline->detachSink();
        }).detach();
    }
    if (monitor) monitor->cancel();
    if (reaper) {
        reaper->signalIfAllowed(SIGTERM);
        // A child reaped before the delay has signalAllowed false, so the SIGKILL is skipped.
        IOTimerQueue::shared().asyncAfter(deadlineAfter(escalationDelay),
                                          [reaper] { reaper->signalIfAllowed(SIGKILL); });
        startChildWaiter([reaper, channel = std::move(channel)] {
            (void)reaper->wait();
            if (channel) channel->close(true);
        });
    } else if (channel) {
        channel->close(true);
    }
}

} // namespace pallux
