// Link lookups and the kitty image state as the drawing side asks for them. Link detection itself
// (OSC 8 runs, and URLs and paths found in the text) is not built yet: both matches answer none
// until it is, which the drawing side treats as "no link here".
#include <algorithm>

#include "engine/emulation/Terminal.h"

namespace pallux {

std::optional<Position> Terminal::resolveLinkLocation(const LinkLookupLocation& location,
                                                      const Buffer& buffer) const {
    const int64_t lineCount = buffer.lines().count();
    if (lineCount <= 0) return std::nullopt;
    Position p = location.position;
    if (location.kind == LinkLookupLocation::Kind::screen) p.row += buffer.yDisp();
    p.col = std::clamp<int64_t>(p.col, 0, std::max<int64_t>(cols_ - 1, 0));
    p.row = std::clamp<int64_t>(p.row, 0, lineCount - 1);
    return p;
}

std::optional<Terminal::LinkMatch> Terminal::explicitLinkMatch(Position, Buffer&) {
    if (!options_.enableOsc8Hyperlinks) return std::nullopt;
    return std::nullopt;
}

std::optional<Terminal::LinkMatch> Terminal::implicitLinkMatch(Position, Buffer&) {
    return std::nullopt;
}

KittyGraphicsRenderSnapshot Terminal::kittyGraphicsRenderSnapshot() const {
    // Images are not decoded yet, so every screen is one with no images and no placements: its
    // generation and nothing else.
    const KittyGraphicsScreenState& screen =
        kittyGraphicsState_.activeIsAlternate ? kittyGraphicsState_.alternate : kittyGraphicsState_.primary;
    KittyGraphicsRenderSnapshot snapshot;
    snapshot.storageGeneration = screen.placementGeneration;
    return snapshot;
}

} // namespace pallux
