/*
 * Builds the replies to kitty graphics commands and writes them to the terminal as APC sequences.
 * Both senders first check the suppression level and that an image id or number is there to key
 * the reply, then have the body formatted and pass it to one helper that frames it.
 */
#include "engine/kitty/KittyGraphicsReplies.h"

#include "engine/emulation/Terminal.h"

namespace pallux {

std::string kittyReplyText(std::optional<uint32_t> imageId, std::optional<uint32_t> imageNumber,
                           std::optional<uint32_t> placementId, std::optional<uint32_t> frame,
                           std::string_view status) {
    std::string text = "G";
    bool first = true;
    // The comma goes in front of each key but the first: image 7, placement 3 and status OK give
    // "Gi=7,p=3;OK".
    auto key = [&](char letter, uint32_t value) {
        if (!first) text += ',';
        first = false;
        text += letter;
        text += '=';
        text += std::to_string(value);
    };
    if (imageId) key('i', *imageId);
    if (imageNumber) key('I', *imageNumber);
    if (placementId) key('p', *placementId);
    if (frame && *frame != 0) key('r', *frame);
    text += ';';
    text += status;
    return text;
}

namespace {

void sendKittyReply(Terminal& terminal, const std::string& text) {
    // With 8-bit controls the introducer and terminator are one byte each; otherwise they are ESC
    // _ and ESC \.
    const bool eightBit = terminal.cc().send8bit;
    terminal.sendResponse(eightBit ? std::string_view("\x9f") : std::string_view("\x1b_"));
    terminal.sendResponse(text);
    terminal.sendResponse(eightBit ? std::string_view("\x9c") : std::string_view("\x1b\\"));
}

} // namespace

void sendKittyOk(Terminal& terminal, const KittyGraphicsControl& control, std::optional<uint32_t> imageId,
                 std::optional<uint32_t> imageNumber, std::optional<uint32_t> placementId,
                 std::optional<uint32_t> frame) {
    if (control.suppressResponses != 0) return;
    if (!imageId && !imageNumber) return;
    sendKittyReply(terminal, kittyReplyText(imageId, imageNumber, placementId, frame, "OK"));
}

void sendKittyError(Terminal& terminal, const KittyGraphicsControl& control, std::string_view message) {
    // Level 1 silences OK replies but still lets errors out.
    if (control.suppressResponses > 1) return;
    if (!control.imageId && !control.imageNumber) return;
    sendKittyReply(terminal, kittyReplyText(control.imageId, control.imageNumber, control.placementId,
                                            std::nullopt, message));
}

} // namespace pallux
