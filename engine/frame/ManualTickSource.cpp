/*
 * Passes hand-driven ticks on only while running and connected; repeated starts and pauses are not
 * counted.
 */
#include "engine/frame/ManualTickSource.h"

namespace pallux {

void ManualTickSource::start() {
    if (isRunning_) return;
    isRunning_ = true;
    ++startCount_;
}

void ManualTickSource::pause() {
    if (!isRunning_) return;
    isRunning_ = false;
    ++stopCount_;
}

bool ManualTickSource::tick() {
    if (!isRunning_ || !isConnected()) return false;
    deliverTick();
    return true;
}

void ManualTickSource::setVisible(bool visible) {
    if (visible_ == visible) return;
    // Stored before delivery, so isVisible already answers the new value.
    visible_ = visible;
    deliverVisibilityChange();
}

} // namespace pallux
