// The terminal's side of the kitty graphics state: screen maintenance of placements and images.
#include <algorithm>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalExtensions.h"

namespace pallux {

void Terminal::removePlacementRecords(const std::function<bool(const KittyPlacementRecord&)>& test) {
    auto& screen = kittyGraphicsState_.active();
    const auto before = screen.placements.size();
    std::erase_if(screen.placements, test);
    if (screen.placements.size() != before) ++screen.placementGeneration;
}

void Terminal::clearAllKittyImages() {
    for (auto* screen : {&kittyGraphicsState_.primary, &kittyGraphicsState_.alternate}) {
        if (!screen->placements.empty()) ++screen->placementGeneration;
        screen->placements.clear();
    }
    hasKittyPlacements_ = false;
    updateRange(buffer_->scrollTop(), false);
    updateRange(buffer_->scrollBottom(), false);
}

// The graphics commands themselves belong to the extensions; a terminal without them ignores them.
void TerminalPerformer::handleKittyGraphics(std::span<const uint8_t> content) {
    Terminal& t = terminal_;
    if (t.extensions_) t.extensions_->handleKittyGraphics(t, content);
}

// Images are not stored until the graphics commands are read, so none can be left unused, and
// there is no animation to time.
void Terminal::cleanupUnusedKittyImages() {}
void Terminal::scheduleKittyAnimationTimer() {}
// Placements carry no cell anchors before the graphics commands place them; nothing to move.
void Terminal::scrollKittyPlacementsInMargins(int64_t, int64_t, int64_t, int64_t, int64_t) {}
void Terminal::trimKittyPlacementRows() {}

} // namespace pallux
