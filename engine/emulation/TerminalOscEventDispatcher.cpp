#include "engine/emulation/TerminalOscEventDispatcher.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "platform/sync/Locked.h"
#include "platform/sync/LockedCount.h"

namespace pallux {

TerminalOscObservation::TerminalOscObservation(std::function<void()> cancellation)
    : cancellation_(std::move(cancellation)) {}

TerminalOscObservation::~TerminalOscObservation() {
    cancel();
}

void TerminalOscObservation::cancel() {
    if (cancellation_) cancellation_();
}

namespace {

struct Registration {
    uint64_t id = 0;
    // Shared so that a delivery's copy of the list costs reference counts, not closure copies.
    std::shared_ptr<const TerminalOscEventDispatcher::Handler> handler;
};

struct State {
    uint64_t nextID = 0;
    std::vector<Registration> registrations;
};

// One published event waiting for delivery, with the observers registered when it was published.
struct PendingEvent {
    TerminalOscEvent event;
    std::vector<Registration> registrations;
    size_t cost = 0;
};

struct PendingQueue {
    std::deque<PendingEvent> events;
    size_t bytes = 0;
    // A drain is queued or running; it empties `events` before it clears this.
    bool drainScheduled = false;
    uint64_t dropped = 0;
};

} // namespace

struct TerminalOscEventDispatcher::Shared {
    explicit Shared(size_t maximumPendingBytes) : maximumPendingBytes(maximumPendingBytes) {}

    const size_t maximumPendingBytes;
    platform::Locked<State> state;
    // Mirrors registrations.size() so that publishing can skip the lock while nobody observes.
    platform::LockedCount registrationCount;
    platform::Locked<PendingQueue> pending;

    void cancel(uint64_t id) {
        std::vector<Registration> removed;
        state.withLock([&](State& s) {
            auto kept = std::stable_partition(s.registrations.begin(), s.registrations.end(),
                                              [id](const Registration& r) { return r.id != id; });
            removed.assign(std::make_move_iterator(kept), std::make_move_iterator(s.registrations.end()));
            s.registrations.erase(kept, s.registrations.end());
            registrationCount.store(static_cast<int64_t>(s.registrations.size()));
        });
        // `removed` dies here, outside the lock: a handler's captures may cancel or observe as they go.
    }

    void cancelAll() {
        std::vector<Registration> removed;
        state.withLock([&](State& s) {
            removed.swap(s.registrations);
            registrationCount.store(0);
        });
    }

    bool isRegistered(uint64_t id) {
        return state.withLock([id](State& s) {
            return std::any_of(s.registrations.begin(), s.registrations.end(),
                               [id](const Registration& r) { return r.id == id; });
        });
    }

    // Queues the event, dropping the oldest undelivered ones while over the bound; true when the
    // caller must queue a drain.
    bool enqueue(PendingEvent event) {
        std::vector<PendingEvent> droppedEvents;
        const bool scheduleDrain = pending.withLock([&](PendingQueue& q) {
            q.bytes += event.cost;
            q.events.push_back(std::move(event));
            while (q.bytes > maximumPendingBytes && q.events.size() > 1) {
                q.bytes -= q.events.front().cost;
                droppedEvents.push_back(std::move(q.events.front()));
                q.events.pop_front();
                ++q.dropped;
            }
            return !std::exchange(q.drainScheduled, true);
        });
        // The dropped events die here, outside the lock: they may hold the last copy of a handler.
        return scheduleDrain;
    }

    // Runs on the delivery queue until nothing is left, one event at a time in publish order.
    void drain() {
        while (true) {
            std::optional<PendingEvent> next;
            pending.withLock([&](PendingQueue& q) {
                if (q.events.empty()) {
                    q.drainScheduled = false;
                    return;
                }
                next.emplace(std::move(q.events.front()));
                q.events.pop_front();
                q.bytes -= next->cost;
            });
            if (!next) return;
            for (const auto& registration : next->registrations) {
                // Checked per handler and without holding the lock across the call, so that a handler
                // that cancels itself or another observer takes effect within the same event.
                if (!isRegistered(registration.id)) continue;
                if (*registration.handler) (*registration.handler)(next->event);
            }
        }
    }
};

TerminalOscEventDispatcher::TerminalOscEventDispatcher(size_t maximumPendingBytes)
    : shared_(std::make_shared<Shared>(maximumPendingBytes)), registrationCount_(&shared_->registrationCount),
      deliveryQueue_(std::string(deliveryQueueLabel)) {}

TerminalOscEventDispatcher::~TerminalOscEventDispatcher() {
    // Before the queue drains: the deliveries still queued then skip everyone.
    shared_->cancelAll();
}

std::shared_ptr<TerminalOscObservation> TerminalOscEventDispatcher::observe(Handler handler) {
    auto shared = std::make_shared<const Handler>(std::move(handler));
    const uint64_t id = shared_->state.withLock([&](State& s) {
        const uint64_t taken = s.nextID++;
        s.registrations.push_back({taken, std::move(shared)});
        shared_->registrationCount.store(static_cast<int64_t>(s.registrations.size()));
        return taken;
    });
    std::weak_ptr<Shared> weak = shared_;
    return std::make_shared<TerminalOscObservation>([weak, id] {
        if (auto alive = weak.lock()) alive->cancel(id);
    });
}

void TerminalOscEventDispatcher::cancel(uint64_t id) {
    shared_->cancel(id);
}

void TerminalOscEventDispatcher::publishToObservers(int64_t code, std::span<const uint8_t> payload,
                                                    Position cursor) {
    auto registrations = shared_->state.withLock([](State& s) { return s.registrations; });
    if (registrations.empty()) return;
    PendingEvent queued{TerminalOscEvent{code, std::vector<uint8_t>(payload.begin(), payload.end()), cursor},
                        std::move(registrations), payload.size() + pendingEventOverheadBytes};
    if (shared_->enqueue(std::move(queued))) deliveryQueue_.async([shared = shared_] { shared->drain(); });
}

int64_t TerminalOscEventDispatcher::registrationCount() const {
    return shared_->registrationCount.load();
}

uint64_t TerminalOscEventDispatcher::droppedEventCount() const {
    return shared_->pending.withLock([](PendingQueue& q) { return q.dropped; });
}

} // namespace pallux
