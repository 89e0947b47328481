#include "engine/frame/FrameDriver.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/log/Fatal.h"
#include "platform/time/Clock.h"

namespace pallux {

namespace {

void preconditionMain(const char* message) {
    PLATFORM_PRECONDITION(platform::MainQueue::shared().isCurrent(), message);
}

// Calls `body` with the driver when it still exists.
template <typename Body> auto whenAlive(std::weak_ptr<FrameDriver*> anchor, Body body) {
    return [anchor = std::move(anchor), body = std::move(body)] {
        if (const auto held = anchor.lock(); held && *held) body(**held);
    };
}

} // namespace

FrameDriver::FrameDriver(std::shared_ptr<FrameDriverSignal> signal)
    : FrameDriver(std::move(signal), platform::uptimeNanoseconds) {}

FrameDriver::FrameDriver(std::shared_ptr<FrameDriverSignal> signal, UptimeClock nowUptimeNs)
    : signal_(std::move(signal)), nowUptimeNs_(std::move(nowUptimeNs)),
      anchor_(std::make_shared<FrameDriver*>(this)) {
    PLATFORM_PRECONDITION(signal_, "FrameDriver needs a signal");
    signal_->configure(whenAlive(anchor_, [](FrameDriver& driver) {
        // The delivery that shutdown() queued, and consumed itself, arrives after it: not counted.
        if (driver.invalidated_) return;
        ++driver.counters_.deliveries;
        driver.consumeSignalOnMain(false);
    }));
}

FrameDriver::~FrameDriver() {
    *anchor_ = nullptr;
    signal_->requestShutdown();
}

void FrameDriver::setVisibilitySuspensionEnabled(bool enabled) {
    preconditionMain("FrameDriver: visibility suspension set off the main thread");
    visibilitySuspensionEnabled_ = enabled;
    applyVisibilityPolicyOnMain();
}

void FrameDriver::shutdown() {
    preconditionMain("FrameDriver: shutdown off the main thread");
    signal_->requestShutdown();
    consumeSignalOnMain(false);
}

void FrameDriver::consumeSignalOnMain(bool tickFollows) {
    const Events events = signal_->takePending();
    if (events == Events::none) return;
    if (contains(events, Events::shutdown)) {
        shutdownResourcesOnMain();
        return;
    }
    if (invalidated_) return;
    if (contains(events, Events::viewUpdate) && onViewUpdate_) onViewUpdate_();
    const bool linkTick = contains(events, Events::displayLinkTick);
    if (contains(events, Events::redraw)) {
        dirty_ = true;
        if (resumeOnMainIfNeeded()) {
            tickAtOnceIfDue();
        } else if (running_ && idleTickCount_ > 0 && !tickFollows && !linkTick) {
            // Nothing was drawn for at least a tick: like the first request after a pause, this one
            // is drawn now rather than at the next tick, whose phase a timer only guesses.
            tickAtOnceIfDue();
            // Held back by the rate limit, it is the next tick's: later requests need no delivery.
            if (dirty_) reportLinkIdle(false);
        }
    }
    if (contains(events, Events::immediateTick)) sourceDidTick(true);
    if (linkTick) {
        // Picks up what was published since the pending set was taken.
        consumeSignalOnMain(true);
        sourceDidTick(false);
    }
}

void FrameDriver::displayLinkFired() {
    consumeSignalOnMain(true);
    sourceDidTick(false);
}

bool FrameDriver::resumeOnMainIfNeeded() {
    if (invalidated_ || !dirty_ || running_ || visibilitySuspended_ || !backend_) return false;
    startBackendOnMain();
    if (invalidated_) return false;
    if (!running_) {
        running_ = true;
        signal_->setLinkRunning(true);
    }
    idleTickCount_ = 0;
    return true;
}

void FrameDriver::tickAtOnceIfDue() {
    const uint64_t now = nowUptimeNs_();
    if (invalidated_ || !dirty_ || visibilitySuspended_) return;
    // The first frame after a pause or an idle tick is drawn at once, not a refresh later; such
    // frames are rate limited so that a quick hide and show does not draw twice in a row.
    if (lastResumeTickUptimeNs_ == 0 || now - lastResumeTickUptimeNs_ >= resumeTickIntervalNs) {
        lastResumeTickUptimeNs_ = now;
        sourceDidTick(true);
    }
}

void FrameDriver::sourceDidTick(bool isImmediate) {
    if (invalidated_) return;
    if (isImmediate) ++counters_.immediateTicks;
    ++counters_.ticks;
    if (dirty_) {
        dirty_ = false;
        // Before the frame: a request that lands while it is drawn waits for the next tick.
        reportLinkIdle(false);
        idleTickCount_ = 0;
        ++counters_.frames;
        continuousFrame_ = !isImmediate && lastTickDrewFrame_;
        lastTickDrewFrame_ = true;
        if (onTick_) onTick_();
        return;
    }
    lastTickDrewFrame_ = false;
    if (!running_) return;
    ++idleTickCount_;
    ++counters_.idleTicks;
    if (idleTickCount_ >= idleTicksBeforePause) {
        idleTickCount_ = 0;
        stopRunning();
        ++counters_.pauses;
        pauseBackendOnMain();
    } else {
        reportLinkIdle(true);
    }
}

void FrameDriver::reportLinkIdle(bool idle) {
    if (idle == linkIdleReported_) return;
    linkIdleReported_ = idle;
    signal_->setLinkIdle(idle);
}

void FrameDriver::startBackendOnMain() {
    if (backend_) backend_->start();
}

void FrameDriver::pauseBackendOnMain() {
    if (backend_) backend_->pause();
}

void FrameDriver::stopRunning() {
    if (!running_) return;
    reportLinkIdle(false);
    running_ = false;
    lastTickDrewFrame_ = false;
    signal_->setLinkRunning(false);
}

void FrameDriver::bind(std::shared_ptr<FrameDisplayLinkBackend> backend) {
    preconditionMain("FrameDriver: bind off the main thread");
    if (invalidated_) return;
    destroyBackend();
    if (backend) {
        windowAttached_ = true;
        lastReportedVisibility_ = backend->isVisible();
    } else {
        windowAttached_ = false;
    }
    applyVisibilityPolicyOnMain();
    if (!backend || invalidated_) return;
    // Made paused; the first tick after a resume draws a frame owed from before.
    backend->pause();
    backend->connect({
        .tick = whenAlive(anchor_, [](FrameDriver& driver) { driver.displayLinkFired(); }),
        .visibilityChanged = whenAlive(anchor_, [](FrameDriver& driver) { driver.updateVisibilityOnMain(); }),
    });
    backend_ = std::move(backend);
    updateVisibilityOnMain();
    resumeOnMainIfNeeded();
}

void FrameDriver::destroyBackend() {
    if (backend_) {
        backend_->pause();
        backend_->disconnect();
        backend_.reset();
    }
    stopRunning();
}

void FrameDriver::updateVisibilityOnMain() {
    if (invalidated_) return;
    lastReportedVisibility_ = backend_ && backend_->isVisible();
    applyVisibilityPolicyOnMain();
}

void FrameDriver::applyVisibilityPolicyOnMain() {
    if (invalidated_) return;
    const bool visible = lastReportedVisibility_ && windowAttached_;
    const bool visibilityChanged = visible != effectivelyVisible_;
    effectivelyVisible_ = visible;
    if (visibilityChanged && onVisibilityChanged_) onVisibilityChanged_(visible);

    const bool suspended = !visible && visibilitySuspensionEnabled_;
    const bool suspensionChanged = suspended != visibilitySuspended_;
    visibilitySuspended_ = suspended;
    if (suspended) {
        const bool wasRunning = running_;
        stopRunning();
        if (wasRunning && suspensionChanged) pauseBackendOnMain();
    } else if (suspensionChanged) {
        // `dirty` outlives the suspension: a frame owed while hidden is drawn as soon as it shows.
        if (resumeOnMainIfNeeded()) tickAtOnceIfDue();
    }
}

void FrameDriver::shutdownResourcesOnMain() {
    if (invalidated_) return;
    dirty_ = false;
    stopRunning();
    invalidated_ = true;
    destroyBackend();
    onTick_ = nullptr;
    onViewUpdate_ = nullptr;
    signal_->clearForShutdown();
}

} // namespace pallux
