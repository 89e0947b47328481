/*
 * Implements the pipes that carry bytes out of a view and into its terminal, and a queue that
 * brings batches to the main thread. The senders copy their closures under the lock and call the
 * copies after releasing it. A replacement therefore affects later sends, while one already in
 * progress finishes with the old closures.
 */
#include "engine/view/TerminalInputSender.h"

#include <QCoreApplication>
#include <QThread>

#include "platform/dispatch/MainQueue.h"

namespace pallux {

// While no application object exists, the main queue decides instead.
bool isMainThread() {
    const auto* app = QCoreApplication::instance();
    return app ? QThread::currentThread() == app->thread() : platform::MainQueue::shared().isCurrent();
}

void TerminalInputSender::send(std::span<const uint8_t> data) {
    const Bytes bytes(data.begin(), data.end());
    const State closures = state_.withLock([](State& state) { return state; });
    if (closures.registerInput) closures.registerInput(bytes);
    if (isMainThread()) {
        if (closures.notifyUI) closures.notifyUI();
        if (closures.deliverOnMain) closures.deliverOnMain(bytes);
        return;
    }
    if (closures.notifyUI) platform::MainQueue::shared().async(closures.notifyUI);
    if (closures.deliver) closures.deliver(bytes);
}

void TerminalInputSender::replaceDelivery(std::function<void(const Bytes&)> deliver) {
    state_.withLock([&](State& state) {
        // Copied here and moved on the next line; the other order would store an empty closure
        // here.
        state.deliver = deliver;
        state.deliverOnMain = std::move(deliver);
    });
}

void TerminalInputSender::configure(State state) {
    // The previous closures are released outside the lock: they may hold the last reference to
    // something with a destructor of its own.
    state_.withLock([&](State& current) { std::swap(current, state); });
}

TerminalInputSender::State TerminalInputSender::stateForTesting() {
    return state_.withLock([](State& state) { return state; });
}

void TerminalFeedSender::feed(std::span<const uint8_t> byteArray) {
    const auto feedBytes = state_.withLock([](State& state) { return state.feedBytes; });
    if (feedBytes) feedBytes(byteArray);
}

void TerminalFeedSender::feed(std::string_view text) {
    const auto feedText = state_.withLock([](State& state) { return state.feedText; });
    if (feedText) feedText(text);
}

void TerminalFeedSender::configure(State state) {
    // The old closures end up in the parameter and are destroyed after the lock is released.
    state_.withLock([&](State& current) { std::swap(current, state); });
}

// The batch that finds drainScheduled clear arranges the drain; later ones just append. The flag
// stays set while drain runs, so a batch enqueued from the sink neither recurses nor overtakes
// those before it.
void TerminalInputMainActorDelivery::enqueue(std::vector<uint8_t> batch) {
    const bool schedule = state_.withLock([&](State& state) {
        state.pending.push_back(std::move(batch));
        if (state.drainScheduled) return false;
        state.drainScheduled = true;
        return true;
    });
    if (!schedule) return;
    if (isMainThread()) return drain();
    platform::MainQueue::shared().async([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->drain();
    });
}

void TerminalInputMainActorDelivery::drain() {
    std::vector<std::vector<uint8_t>> taken;
    for (;;) {
        // The flag is cleared under the same lock that finds the list empty, so a batch arriving
        // at that moment is either taken by this loop or schedules a new drain.
        const bool more = state_.withLock([&](State& state) {
            if (state.pending.empty()) {
                state.drainScheduled = false;
                return false;
            }
            // Emptied before the swap, or the batches just delivered would go back into pending.
            taken.clear();
            std::swap(taken, state.pending);
            return true;
        });
        if (!more) return;
        for (const auto& batch : taken)
            sink_(batch);
    }
}

} // namespace pallux
