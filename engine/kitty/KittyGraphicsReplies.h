#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/kitty/KittyGraphicsControl.h"

namespace pallux {

class Terminal;

// The text of a reply between the APC introducer and the string terminator: "G", the keys i, I, p
// (and r for a frame other than 0) joined by ",", then ";" and the status.
std::string kittyReplyText(std::optional<uint32_t> imageId, std::optional<uint32_t> imageNumber,
                           std::optional<uint32_t> placementId, std::optional<uint32_t> frame,
                           std::string_view status);

// "OK" for a command. Nothing is sent when the command suppresses responses (q=1 or q=2), or when
// neither an image id nor an image number is given.
void sendKittyOk(Terminal& terminal, const KittyGraphicsControl& control, std::optional<uint32_t> imageId,
                 std::optional<uint32_t> imageNumber, std::optional<uint32_t> placementId,
                 std::optional<uint32_t> frame = std::nullopt);

// An error reply with the whole message ("ENOENT: image not found"), keyed by the command's own i,
// I and p. Nothing is sent for q=2, or when the command has neither i nor I.
void sendKittyError(Terminal& terminal, const KittyGraphicsControl& control, std::string_view message);

} // namespace pallux
