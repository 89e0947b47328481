#pragma once

#include <memory>

#include "engine/emulation/TerminalExtensions.h"

namespace pallux {

class Terminal;

// The engine's handlers of sixel images, kitty graphics commands and the kitty clipboard protocol,
// for every terminal a host makes. Holds no state of its own: what one terminal needs lives in the
// terminal and in the objects made for it.
class KittyExtensions final : public TerminalExtensions {
public:
    // The one instance all terminals share.
    static const std::shared_ptr<KittyExtensions>& shared();

    std::shared_ptr<DcsHandler> makeSixelHandler(Terminal& terminal, SixelLimits limits) override;
    void handleKittyGraphics(Terminal& terminal, std::span<const uint8_t> content) override;
    std::shared_ptr<KittyClipboardHandler> makeKittyClipboardProtocol(Terminal& terminal) override;
    std::shared_ptr<KittyGraphicsHandler> makeKittyGraphicsHandler(Terminal& terminal) override;
};

// Gives `terminal` the kitty extensions; hosts call it on every terminal they make, before the first
// feed.
void installKittyExtensions(Terminal& terminal);

} // namespace pallux
