#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/frame/FramePreparation.h"
#include "platform/sync/Locked.h"

namespace pallux {

// The hand-over between the main thread and frame preparation. Its lock is a leaf: it is held for
// a copy or a store only, and taken after the terminal lock is released.
class TerminalRenderMailbox {
public:
    struct State {
        // Written by the frame tick while a render loop runs; the render thread copies it and
        // leaves it in place.
        std::optional<FrameViewState> latestViewState;
        // The view's new size in cells; the next frame preparation takes it.
        std::optional<FrameTerminalSize> pendingSize;
        // The view scrolled without wanting an accessibility notice; taken by the next frame.
        bool suppressAccessibility = false;
        // Rows holding blinking text, from every prepared frame; the view's text-blink timer
        // redraws them.
        std::vector<int64_t> blinkRows;
        // The scroller must be refreshed; taken by the next frame.
        bool updateScroller = false;
    };

    TerminalRenderMailbox() = default;
    TerminalRenderMailbox(const TerminalRenderMailbox&) = delete;
    TerminalRenderMailbox& operator=(const TerminalRenderMailbox&) = delete;

    platform::Locked<State>& state() { return state_; }

private:
    platform::Locked<State> state_;
};

} // namespace pallux
