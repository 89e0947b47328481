#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/sync/Locked.h"
#include "platform/util/BitFlags.h"

namespace pallux {

// What a frame request asks for, one byte.
enum class FrameDriverEvents : uint8_t {
    none = 0,
    redraw = 0x01,          // content or view state changed: a frame is wanted
    immediateTick = 0x02,   // tick now, without waiting for the tick source
    displayLinkTick = 0x04, // the tick source fired (published from its own thread)
    shutdown = 0x08,        // release the driver's resources on the main thread
    viewUpdate = 0x10,      // run the view's pending view updates
};
PLATFORM_BIT_FLAGS(FrameDriverEvents)

// The one doorway through which any thread asks the main thread for a frame. Publishers OR event
// bits into a pending set; the signal wakes the main thread at most once per burst, where the frame
// driver consumes the set. Each terminal view owns one for its whole life and shares it with its
// process adapter.
class FrameDriverSignal {
public:
    using Events = FrameDriverEvents;

    using Sink = std::function<void()>;

    struct State {
        Events pending = Events::none;
        bool deliveryScheduled = false;
        bool linkRunning = false;
        // The running link's last tick found nothing to draw: a redraw is delivered at once, to be
        // drawn without waiting for the next tick.
        bool linkIdle = false;
        bool shutdownRequested = false;
        bool sinkConfigured = false;
        std::shared_ptr<const Sink> sink;
    };

    // Deliveries go to the main queue unless a test names another.
    FrameDriverSignal();
    explicit FrameDriverSignal(platform::DispatchQueue& deliveryQueue);
    FrameDriverSignal(const FrameDriverSignal&) = delete;
    FrameDriverSignal& operator=(const FrameDriverSignal&) = delete;

    // Installs what a delivery calls on the main thread. Once per signal: a second call stops the
    // process.
    void configure(Sink sink);
    // Any thread. Takes one short lock; never calls the sink itself.
    void publish(Events events);
    // The frame driver, on the main thread, whenever its tick source starts or stops.
    void setLinkRunning(bool running);
    // The frame driver, on the main thread, when a tick of the running link draws nothing (true)
    // and when it next draws a frame or stops (false).
    void setLinkIdle(bool idle);
    // From the driver's teardown: later publishes are dropped and one delivery carries `shutdown`.
    void requestShutdown();

    // The driver's consumption: the pending set, cleared together with the scheduled flag.
    Events takePending();
    // The driver's release of its resources: the signal stays inert afterwards.
    void clearForShutdown();

    State stateForTesting();

private:
    // Queues one delivery of the sink; called after the lock is released.
    void schedule(std::shared_ptr<const Sink> sink);

    platform::DispatchQueue& deliveryQueue_;
    platform::Locked<State> state_;
};

} // namespace pallux
