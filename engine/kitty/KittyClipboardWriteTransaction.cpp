/*
 * Gathers the packets of one clipboard write into decoded representations and alias names, then
 * turns them into the content for the host. applyLimits has to run before the first chunk, because
 * the default byte limit is zero. append and addAliases check each other's lower-case index, so a
 * name cannot be both a representation and an alias. A returned status may leave part of a packet
 * applied, so the caller has to discard the transaction. commit moves the decoded bytes out and
 * therefore comes last.
 */
#include "engine/kitty/KittyClipboardWriteTransaction.h"

#include <algorithm>

#include "engine/emulation/TerminalOptions.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

// The limits are copied as numbers, so a later change of the options does not affect a write
// already open.
void KittyClipboardWriteTransaction::applyLimits(const TerminalOptions& options) {
    byteLimit = options.kittyClipboardWriteLimitBytes();
    representationLimit = options.kittyClipboardMaximumRepresentations();
    aliasLimit = options.kittyClipboardMaximumAliases();
}

std::optional<KittyClipboardStatus> KittyClipboardWriteTransaction::append(std::string_view mime,
                                                                           std::span<const uint8_t> payload) {
    if (!KittyClipboardMime::isValid(mime)) return KittyClipboardStatus::einval;
    std::string lowered = kittyClipboardLowered(mime);
    size_t index = 0;
    // Types are compared without regard to case, while mimes keeps the first spelling. For chunks
    // of types A, B, A the third fails: A is indexed but no longer active.
    if (activeIndex && kittyClipboardLowered(mimes[*activeIndex]) == lowered) {
        index = *activeIndex;
    } else {
        if (indexByMime.contains(lowered) || aliasIndexByName.contains(lowered)) return KittyClipboardStatus::einval;
        if (static_cast<int64_t>(mimes.size()) >= representationLimit) return KittyClipboardStatus::efbig;
        index = mimes.size();
        indexByMime.emplace(std::move(lowered), index);
        mimes.emplace_back(mime);
        decoders.emplace_back();
        activeIndex = index;
    }
    KittyClipboardBase64Decoder& decoder = decoders[index];
    // The decoder's own bytes are left out of the sum. With a limit of 100, 30 bytes here and 50
    // elsewhere, it is passed 50, not 20.
    const int64_t others = decodedBytes - static_cast<int64_t>(decoder.decoded.size());
    const auto failure = decoder.append(payload, byteLimit - others);
    // Updated before the failure check, so the total matches what the decoder holds either way.
    decodedBytes = others + static_cast<int64_t>(decoder.decoded.size());
    if (!failure) return std::nullopt;
    return *failure == KittyClipboardBase64Decoder::Failure::overLimit ? KittyClipboardStatus::efbig
                                                                        : KittyClipboardStatus::einval;
}

std::optional<KittyClipboardStatus>
KittyClipboardWriteTransaction::addAliases(std::string_view target, std::span<const uint8_t> payload) {
    if (!KittyClipboardMime::isValid(target)) return KittyClipboardStatus::einval;
    KittyClipboardBase64Decoder decoder;
    if (const auto failure = decoder.append(payload, aliasPayloadLimit))
        return *failure == KittyClipboardBase64Decoder::Failure::overLimit ? KittyClipboardStatus::efbig
                                                                            : KittyClipboardStatus::einval;
    // An alias list must be complete base64 within its own packet; unlike chunk data, it has no
    // decoder that lives on to the next one.
    if (decoder.quartetCount != 0) return KittyClipboardStatus::einval;
    const std::string loweredTarget = kittyClipboardLowered(target);
    std::optional<KittyClipboardStatus> result;
    scanASCIIWords(decoder.decoded, [&](std::span<const uint8_t> word) {
        const std::string name = platform::Utf8::encode(
            platform::Utf8::decode({reinterpret_cast<const char*>(word.data()), word.size()}));
        if (!KittyClipboardMime::isValid(name)) {
            result = KittyClipboardStatus::einval;
            return false;
        }
        std::string lowered = kittyClipboardLowered(name);
        // A name equal to its own target adds nothing and is skipped without an error.
        if (lowered == loweredTarget) return true;
        if (indexByMime.contains(lowered)) {
            result = KittyClipboardStatus::einval;
            return false;
        }
        if (const auto found = aliasIndexByName.find(lowered); found != aliasIndexByName.end()) {
            // Naming an alias again points it to the new target in its old slot, so it does not
            // count against the limit twice.
            aliases[found->second] = {name, std::string(target)};
            return true;
        }
        if (static_cast<int64_t>(aliases.size()) >= aliasLimit) {
            result = KittyClipboardStatus::efbig;
            return false;
        }
        // The size is read before the push, which makes it the index of the new entry.
        aliasIndexByName.emplace(std::move(lowered), aliases.size());
        aliases.push_back({name, std::string(target)});
        return true;
    });
    return result;
}

std::optional<KittyClipboardWriteContent> KittyClipboardWriteTransaction::commit() {
    // All decoders are checked before anything is moved, so a failed commit leaves the data in
    // place.
    if (std::any_of(decoders.begin(), decoders.end(), [](const auto& d) { return d.quartetCount != 0; }))
        return std::nullopt;
    KittyClipboardWriteContent content;
    content.representations.reserve(mimes.size());
    for (size_t i = 0; i < mimes.size(); ++i)
        content.representations.push_back({mimes[i], std::move(decoders[i].decoded)});
    // Targets are checked only now because an alias may arrive before the first chunk of its
    // target.
    for (const auto& alias : aliases)
        if (indexByMime.contains(kittyClipboardLowered(alias.target))) content.aliases.push_back(alias);
    return content;
}

} // namespace pallux
