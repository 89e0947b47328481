#include "engine/kitty/KittyClipboardProtocol.h"

#include <utility>

#include "engine/emulation/Terminal.h"

namespace pallux {

KittyClipboardProtocol::KittyClipboardProtocol(std::weak_ptr<Terminal> terminal)
    : terminal_(std::move(terminal)) {
    if (auto t = terminal_.lock())
        if (auto d = t->delegate()) lastCapabilities_ = d->kittyClipboardCapabilities(*t);
}

// OSC 5522 requests are not answered yet.
void KittyClipboardProtocol::handle(std::span<const uint8_t>) {}

bool KittyClipboardProtocol::refreshCapabilities() {
    auto t = terminal_.lock();
    if (!t) return false;
    auto capabilities = KittyClipboardCapabilities::none;
    if (auto d = t->delegate()) capabilities = d->kittyClipboardCapabilities(*t);
    // Pending reads and writes are not kept yet, so a change has nothing to drop.
    lastCapabilities_ = capabilities;
    return true;
}

TerminalPasteResult KittyClipboardProtocol::paste(const TerminalPasteRequest& request, bool allowUnsafe) {
    auto t = terminal_.lock();
    if (!t) return TerminalPasteResult::failed;
    // Paste events are not sent yet, so a request with a snapshot is typed as its text.
    if (!request.text) return TerminalPasteResult::failed;
    return t->pasteAsText(*request.text, allowUnsafe);
}

void KittyClipboardProtocol::clear() {
    ++serial_;
    ++sessionGeneration_;
}

void KittyClipboardProtocol::terminalDestroyed() {
    terminal_.reset();
    ++sessionGeneration_;
}

} // namespace pallux
