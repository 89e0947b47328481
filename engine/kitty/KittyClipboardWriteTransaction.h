#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/emulation/KittyClipboardTypes.h"
#include "engine/kitty/KittyClipboardWire.h"

namespace pallux {

struct TerminalOptions;

// One kitty clipboard write while its packets arrive: base64 chunks are decoded as they come, one
// decoder per MIME representation, under the byte, representation and alias limits. Each operation
// answers none on success or the status that ends the write.
struct KittyClipboardWriteTransaction {
    static constexpr int64_t aliasPayloadLimit = 65536;

    uint64_t serial = 0;
    KittyClipboardLocation location = KittyClipboardLocation::standard;
    std::string id;
    std::string password;
    std::string name;
    int64_t byteLimit = 0;
    int64_t representationLimit = 1;
    int64_t aliasLimit = 0;
    // As first written, in the order first seen; one decoder each.
    std::vector<std::string> mimes;
    std::vector<KittyClipboardBase64Decoder> decoders;
    std::unordered_map<std::string, size_t> indexByMime;
    std::vector<KittyClipboardAlias> aliases;
    std::unordered_map<std::string, size_t> aliasIndexByName;
    int64_t decodedBytes = 0;
    // The representation the last chunk went to.
    std::optional<size_t> activeIndex;

    // Limits from the options: the write limit never below its floor, at least one representation.
    void applyLimits(const TerminalOptions& options);

    // A chunk of one representation. A representation interrupted by another cannot continue.
    std::optional<KittyClipboardStatus> append(std::string_view mime, std::span<const uint8_t> payload);
    // Alias names, separated by white space, for the representation `target`.
    std::optional<KittyClipboardStatus> addAliases(std::string_view target, std::span<const uint8_t> payload);
    // The content; none while a representation ends inside a base64 quartet. Aliases whose target
    // got no representation are dropped. The decoded bytes move into the content.
    std::optional<KittyClipboardWriteContent> commit();
};

} // namespace pallux
