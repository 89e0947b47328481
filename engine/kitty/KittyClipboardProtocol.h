#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/emulation/KittyClipboardTypes.h"
#include "engine/emulation/TerminalExtensions.h"

namespace pallux {

class Terminal;

// The kitty clipboard protocol (OSC 5522) of one terminal, and the road every paste takes to the
// child. Reaches the host only through the terminal's delegate. Every call is made with the
// terminal lock held.
class KittyClipboardProtocol final : public KittyClipboardHandler {
public:
    // Reads the host's capabilities at once (none without a delegate).
    explicit KittyClipboardProtocol(std::weak_ptr<Terminal> terminal);

    // One OSC 5522 request: the bytes after "5522;".
    void handle(std::span<const uint8_t> payload) override;
    // Asks the delegate again what its clipboards can do; false when the terminal is gone.
    bool refreshCapabilities() override;
    // The one paste entry: a paste event when one may stand for the paste, else the encoded text.
    TerminalPasteResult paste(const TerminalPasteRequest& request, bool allowUnsafe) override;
    // Forgets all protocol state; a full reset calls it.
    void clear() override;
    // The terminal is going away: no call reaches it from here on.
    void terminalDestroyed() override;

    KittyClipboardCapabilities lastCapabilities() const override { return lastCapabilities_; }
    // Raised by clear(); the write flow raises it too.
    uint64_t serial() const { return serial_; }
    // Raised by clear() and the teardown, so that late read continuations know they are stale.
    uint64_t sessionGeneration() const { return sessionGeneration_; }

private:
    std::weak_ptr<Terminal> terminal_;
    uint64_t serial_ = 0;
    uint64_t sessionGeneration_ = 0;
    KittyClipboardCapabilities lastCapabilities_ = KittyClipboardCapabilities::none;
};

} // namespace pallux
