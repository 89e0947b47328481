#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>

#include "platform/sync/Locked.h"

namespace pallux {

struct RenderLoopCounters {
    // `signals` is a Qt keyword.
    int64_t signalCount = 0;
    int64_t frames = 0;
    int64_t coalesced = 0;
    bool operator==(const RenderLoopCounters&) const = default;
};

// A thread of its own that renders one frame per wake-up. Any number of signals before the thread
// wakes give one frame. Once invalidated it never starts again.
class RenderLoop {
public:
    // The thread's kernel name is the first 15 bytes of this.
    static constexpr const char* threadName = "org.pallux.render";

    explicit RenderLoop(std::function<void()> onRender);
    ~RenderLoop();
    RenderLoop(const RenderLoop&) = delete;
    RenderLoop& operator=(const RenderLoop&) = delete;

    // Starts the thread; nothing when one runs already or the loop was invalidated.
    void start();
    // Asks for a frame; any thread.
    void signal();
    // Stops the loop: waits for a frame being rendered to end, unless called from inside it. A
    // second call does nothing. Any thread.
    void invalidate();

    // Runs `body` while no frame renders, and keeps frames from starting until it returns.
    template <typename Body> void withFrameLock(Body&& body) {
        std::lock_guard frame(frameLock_);
        body();
    }

    RenderLoopCounters counters();
    bool isRunning();
    // Whether a thread was ever started (it stays recorded until the loop goes).
    bool hasThread();

private:
    struct ControlState {
        bool pending = false;
        bool stopped = false;
        bool started = false;
        std::thread thread;
        RenderLoopCounters counters;
    };
    void run();

    std::function<void()> onRender_;
    // Held for the whole of a frame; invalidate() takes it only to wait for that frame.
    std::mutex frameLock_;
    std::counting_semaphore<> semaphore_{0};
    platform::Locked<ControlState> control_;
};

} // namespace pallux
