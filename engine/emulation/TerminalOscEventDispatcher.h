#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/screen/Position.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/sync/LockedCount.h"

namespace pallux {

// One OSC string as observers see it, copied out of the parser's buffers.
struct TerminalOscEvent {
    int64_t code = 0;
    // The bytes after the code's ";", without the terminator.
    std::vector<uint8_t> payload;
    // The active buffer's cursor (column, screen row) when the string ended.
    Position cursor;

    bool operator==(const TerminalOscEvent&) const = default;
};

// Keeps an OSC observer registered for as long as its owner holds it.
class TerminalOscObservation {
public:
    explicit TerminalOscObservation(std::function<void()> cancellation);
    // Letting go of the last reference ends the observation.
    ~TerminalOscObservation();
    TerminalOscObservation(const TerminalOscObservation&) = delete;
    TerminalOscObservation& operator=(const TerminalOscObservation&) = delete;

    // Safe to call more than once, from any thread, also from inside the observer's own handler and
    // after the dispatcher is gone.
    void cancel();

private:
    std::function<void()> cancellation_;
};

// Lets hosts watch every OSC string the parser publishes. Publishing happens on the parse path;
// handlers run later, one event at a time and in publish order, on the dispatcher's own serial
// queue, never on the publishing thread and never with the dispatcher's lock held (so they may
// observe or cancel from inside).
//
// A slow observer must not let a chatty program grow memory without end: once the undelivered
// events cost more than the bound, the oldest of them are dropped. The newest event is always kept,
// so one string larger than the bound still reaches the observers.
class TerminalOscEventDispatcher {
public:
    using Handler = std::function<void(const TerminalOscEvent&)>;

    static constexpr std::string_view deliveryQueueLabel = "org.pallux.osc-events";
    static constexpr size_t defaultMaximumPendingBytes = size_t{8} << 20;
    // Charged per undelivered event on top of its payload, so that a flood of empty strings is
    // bounded too.
    static constexpr size_t pendingEventOverheadBytes = 128;

    explicit TerminalOscEventDispatcher(size_t maximumPendingBytes = defaultMaximumPendingBytes);
    // Ends every registration, then lets the events already queued run: they find no one left to
    // deliver to. Waits for a handler that is running unless called from one.
    ~TerminalOscEventDispatcher();
    TerminalOscEventDispatcher(const TerminalOscEventDispatcher&) = delete;
    TerminalOscEventDispatcher& operator=(const TerminalOscEventDispatcher&) = delete;

    // Registers `handler` until the observation is cancelled or released. The observation may
    // outlive the dispatcher.
    std::shared_ptr<TerminalOscObservation> observe(Handler handler);
    // Normally reached through the observation. An id that is not registered is ignored.
    void cancel(uint64_t id);
    // Costs one counter read while nobody observes, inline: every OSC string of the parse path
    // comes through here. Otherwise copies the payload once and queues one delivery for the
    // observers registered now; those cancelled before it runs are skipped.
    void publish(int64_t code, std::span<const uint8_t> payload, Position cursor) {
        if (registrationCount_->load() >= 1) publishToObservers(code, payload, cursor);
    }

    // The number of registrations; may lag a concurrent observe or cancel.
    int64_t registrationCount() const;
    // Events dropped undelivered because the queue was over its bound, since creation.
    uint64_t droppedEventCount() const;
    platform::SerialQueue& deliveryQueue() { return deliveryQueue_; }

private:
    struct Shared;

    void publishToObservers(int64_t code, std::span<const uint8_t> payload, Position cursor);

    // Held by queued deliveries and (weakly) by observations, either of which may outlive us.
    std::shared_ptr<Shared> shared_;
    // The registration count inside `shared_`, read by publish() without a call.
    const platform::LockedCount* registrationCount_;
    // Declared last so that it drains and stops before `shared_` is released.
    platform::SerialQueue deliveryQueue_;
};

} // namespace pallux
