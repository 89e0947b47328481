#pragma once

#include <cstdint>
#include <vector>

namespace pallux {

// One image placement as the screen state keeps it. The graphics commands fill in what they place;
// the terminal's own screen maintenance only needs to know which buffer a placement belongs to.
struct KittyPlacementRecord {
    uint32_t imageID = 0;
    uint32_t placementID = 0;
    bool isAlternateBuffer = false;
};

// The images and placements of one screen (normal or alternate).
struct KittyGraphicsScreenState {
    std::vector<KittyPlacementRecord> placements;
    uint64_t placementGeneration = 0;
};

// The terminal's kitty graphics state: one store per screen and which one commands act on.
struct KittyGraphicsState {
    KittyGraphicsScreenState primary;
    KittyGraphicsScreenState alternate;
    bool activeIsAlternate = false;
    uint64_t nextGeneration = 1;

    KittyGraphicsScreenState& active() { return activeIsAlternate ? alternate : primary; }
};

} // namespace pallux
