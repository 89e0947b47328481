/*
 * Merges event bits from any thread into one pending set and keeps at most one sink call queued
 * until that set is taken. The state changes that can make a delivery due share a pattern: under
 * the lock they set the scheduled flag and copy the sink pointer, and after unlocking they queue
 * the call. The sink is expected to call takePending, which clears the flag; until then no further
 * delivery is queued.
 */
#include "engine/frame/FrameDriverSignal.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/log/Fatal.h"

namespace pallux {

namespace {
// While the tick source runs and draws, its next tick picks up redraws and view updates; only other
// bits need a delivery of their own.
constexpr FrameDriverEvents eventsTheRunningLinkPicksUp =
    FrameDriverEvents::redraw | FrameDriverEvents::viewUpdate;
} // namespace

FrameDriverSignal::FrameDriverSignal() : FrameDriverSignal(platform::MainQueue::shared()) {}

FrameDriverSignal::FrameDriverSignal(platform::DispatchQueue& deliveryQueue)
    : deliveryQueue_(deliveryQueue) {}

void FrameDriverSignal::configure(Sink sink) {
    std::shared_ptr<const Sink> scheduled;
    state_.withLock([&](State& state) {
        PLATFORM_PRECONDITION(!state.sinkConfigured, "FrameDriverSignal.configure(sink:) called twice");
        state.sinkConfigured = true;
        state.sink = std::make_shared<const Sink>(std::move(sink));
        // Events published before the driver existed are delivered once.
        if (state.pending != Events::none && !state.deliveryScheduled) {
            state.deliveryScheduled = true;
            scheduled = state.sink;
        }
    });
    if (scheduled) schedule(std::move(scheduled));
}

void FrameDriverSignal::publish(Events events) {
    std::shared_ptr<const Sink> scheduled;
    {
        state_.lock();
        State& state = state_.value();
        if (!state.shutdownRequested) {
            state.pending |= events;
            // With the link running and drawing, redraw | viewUpdate (0x11) masks to zero and
            // stays parked, while redraw | displayLinkTick (0x05) leaves 0x04 and is delivered,
            // taking the redraw along.
            const bool needsDelivery = !state.linkRunning || state.linkIdle ||
                                       (events & ~eventsTheRunningLinkPicksUp) != Events::none;
            // Without a sink the bits only accumulate, and configure delivers them later.
            if (needsDelivery && !state.deliveryScheduled && state.sink) {
                state.deliveryScheduled = true;
                scheduled = state.sink;
            }
        }
        state_.unlock();
    }
    if (scheduled) schedule(std::move(scheduled));
}

void FrameDriverSignal::setLinkRunning(bool running) {
    std::shared_ptr<const Sink> scheduled;
    state_.withLock([&](State& state) {
        state.linkRunning = running;
        // Events parked while the link ran must not be stranded when it stops.
        if (!running && state.pending != Events::none && !state.deliveryScheduled && state.sink) {
            state.deliveryScheduled = true;
            scheduled = state.sink;
        }
    });
    if (scheduled) schedule(std::move(scheduled));
}

void FrameDriverSignal::setLinkIdle(bool idle) {
    std::shared_ptr<const Sink> scheduled;
    state_.withLock([&](State& state) {
        state.linkIdle = idle;
        // A request that came in while the idle tick ran is not left to the next tick.
        if (idle && state.pending != Events::none && !state.deliveryScheduled && state.sink) {
            state.deliveryScheduled = true;
            scheduled = state.sink;
        }
    });
    if (scheduled) schedule(std::move(scheduled));
}

void FrameDriverSignal::requestShutdown() {
    std::shared_ptr<const Sink> scheduled;
    state_.withLock([&](State& state) {
        if (state.shutdownRequested) return;
        state.shutdownRequested = true;
        // Assigned, not ORed: unconsumed requests are discarded, and a delivery already queued for
        // them carries the shutdown instead.
        state.pending = Events::shutdown;
        if (!state.deliveryScheduled && state.sink) {
            state.deliveryScheduled = true;
            scheduled = state.sink;
        }
    });
    if (scheduled) schedule(std::move(scheduled));
}

FrameDriverSignal::Events FrameDriverSignal::takePending() {
    return state_.withLock([](State& state) {
        const Events taken = state.pending;
        state.pending = Events::none;
        // Must change under the same lock as the set. Otherwise a publish landing between the two
        // steps would see a delivery still scheduled, queue none, and leave its bits stranded.
        state.deliveryScheduled = false;
        return taken;
    });
}

void FrameDriverSignal::clearForShutdown() {
    // Receives the sink so that this reference is released after the lock, since destroying the
    // callable may run code of its captures.
    std::shared_ptr<const Sink> dropped;
    state_.withLock([&](State& state) {
        state.pending = Events::none;
        state.deliveryScheduled = false;
        state.linkRunning = false;
        state.linkIdle = false;
        dropped = std::move(state.sink);
    });
}

FrameDriverSignal::State FrameDriverSignal::stateForTesting() {
    return state_.withLock([](State& state) { return state; });
}

void FrameDriverSignal::schedule(std::shared_ptr<const Sink> sink) {
    // The queued call owns a reference to the sink, so it still runs after clearForShutdown and
    // then finds nothing pending.
    deliveryQueue_.async([sink = std::move(sink)] { (*sink)(); });
}

} // namespace pallux
