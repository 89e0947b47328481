// The gather thread: fills ring slots from the pseudo-terminal master and decides when a slot is worth
// handing to the reader. Echo goes out at once; a sustained trickle is gathered into larger slots.

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>

#include "engine/process/TerminalIOPipeline.h"
#include "platform/thread/ThreadInfo.h"

namespace pallux {

namespace {

constexpr int64_t smallSlotLimit = 1'024;
constexpr uint64_t napLength = 20'000;
constexpr uint64_t burstAgeBeforeNaps = 1'999'999;  // naps only once the burst is older than this
constexpr uint64_t slotAgeLimitForNaps = 1'000'000; // and the slot younger than this
constexpr uint64_t quietTimeForNewBurst = 4'999'999;
constexpr uint64_t napCooldown = 10'000'000;
constexpr int emptyRereadsBeforeBridging = 16;
constexpr int bridgingPollMs = 1;
constexpr uint64_t bridgingWindow = 2'999'999;

uint64_t elapsed(uint64_t now, uint64_t since) {
    return now >= since ? now - since : 0;
}

// Reads 16 bytes at a time until a read brings fewer.
void emptyPipe(int fd) {
    uint8_t scratch[16];
    while (::read(fd, scratch, sizeof scratch) == static_cast<ssize_t>(sizeof scratch)) {
    }
}

} // namespace

void TerminalIOPipelineWorker::gatherMain() {
    platform::ThreadInfo::setCurrentName("pallux-gather");
    applyUserInitiatedPriority();

    pollfd pollList[3];
    {
        std::lock_guard lock(mutex_);
        pollList[0] = {fd_, POLLIN, 0};
        pollList[1] = {controlReadFd_, POLLIN, 0};
        pollList[2] = {idleReadFd_, POLLIN, 0};
    }
    const int masterFd = pollList[0].fd;
    const int controlFd = pollList[1].fd;
    const int idleFd = pollList[2].fd;
    auto now = [this] { return system_.uptimeNanoseconds(); };
    auto phaseAfterControlWake = [this, controlFd] {
        emptyPipe(controlFd);
        std::lock_guard lock(mutex_);
        return runPhase_;
    };

    uint64_t lastWaitNanos = std::numeric_limits<uint64_t>::max();
    uint64_t burstStart = 0;
    uint64_t napCooldownUntil = 0;
    int largeNapCount = 0;
    bool previousSlotLargeWithoutNap = false;

    for (;;) {
        // A: wait for a free slot.
        int64_t slot = 0;
        bool draining = false;
        uint64_t deadline = 0;
        {
            std::unique_lock lock(mutex_);
            auto mustEnd = [&] {
                if (std::holds_alternative<Quitting>(runPhase_)) return true;
                if (const auto* d = std::get_if<Draining>(&runPhase_)) return now() >= d->deadline;
                return false;
            };
            while (count_ == slotCount && !mustEnd()) {
                if (const auto* d = std::get_if<Draining>(&runPhase_))
                    waitUntil(lock, d->deadline);
                else
                    condition_.wait(lock);
            }
            if (mustEnd()) break;
            slot = head_;
            if (const auto* d = std::get_if<Draining>(&runPhase_)) {
                draining = true;
                deadline = d->deadline;
            }
        }

        // B: begin the slot.
        const uint64_t slotStart = now();
        if (lastWaitNanos > quietTimeForNewBurst) {
            burstStart = slotStart;
            napCooldownUntil = 0;
            largeNapCount = 0;
        }
        int64_t filled = 0;
        int64_t napMark = 0;
        int emptyRereads = 0;
        std::optional<uint64_t> bridgeStart;
        uint8_t* const bytes = slotBytes(slot);

        bool endAfter = false;
        // Set when the slot is published through C and D rather than left to F.
        bool publishNow = false;
        bool blockingWait = false;
        // Set when a drain arrived during a bridging poll: the next slot starts without the wait.
        bool nextSlotNow = false;

        // C and D: read until the slot is full, the master would block and D says publish, or an end.
        while (!publishNow && !blockingWait) {
            ssize_t got = system_.read(masterFd, bytes + filled, static_cast<size_t>(slotSize - filled));
            if (got > 0) {
                filled += got;
                emptyRereads = 0;
                if (draining && now() >= deadline) {
                    publishNow = endAfter = true;
                } else if (filled == slotSize) {
                    previousSlotLargeWithoutNap = napMark == 0;
                    publishNow = true;
                }
                continue;
            }
            if (got == 0) {
                publishNow = endAfter = true;
                continue;
            }
            const int error = errno;
            if (error == EINTR) continue;
            if (error != EAGAIN || draining) {
                publishNow = endAfter = true;
                continue;
            }

            // D: streaming, and the next read would block.
            if (filled < smallSlotLimit) {
                // D1: a small slot.
                if (filled == 0) {
                    blockingWait = true;
                    continue;
                }
                if (napMark > 0) largeNapCount = 0;
                const uint64_t t = now();
                const bool nap = !previousSlotLargeWithoutNap && t >= napCooldownUntil &&
                                 elapsed(t, slotStart) < slotAgeLimitForNaps &&
                                 elapsed(t, burstStart) > burstAgeBeforeNaps &&
                                 (napMark == 0 || filled > napMark);
                if (nap) {
                    system_.nap(napLength);
                    napMark = filled;
                    continue;
                }
                previousSlotLargeWithoutNap = false;
                publishNow = true;
                continue;
            }
            if (napMark > 0) {
                // D2: a large slot that napped.
                if (filled - napMark < smallSlotLimit) {
                    largeNapCount = 0;
                } else if (++largeNapCount == 2) {
                    largeNapCount = 0;
                    napCooldownUntil = now() + napCooldown;
                }
                previousSlotLargeWithoutNap = false;
                publishNow = true;
                continue;
            }

            // D3: a large slot without a nap. Re-read at once a few times, then bridge while the
            // reader is still busy with earlier slots.
            if (emptyRereads < emptyRereadsBeforeBridging) {
                ++emptyRereads;
                continue;
            }
            const uint64_t t = now();
            // Every way out of here publishes a large slot that had no nap.
            previousSlotLargeWithoutNap = true;
            if (bridgeStart && elapsed(t, *bridgeStart) > bridgingWindow) {
                publishNow = true;
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                if (count_ == 0) {
                    publishNow = true;
                    continue;
                }
                bridging_ = true;
            }
            for (pollfd& entry : pollList)
                entry.revents = 0;
            const int polled = system_.poll(pollList, 3, bridgingPollMs);
            const int pollError = errno;
            {
                std::lock_guard lock(mutex_);
                bridging_ = false;
            }
            if (!bridgeStart) bridgeStart = t;
            if (polled < 0) {
                if (pollError != EINTR) publishNow = true;
                continue;
            }
            if (polled == 0) {
                publishNow = true;
                continue;
            }
            if (pollList[1].revents & POLLIN) {
                RunPhase phase = phaseAfterControlWake();
                if (std::holds_alternative<Streaming>(phase)) continue;
                publishNow = true;
                // A drain must not lose the child's last output still waiting in the master: the
                // next slot reads it under the drain's rules. Quitting ends here.
                if (std::holds_alternative<Quitting>(phase))
                    endAfter = true;
                else
                    nextSlotNow = true;
                continue;
            }
            if (pollList[2].revents & POLLIN) {
                emptyPipe(idleFd);
                publishNow = true;
                continue;
            }
            if (!(pollList[0].revents & POLLIN)) publishNow = true;
            // Otherwise more input is waiting: read on.
        }

        // E: publish.
        if (filled > 0) publish(slot, filled);
        if (endAfter) break;
        if (filled == slotSize) {
            lastWaitNanos = 0;
            continue;
        }
        if (nextSlotNow) continue;

        // F: blocking wait for input, a drain or shutdown request, or hang-up.
        const uint64_t t0 = now();
        bool end = false;
        for (;;) {
            for (pollfd& entry : pollList)
                entry.revents = 0;
            const int polled = system_.poll(pollList, 2, -1);
            if (polled < 0) {
                if (errno == EINTR) continue;
                end = true;
                break;
            }
            if (pollList[1].revents & POLLIN) {
                RunPhase phase = phaseAfterControlWake();
                if (std::holds_alternative<Streaming>(phase)) continue;
                if (std::holds_alternative<Quitting>(phase)) end = true;
                break;
            }
            if ((pollList[0].revents & POLLHUP) && !(pollList[0].revents & POLLIN)) end = true;
            break;
        }
        if (end) break;
        lastWaitNanos = elapsed(now(), t0);
    }

    // G: end.
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        condition_.notify_all();
        threadsCondition_.notify_all();
    }
    threadEnded();
}

} // namespace pallux
