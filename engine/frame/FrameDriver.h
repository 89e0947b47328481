#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/frame/FrameDisplayLinkBackend.h"
#include "engine/frame/FrameDriverSignal.h"

namespace pallux {

// The driver's statistics; the view's diagnostics read them.
struct FrameDriverCounters {
    int64_t ticks = 0;          // every tick
    int64_t frames = 0;         // ticks that called onTick
    int64_t idleTicks = 0;      // ticks that found nothing to draw while running
    int64_t pauses = 0;         // idle stops of the tick source
    int64_t immediateTicks = 0; // ticks not caused by the tick source
    int64_t deliveries = 0;     // signal deliveries that reached the driver
    bool operator==(const FrameDriverCounters&) const = default;
};

// Paces one terminal view's frames on the main thread. It keeps a frame owed (`dirty`), runs its
// tick source only while there is something to draw, pauses it after a run of idle ticks, suspends
// ticking while the view cannot be seen, and turns the event bits of its signal into calls of
// `onTick` (draw a frame), `onViewUpdate` and `onVisibilityChanged`. The callbacks run on the
// main thread with no lock held; the signal's lock is the only one the driver takes.
class FrameDriver {
public:
    // Nanoseconds of the monotonic uptime clock.
    using UptimeClock = std::function<uint64_t()>;

    // Ticks in a row with nothing to draw after which the tick source is paused.
    static constexpr int64_t idleTicksBeforePause = 8;
    // Immediate ticks (on resume, or after an idle tick) come at most this often; the tick source
    // draws the rest.
    static constexpr uint64_t resumeTickIntervalNs = 16'000'000;

    explicit FrameDriver(std::shared_ptr<FrameDriverSignal> signal);
    FrameDriver(std::shared_ptr<FrameDriverSignal> signal, UptimeClock nowUptimeNs);
    // Asks the signal to shut down; a delivery that comes later finds the driver gone. A running
    // tick source is not stopped here: the view calls shutdown() first.
    ~FrameDriver();
    FrameDriver(const FrameDriver&) = delete;
    FrameDriver& operator=(const FrameDriver&) = delete;

    void setOnTick(std::function<void()> callback) { onTick_ = std::move(callback); }
    void setOnViewUpdate(std::function<void()> callback) { onViewUpdate_ = std::move(callback); }
    void setOnVisibilityChanged(std::function<void(bool)> callback) {
        onVisibilityChanged_ = std::move(callback);
    }

    // The view moved into a window (its tick source) or out of one (null). The previous source is
    // paused and dropped.
    void bind(std::shared_ptr<FrameDisplayLinkBackend> backend);

    bool visibilitySuspensionEnabled() const { return visibilitySuspensionEnabled_; }
    void setVisibilitySuspensionEnabled(bool enabled);

    // For the view's final close: releases the tick source and the signal's sink at once.
    void shutdown();

    const FrameDriverCounters& counters() const { return counters_; }
    void resetCounters() { counters_ = {}; }

    FrameDriverSignal& signal() { return *signal_; }
    bool dirty() const { return dirty_; }
    bool running() const { return running_; }
    bool invalidated() const { return invalidated_; }
    bool visibilitySuspended() const { return visibilitySuspended_; }
    bool effectivelyVisible() const { return effectivelyVisible_; }
    // Inside onTick: whether this frame is one of a run, drawn by the tick source on the tick right
    // after a tick that drew a frame too (output that keeps coming). The first frame after an idle
    // tick, a pause or a suspension, and every immediate frame, is not: it shows something new
    // after a quiet spell, such as the echo of a key.
    bool continuousFrame() const { return continuousFrame_; }

private:
    using Events = FrameDriverEvents;

    // `tickFollows`: a tick of the source comes right after, and draws what is owed.
    void consumeSignalOnMain(bool tickFollows);
    bool resumeOnMainIfNeeded();
    void tickAtOnceIfDue();
    void sourceDidTick(bool isImmediate);
    void displayLinkFired();
    void startBackendOnMain();
    void pauseBackendOnMain();
    void destroyBackend();
    void updateVisibilityOnMain();
    void applyVisibilityPolicyOnMain();
    void shutdownResourcesOnMain();
    // Clears `running`, telling the signal when it was set.
    void stopRunning();
    // Tells the signal whether the running source's last tick drew nothing.
    void reportLinkIdle(bool idle);

    std::shared_ptr<FrameDriverSignal> signal_;
    std::function<void()> onTick_;
    std::function<void()> onViewUpdate_;
    std::function<void(bool)> onVisibilityChanged_;
    bool dirty_ = false;
    bool running_ = false;
    bool invalidated_ = false;
    uint64_t lastResumeTickUptimeNs_ = 0; // 0: never
    bool visibilitySuspended_ = false;
    bool visibilitySuspensionEnabled_ = true;
    bool effectivelyVisible_ = true;
    bool lastReportedVisibility_ = true;
    bool windowAttached_ = true;
    int64_t idleTickCount_ = 0;
    bool lastTickDrewFrame_ = false;
    bool continuousFrame_ = false;
    bool linkIdleReported_ = false;
    FrameDriverCounters counters_;
    std::shared_ptr<FrameDisplayLinkBackend> backend_;
    UptimeClock nowUptimeNs_;
    // What the signal's sink and the backend hold instead of the driver: cleared when it goes.
    std::shared_ptr<FrameDriver*> anchor_;
};

} // namespace pallux
