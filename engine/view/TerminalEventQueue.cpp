/*
 * Turns posts from several threads into calls of one handler, using a bit mask under a lock. A
 * post either hands its bit and the waiting ones straight to deliver, or stores the bit and queues
 * a main-queue block unless one is already scheduled. Until configure has set a handler, deliver
 * drops the bits it is given.
 */
#include "engine/view/TerminalEventQueue.h"

#include "engine/view/TerminalInputSender.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Fatal.h"

namespace pallux {

namespace {
// Has to be the highest raw value of TerminalEvent plus one: deliver's loop passes over any bit
// beyond it.
constexpr int eventCount = 4;
}

void TerminalEventQueue::configure(OnDrain onDrain, CanDeliverInline canDeliverInline) {
    state_.withLock([&](State& state) {
        PLATFORM_PRECONDITION(!state.configured, "TerminalEventQueue configured twice");
        state.onDrain = std::move(onDrain);
        state.canDeliverInline = std::move(canDeliverInline);
        state.configured = true;
    });
}

void TerminalEventQueue::post(TerminalEvent event) {
    const auto canDeliverInline = state_.withLock([](State& state) { return state.canDeliverInline; });
    const uint32_t bit = uint32_t(1) << static_cast<int>(event);
    if (isMainThread() && canDeliverInline && canDeliverInline()) {
        const uint32_t waiting = state_.withLock([](State& state) {
            ++state.posts;
            const uint32_t taken = state.pending;
            state.pending = 0;
            // A block queued earlier still runs; it takes whatever was posted since, perhaps
            // nothing, and counts as a drain of its own.
            state.drainScheduled = false;
            ++state.drains;
            return taken;
        });
        // With programStatusChanged (8) waiting and bell (4) posted, the mask is 12 and the
        // handler gets bell first.
        return deliver(waiting | bit);
    }
    const bool schedule = state_.withLock([&](State& state) {
        ++state.posts;
        state.pending |= bit;
        if (state.drainScheduled) return false;
        state.drainScheduled = true;
        return true;
    });
    if (!schedule) return;
    // The weak reference lets the queue be destroyed while the block waits. It needs a shared_ptr
    // owner: without one, lock() gives null and the bits stay pending.
    platform::MainQueue::shared().async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        const uint32_t taken = self->state_.withLock([](State& state) {
            const uint32_t events = state.pending;
            state.pending = 0;
            state.drainScheduled = false;
            ++state.drains;
            return events;
        });
        self->deliver(taken);
    });
}

void TerminalEventQueue::deliver(uint32_t events) {
    if (events == 0) return;
    const auto onDrain = state_.withLock([](State& state) { return state.onDrain; });
    if (!onDrain) return;
    for (int raw = 0; raw < eventCount; ++raw)
        if (events & (uint32_t(1) << raw)) onDrain(static_cast<TerminalEvent>(raw));
}

int64_t TerminalEventQueue::posts() {
    return state_.withLock([](State& state) { return state.posts; });
}

int64_t TerminalEventQueue::drains() {
    return state_.withLock([](State& state) { return state.drains; });
}

uint32_t TerminalEventQueue::pendingForTesting() {
    return state_.withLock([](State& state) { return state.pending; });
}

} // namespace pallux
