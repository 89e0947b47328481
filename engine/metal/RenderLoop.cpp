/*
 * Runs a render callback on a dedicated thread, woken through a semaphore. The flags and counters
 * sit behind the control lock, while a separate frame lock is held during rendering, so signalling
 * does not wait for a frame. Signals may come before the start; the semaphore keeps the wake-up
 * until the thread runs.
 */
#include "engine/metal/RenderLoop.h"

#include "platform/thread/ThreadInfo.h"

namespace pallux {

RenderLoop::RenderLoop(std::function<void()> onRender) : onRender_(std::move(onRender)) {}

RenderLoop::~RenderLoop() {
    invalidate();
    // The handle is moved out so that the join happens without the control lock, which the loop
    // needs in order to see that it was stopped.
    std::thread thread = control_.withLock([](ControlState& state) { return std::move(state.thread); });
    if (!thread.joinable())
        return;
    // The last owner may be dropped from inside a frame; the thread then ends on its own.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

void RenderLoop::start() {
    control_.withLock([this](ControlState& state) {
        if (state.started || state.stopped)
            return;
        state.started = true;
        // Started under the lock: the thread's first step takes the lock, so it waits until the
        // handle is stored.
        state.thread = std::thread([this] { run(); });
    });
}

void RenderLoop::signal() {
    const bool wake = control_.withLock([](ControlState& state) {
        ++state.counters.signalCount;
        if (state.stopped)
            return false;
        if (state.pending) {
            ++state.counters.coalesced;
            return false;
        }
        // While this is set no further wake-up is released: ten signals before a wake give one
        // release and nine coalesced.
        state.pending = true;
        return true;
    });
    if (wake)
        semaphore_.release();
}

void RenderLoop::run() {
    platform::ThreadInfo::setCurrentName(threadName);
    for (;;) {
        semaphore_.acquire();
        const bool stopped = control_.withLock([](ControlState& state) {
            if (state.stopped)
                return true;
            // Cleared before rendering, so a signal that arrives during the frame earns another
            // one.
            state.pending = false;
            ++state.counters.frames;
            return false;
        });
        if (stopped)
            return;
        std::lock_guard frame(frameLock_);
        // A stop can slip in between the first check and the frame lock, and invalidate() may
        // already have returned. Without this second look a frame would start after it.
        if (control_.withLock([](ControlState& state) { return state.stopped; }))
            return;
        onRender_();
    }
}

void RenderLoop::invalidate() {
    bool onLoopThread = false;
    const bool stopping = control_.withLock([&](ControlState& state) {
        if (state.stopped)
            return false;
        state.pending = false;
        state.stopped = true;
        onLoopThread = state.thread.get_id() == std::this_thread::get_id();
        return true;
    });
    if (!stopping)
        return;
    // Wakes a thread that is blocked waiting for a signal, so it can see the stop and leave.
    semaphore_.release();
    // The loop thread already holds this non-recursive lock during a frame and would block on
    // itself. For the same reason a `withFrameLock` body must not call this.
    if (!onLoopThread) {
        // Waits for a frame that is rendering to end.
        std::lock_guard wait(frameLock_);
    }
}

RenderLoopCounters RenderLoop::counters() {
    return control_.withLock([](ControlState& state) { return state.counters; });
}

bool RenderLoop::isRunning() {
    return control_.withLock([](ControlState& state) { return state.started && !state.stopped; });
}

bool RenderLoop::hasThread() {
    return control_.withLock([](ControlState& state) { return state.thread.joinable(); });
}

} // namespace pallux
