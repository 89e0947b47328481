/*
 * Indexes identifiers once, in the constructor, by the MIME type each starts with; lookups pass
 * through the same key function and return the full identifier.
 */
#include "engine/view/KittyClipboardCatalog.h"

#include "engine/emulation/KittyClipboardTypes.h"
#include "engine/kitty/KittyClipboardWire.h"

namespace pallux {

namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

} // namespace

KittyClipboardCatalog::KittyClipboardCatalog(const std::vector<std::string>& identifiers) {
    for (const auto& identifier : identifiers) {
        // Parameters are dropped: "text/plain;charset=utf-8" gives "text/plain". Without a
        // semicolon, find returns npos and substr keeps the whole text.
        const std::string_view mime = trimmed(std::string_view(identifier).substr(0, identifier.find(';')));
        if (!KittyClipboardMime::isValid(mime)) continue;
        // The first identifier for a key wins; later duplicates add nothing to either container.
        if (identifiersByKey_.try_emplace(kittyClipboardLowered(mime), identifier).second) mimeTypes_.emplace_back(mime);
    }
}

std::optional<std::string> KittyClipboardCatalog::identifier(std::string_view mimeType) const {
    const auto found = identifiersByKey_.find(kittyClipboardLowered(mimeType));
    if (found == identifiersByKey_.end()) return std::nullopt;
    return found->second;
}

} // namespace pallux
