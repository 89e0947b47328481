#include "engine/emulation/TerminalOscEventDispatcher.h"

#include <algorithm>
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

} // namespace

struct TerminalOscEventDispatcher::Shared {
    platform::Locked<State> state;
    // Mirrors registrations.size() so that publishing can skip the lock while nobody observes.
    platform::LockedCount registrationCount;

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
};

TerminalOscEventDispatcher::TerminalOscEventDispatcher()
    : shared_(std::make_shared<Shared>()), deliveryQueue_(std::string(deliveryQueueLabel)) {}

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

void TerminalOscEventDispatcher::publish(int64_t code, std::span<const uint8_t> payload, Position cursor) {
    if (shared_->registrationCount.load() < 1) return;
    auto registrations = shared_->state.withLock([](State& s) { return s.registrations; });
    if (registrations.empty()) return;
    TerminalOscEvent event{code, std::vector<uint8_t>(payload.begin(), payload.end()), cursor};
    deliveryQueue_.async(
        [shared = shared_, registrations = std::move(registrations), event = std::move(event)] {
            for (const auto& registration : registrations) {
                // Checked per handler and without holding the lock across the call, so that a handler
                // that cancels itself or another observer takes effect within the same event.
                if (!shared->isRegistered(registration.id)) continue;
                if (*registration.handler) (*registration.handler)(event);
            }
        });
}

int64_t TerminalOscEventDispatcher::registrationCount() const {
    return shared_->registrationCount.load();
}

} // namespace pallux
