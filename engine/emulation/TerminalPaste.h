#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Turns pasted bytes into what the child may safely read: no byte the driver would act on, and
// nothing that could end a bracketed paste early.
namespace pallux::TerminalPaste {

// ESC [ 2 0 0 ~ and ESC [ 2 0 1 ~.
inline constexpr std::array<uint8_t, 6> bracketedPasteStart = {0x1B, 0x5B, 0x32, 0x30, 0x30, 0x7E};
inline constexpr std::array<uint8_t, 6> bracketedPasteEnd = {0x1B, 0x5B, 0x32, 0x30, 0x31, 0x7E};

// A line feed outside bracketed paste would run a command; the end marker would leave the bracket.
bool isUnsafe(std::span<const uint8_t> bytes, bool bracketed);

// None when the paste is unsafe and not allowed. Bracketed pastes come wrapped in the markers.
std::optional<std::vector<uint8_t>> encode(std::span<const uint8_t> bytes, bool bracketed,
                                           const std::bitset<256>& terminalControlBytes, bool allowUnsafe);

} // namespace pallux::TerminalPaste
