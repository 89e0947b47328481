#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/sync/Locked.h"

namespace pallux {

// What the terminal raises while it parses that the view handles on the main thread.
enum class TerminalEvent : int {
    bufferActivated = 0,
    mouseModeChanged = 1,
    bell = 2,
    programStatusChanged = 3
};

// Collects terminal events in a bit set and delivers each kind at most once per main-queue turn,
// in raw-value order; a post on the main thread that may deliver inline (the view says so: not
// while the thread holds the terminal lock) delivers at once, together with whatever was waiting.
// One lock guards the state and is never held while a closure runs.
class TerminalEventQueue : public std::enable_shared_from_this<TerminalEventQueue> {
public:
    using OnDrain = std::function<void(TerminalEvent)>;
    using CanDeliverInline = std::function<bool()>;

    struct State {
        uint32_t pending = 0;
        bool drainScheduled = false;
        int64_t posts = 0;
        int64_t drains = 0;
        bool configured = false;
        OnDrain onDrain;
        CanDeliverInline canDeliverInline;
    };

    TerminalEventQueue() = default;
    TerminalEventQueue(const TerminalEventQueue&) = delete;
    TerminalEventQueue& operator=(const TerminalEventQueue&) = delete;

    // Once per queue; a second call stops the program.
    void configure(OnDrain onDrain, CanDeliverInline canDeliverInline);
    // Any thread, with or without the terminal lock.
    void post(TerminalEvent event);

    int64_t posts();
    int64_t drains();
    uint32_t pendingForTesting();

private:
    void deliver(uint32_t events);

    platform::Locked<State> state_;
};

} // namespace pallux
