#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/frame/FrameGeometry.h"
#include "engine/frame/FrameViewState.h"
#include "engine/frame/TerminalSnapshot.h"

namespace pallux {

// A grid size the view asked for, in cells.
struct FrameTerminalSize {
    int64_t cols = 0;
    int64_t rows = 0;
    bool operator==(const FrameTerminalSize&) const = default;
};

// Screen rows whose content changed, for the view delegate's change notice.
struct FrameChangedRange {
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const FrameChangedRange&) const = default;
};

// What the view's scroller shows.
struct ScrollerState {
    bool isEnabled = false;
    // Viewport position, 0 (top of the scrollback) ... 1 (bottom).
    double doubleValue = 0;
    double knobProportion = 0;
    bool operator==(const ScrollerState&) const = default;
};

// One frame preparation's input, captured on the main thread.
struct FramePreparationRequest {
    FrameViewState viewState;
    std::optional<FrameTerminalSize> pendingSize;
    bool notifyAccessibility = true;
    bool updateScroller = false;
};

// What the main thread applies after a frame was prepared.
struct MainFrameEffects {
    std::optional<FrameChangedRange> rangeChanged;
    bool notifyAccessibility = false;
    double scrollPosition = 0;
    std::vector<int64_t> blinkRows;
    std::optional<FrameTerminalSize> resizedTo;
    std::optional<ScrollerState> scroller;
    SnapshotSelectionState selection;
};

// One prepared frame.
struct PreparedFrame {
    MainFrameEffects mainEffects;
    // The part of the view to repaint on the painter path, in the view's own coordinates with the
    // origin at the top left and y growing downwards; none: nothing to repaint.
    std::optional<FrameRect> region;
    // A GPU renderer was installed when the frame was prepared.
    bool needsMetalDisplay = false;
    std::optional<SnapshotCursor> cursor;
    int64_t cursorRowCount = 0;
};

} // namespace pallux
