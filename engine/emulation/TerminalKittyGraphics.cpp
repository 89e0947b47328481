// The terminal's side of kitty graphics: the graphics commands go to the extensions, and the
// terminal's own scroll, erase, reset and screen-switch operations reach the extensions' graphics
// state through these hooks.
#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalExtensions.h"

namespace pallux {

KittyGraphicsHandler* Terminal::ensureKittyGraphics() {
    if (!kittyGraphics_ && extensions_) kittyGraphics_ = extensions_->makeKittyGraphicsHandler(*this);
    return kittyGraphics_.get();
}

void Terminal::indexForKittyGraphics() { performer_.cmdIndex(); }

void Terminal::clearAllKittyImages() {
    if (kittyGraphics_) kittyGraphics_->clearAll();
    hasKittyPlacements_ = false;
    updateRange(buffer_->scrollTop(), false);
    updateRange(buffer_->scrollBottom(), false);
}

void Terminal::clearKittyImagesForColumnChange() {
    if (kittyGraphics_) kittyGraphics_->clearScreenForColumnChange();
}

// The graphics commands themselves belong to the extensions; a terminal without them ignores them.
void TerminalPerformer::handleKittyGraphics(std::span<const uint8_t> content) {
    Terminal& t = terminal_;
    if (t.extensions_) t.extensions_->handleKittyGraphics(t, content);
}

void Terminal::scheduleKittyAnimationTimer() {
    if (kittyGraphics_) kittyGraphics_->scheduleAnimationTimer();
}

void Terminal::scrollKittyPlacementsInMargins(int64_t top, int64_t bottom, int64_t left, int64_t right,
                                              int64_t delta) {
    if (kittyGraphics_) kittyGraphics_->scrollPlacementsInMargins(top, bottom, left, right, delta);
}

void Terminal::trimKittyPlacementRows() {
    if (kittyGraphics_) kittyGraphics_->trimPlacementRows();
}

} // namespace pallux
