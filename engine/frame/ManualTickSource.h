#pragma once

#include <cstdint>

#include "engine/frame/FrameDisplayLinkBackend.h"

namespace pallux {

// A tick source driven by hand, for tests: `tick()` is one refresh, `setVisible` the bound view
// being shown or hidden. Like a display link it ticks only while the driver has it started.
class ManualTickSource final : public FrameDisplayLinkBackend {
public:
    void start() override;
    void pause() override;
    bool isVisible() const override { return visible_; }

    // One refresh: reaches the driver only while started. Answers whether it did.
    bool tick();
    // Reports the view shown or hidden; the driver hears of it only when it changes.
    void setVisible(bool visible);

    bool isRunning() const { return isRunning_; }
    int64_t startCount() const { return startCount_; }
    int64_t stopCount() const { return stopCount_; }

private:
    bool isRunning_ = false;
    int64_t startCount_ = 0;
    int64_t stopCount_ = 0;
    bool visible_ = true;
};

} // namespace pallux
