#pragma once

#include <cstdint>
#include <functional>

namespace velm {

// Runs work on the main thread after a delay; what the kit's delayed steps go through, so tests can
// move the time on themselves.
class OVScheduler {
public:
    using Handle = uint64_t;
    virtual ~OVScheduler() = default;
    virtual Handle after(int milliseconds, std::function<void()> work) = 0;
    // Cancels work not yet run; unknown or finished handles are ignored.
    virtual void cancel(Handle handle) = 0;

    // Qt's timers on the event loop.
    static OVScheduler& main();
};

} // namespace velm
