/*
 * Lowers MIME names for comparison and expands a write's aliases into full copies of the data they
 * point to. Types are compared lowered, but the result keeps the spelling the program sent.
 */
#include "engine/emulation/KittyClipboardTypes.h"

#include <unordered_set>

namespace pallux {

std::string kittyClipboardLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<KittyClipboardRepresentation> KittyClipboardWriteContent::flattened() const {
    std::vector<KittyClipboardRepresentation> result = representations;
    std::unordered_set<std::string> taken;
    for (const auto& r : representations)
        taken.insert(kittyClipboardLowered(r.mimeType));
    for (const auto& alias : aliases) {
        std::string name = kittyClipboardLowered(alias.name);
        // The first alias to resolve under a name wins. One whose target is not found does not
        // take its name, so a later alias may still use it.
        if (taken.contains(name)) continue;
        const std::string target = kittyClipboardLowered(alias.target);
        // Only the content's own representations are targets, so an alias of an alias never resolves.
        for (const auto& r : representations) {
            if (kittyClipboardLowered(r.mimeType) != target) continue;
            taken.insert(std::move(name));
            result.push_back({alias.name, r.data});
            break;
        }
    }
    return result;
}

} // namespace pallux
