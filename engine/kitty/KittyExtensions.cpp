/*
 * Connects terminals to the sixel and kitty handlers. Installation gives each terminal the same
 * shared object, whose make methods create a new handler for the terminal passed in, while
 * graphics commands are forwarded directly.
 */
#include "engine/kitty/KittyExtensions.h"

#include "engine/emulation/Terminal.h"
#include "engine/kitty/KittyClipboardProtocol.h"
#include "engine/kitty/KittyGraphicsCommands.h"
#include "engine/kitty/KittyGraphicsStore.h"
#include "engine/kitty/SixelDcsHandler.h"

namespace pallux {

const std::shared_ptr<KittyExtensions>& KittyExtensions::shared() {
    // Created on the first call; the language makes this initialization happen once even when
    // threads race for it.
    static const auto extensions = std::make_shared<KittyExtensions>();
    return extensions;
}

std::shared_ptr<DcsHandler> KittyExtensions::makeSixelHandler(Terminal& terminal, SixelLimits limits) {
    return std::make_shared<SixelDcsHandler>(terminal, limits);
}

void KittyExtensions::handleKittyGraphics(Terminal& terminal, std::span<const uint8_t> content) {
    handleKittyGraphicsCommand(terminal, content);
}

std::shared_ptr<KittyClipboardHandler> KittyExtensions::makeKittyClipboardProtocol(Terminal& terminal) {
    // A weak pointer keeps the protocol from holding its terminal alive. It is empty unless a
    // shared_ptr already owns the terminal.
    return std::make_shared<KittyClipboardProtocol>(terminal.weak_from_this());
}

std::shared_ptr<KittyGraphicsHandler> KittyExtensions::makeKittyGraphicsHandler(Terminal& terminal) {
    return std::make_shared<KittyGraphicsStore>(terminal);
}

void installKittyExtensions(Terminal& terminal) {
    terminal.setExtensions(KittyExtensions::shared());
}

} // namespace pallux
