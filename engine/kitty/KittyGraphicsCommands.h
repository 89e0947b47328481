#pragma once

#include <cstdint>
#include <span>

#include "engine/kitty/KittyGraphicsControl.h"

namespace pallux {

class Terminal;
class KittyGraphicsStore;

// One graphics command: the content of an APC string after its "G". Parses it, joins chunked
// transmissions, runs complete commands against the terminal's image store and sends the replies.
// Called with the terminal lock held.
void handleKittyGraphicsCommand(Terminal& terminal, std::span<const uint8_t> content);

// A complete command (the first chunk's control and every chunk's payload), by its action.
void processKittyGraphics(Terminal& terminal, KittyGraphicsStore& store, const KittyGraphicsControl& control,
                          const KittyGraphicsPayloadChunks& base64Payload);

} // namespace pallux
