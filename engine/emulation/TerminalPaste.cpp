/*
 * Refuses an unsafe paste unless the caller allows it, then rewrites it one byte for one byte, so
 * only the markers change its length.
 */
#include "engine/emulation/TerminalPaste.h"

#include <algorithm>

#include "engine/emulation/TerminalPasteControls.h"

namespace pallux::TerminalPaste {

bool isUnsafe(std::span<const uint8_t> bytes, bool bracketed) {
    if (!bracketed && std::find(bytes.begin(), bytes.end(), uint8_t{0x0A}) != bytes.end()) return true;
    // Checked in both modes; a cut-off marker such as ESC [ 2 0 1 does not match, and empty input
    // is not unsafe.
    return std::search(bytes.begin(), bytes.end(), bracketedPasteEnd.begin(), bracketedPasteEnd.end()) !=
           bytes.end();
}

std::optional<std::vector<uint8_t>> encode(std::span<const uint8_t> bytes, bool bracketed,
                                           const std::bitset<256>& terminalControlBytes, bool allowUnsafe) {
    if (!allowUnsafe && isUnsafe(bytes, bracketed)) return std::nullopt;
    const auto& fixed = TerminalPasteControls::fixedDisallowedBytes();
    std::vector<uint8_t> out;
    // Both markers are 6 bytes, so a 3-byte bracketed paste reserves 15.
    out.reserve(bytes.size() + (bracketed ? 2 * bracketedPasteStart.size() : 0));
    if (bracketed) out.insert(out.end(), bracketedPasteStart.begin(), bracketedPasteStart.end());
    // ESC is always among the fixed bytes, so no marker can appear inside the paste itself.
    for (const uint8_t b : bytes) {
        // Tested before the line feed case: if the host's set holds 0x0A, it becomes a space, not
        // a return.
        if (fixed.test(b) || terminalControlBytes.test(b))
            out.push_back(0x20);
        else if (!bracketed && b == 0x0A)
            out.push_back(0x0D);
        else
            out.push_back(b);
    }
    if (bracketed) out.insert(out.end(), bracketedPasteEnd.begin(), bracketedPasteEnd.end());
    return out;
}

} // namespace pallux::TerminalPaste
