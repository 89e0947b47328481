#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync/Locked.h"

namespace pallux {

// A terminal view's pipe for the bytes it produces for the child: typed keys, pastes, wheel steps,
// answers the view sends itself. Four replaceable closures; the view installs its own at set-up and
// a subclass may replace the delivery (a local process writes straight to its child). No closure is
// called with the sender's lock held, so a closure may send again or replace closures.
class TerminalInputSender {
public:
    using Bytes = std::vector<uint8_t>;

    struct State {
        // Every batch, before delivery, on the sending thread.
        std::function<void(const Bytes&)> registerInput;
        // The view's reaction to user input, on the main thread.
        std::function<void()> notifyUI;
        // The delivery off the main thread, on the sending thread.
        std::function<void(const Bytes&)> deliver;
        // The delivery on the main thread.
        std::function<void(const Bytes&)> deliverOnMain;
    };

    TerminalInputSender() = default;
    TerminalInputSender(const TerminalInputSender&) = delete;
    TerminalInputSender& operator=(const TerminalInputSender&) = delete;

    // Any thread. On the main thread: registration, then the UI notice and the main-thread delivery
    // at once. Elsewhere: registration and delivery on the calling thread, the UI notice queued to
    // the main thread.
    void send(std::span<const uint8_t> data);
    // Both deliveries become `deliver`; registration and the UI notice stay.
    void replaceDelivery(std::function<void(const Bytes&)> deliver);
    // Replaces all four closures in one step.
    void configure(State state);

    State stateForTesting();

private:
    platform::Locked<State> state_;
};

// A terminal view's pipe for bytes and text fed into its terminal as if the child had written
// them. The feed runs on the calling thread, which must not hold the terminal lock.
class TerminalFeedSender {
public:
    struct State {
        std::function<void(std::span<const uint8_t>)> feedBytes;
        std::function<void(std::string_view)> feedText;
    };

    TerminalFeedSender() = default;
    TerminalFeedSender(const TerminalFeedSender&) = delete;
    TerminalFeedSender& operator=(const TerminalFeedSender&) = delete;

    void feed(std::span<const uint8_t> byteArray);
    void feed(std::string_view text);
    void configure(State state);

private:
    platform::Locked<State> state_;
};

// Batches delivered to one closure on the main thread in the order they were enqueued, from any
// number of threads. One main-queue block serves every batch enqueued while it is pending.
class TerminalInputMainActorDelivery : public std::enable_shared_from_this<TerminalInputMainActorDelivery> {
public:
    using Sink = std::function<void(const std::vector<uint8_t>&)>;

    explicit TerminalInputMainActorDelivery(Sink sink) : sink_(std::move(sink)) {}

    // Any thread; on the main thread an idle queue drains at once.
    void enqueue(std::vector<uint8_t> batch);
    // Main thread. Batches enqueued meanwhile, also from inside the sink, go in the next pass.
    void drain();

private:
    struct State {
        std::vector<std::vector<uint8_t>> pending;
        bool drainScheduled = false;
    };

    platform::Locked<State> state_;
    const Sink sink_;
};

// Whether the calling thread is the one Qt's application object lives on.
bool isMainThread();

} // namespace pallux
