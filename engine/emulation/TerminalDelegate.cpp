#include "engine/emulation/TerminalDelegate.h"

#include "engine/emulation/TerminalColorAccess.h"

namespace pallux {

// The key function: the vtable, and with it the only references to colorAccess, are emitted here.
TerminalDelegate::~TerminalDelegate() = default;

// Safe without a loop: the terminal's setter is already inside its own guard when it calls us, so
// assigning again does not call the delegate a second time.
void TerminalDelegate::setForegroundColor(Terminal& source, const Color& color) {
    colorAccess(source).setForegroundColor(color);
}

void TerminalDelegate::setBackgroundColor(Terminal& source, const Color& color) {
    colorAccess(source).setBackgroundColor(color);
}

void TerminalDelegate::setCursorColor(Terminal& source, std::optional<Color> color) {
    colorAccess(source).setCursorColor(color);
}

TerminalDelegate::Colors TerminalDelegate::getColors(Terminal& source) {
    const TerminalColorAccess& colors = colorAccess(source);
    return {colors.foregroundColor(), colors.backgroundColor()};
}

bool TerminalDelegate::kittyClipboardSendPasteEvent(Terminal& source, std::span<const uint8_t> data) {
    sendUserInput(source, data);
    return true;
}

} // namespace pallux
