#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/emulation/KittyClipboardTypes.h"
#include "engine/emulation/KittyGraphicsRenderSnapshot.h"

namespace pallux {

class DcsHandler;
class Terminal;

// The clipboard handler of one terminal as the terminal drives it: OSC 5522 requests, the
// capability check behind DEC mode 5522, and the road every paste takes to the child. Made on first
// need and kept for the terminal's life. Every call is made with the terminal lock held.
class KittyClipboardHandler {
public:
    virtual ~KittyClipboardHandler() = default;

    // One OSC 5522 request: the bytes after "5522;".
    virtual void handle(std::span<const uint8_t> payload) = 0;
    // Asks the delegate again what its clipboards can do; false when the terminal is gone.
    virtual bool refreshCapabilities() = 0;
    virtual KittyClipboardCapabilities lastCapabilities() const = 0;
    // A paste event when one may stand for the paste, else the encoded text.
    virtual TerminalPasteResult paste(const TerminalPasteRequest& request, bool allowUnsafe) = 0;
    // Whether a paste on the location would go as a paste event.
    virtual bool canSendPasteEvent(KittyClipboardLocation /*location*/) { return false; }
    // Forgets all protocol state; a full reset calls it.
    virtual void clear() = 0;
    // The terminal is going away: no call reaches it from here on.
    virtual void terminalDestroyed() = 0;
};

// The kitty graphics images and placements of one terminal as the terminal's own screen operations
// reach them. Made by the extensions when the first graphics command arrives and kept for the
// terminal's life. Every call is made with the terminal lock held. Rows are ring indexes of the
// buffer in use.
class KittyGraphicsHandler {
public:
    virtual ~KittyGraphicsHandler() = default;

    // Text inside the rows top..bottom and columns left..right moved by `delta` rows (negative: up)
    // without leaving the buffer: placements wholly inside move with it, are cut, or go.
    virtual void scrollPlacementsInMargins(int64_t top, int64_t bottom, int64_t left, int64_t right,
                                           int64_t delta) = 0;
    // A full buffer dropped its oldest line: every ring index moved down by one.
    virtual void trimPlacementRows() = 0;
    // Both screens emptied and a transmission in progress dropped (ED 2, RIS).
    virtual void clearAll() = 0;
    // The alternate screen's placements and images removed (entering it, leaving it with clearing,
    // and the setup of a reset).
    virtual void clearAlternateScreen() = 0;
    // A column-mode change cleared the screen: the placements on it go, and unused images.
    virtual void clearScreenForColumnChange() = 0;
    // Advances the animations to now and arms the timer for the next frame due.
    virtual void scheduleAnimationTimer() = 0;
    // The images and placements of the screen in use, for one frame.
    virtual KittyGraphicsRenderSnapshot renderSnapshot() = 0;
    // The terminal is going away: no timer reaches it from here on.
    virtual void terminalDestroyed() = 0;
};

// The protocols above the emulation core that the terminal hands sequences to: sixel images (DCS q),
// kitty graphics commands (APC G) and the kitty clipboard (OSC 5522 and pastes). The engine's kitty
// layer implements them, and a host installs them on each terminal it makes, before the first feed
// (Terminal::setExtensions). A terminal without them ignores sixel strings, graphics commands and
// OSC 5522 requests, answers DEC mode 5522 as not recognised, and types every paste as its text.
class TerminalExtensions {
public:
    // What the DCS dispatcher lets one sixel string take.
    struct SixelLimits {
        int64_t maximumInputBytes = 0;
        int64_t maximumPixels = 0;
        int64_t maximumPixelWrites = 0;
    };

    virtual ~TerminalExtensions() = default;

    // The handler of one sixel string for `terminal`.
    virtual std::shared_ptr<DcsHandler> makeSixelHandler(Terminal& terminal, SixelLimits limits) = 0;
    // One graphics command: the content of an APC string after its "G".
    virtual void handleKittyGraphics(Terminal& terminal, std::span<const uint8_t> content) = 0;
    // The clipboard handler of `terminal`, which keeps it.
    virtual std::shared_ptr<KittyClipboardHandler> makeKittyClipboardProtocol(Terminal& terminal) = 0;
    // The graphics state of `terminal`, which keeps it; none when these extensions keep no images.
    virtual std::shared_ptr<KittyGraphicsHandler> makeKittyGraphicsHandler(Terminal& /*terminal*/) {
        return nullptr;
    }
};

} // namespace pallux
