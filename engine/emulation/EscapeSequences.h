#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace pallux {

// The fixed byte sequences sent towards the child for special keys and around pastes. Constant
// arrays, so they need no initialisation at start-up and convert to std::span<const uint8_t>.
namespace EscapeSequences {

inline constexpr auto cmdNewLine = std::to_array<uint8_t>({0x0A});
inline constexpr auto cmdRet = std::to_array<uint8_t>({0x0D});
inline constexpr auto cmdEsc = std::to_array<uint8_t>({0x1B});
inline constexpr auto cmdDel = std::to_array<uint8_t>({0x7F});
inline constexpr auto cmdDelKey = std::to_array<uint8_t>({0x1B, '[', '3', '~'});
inline constexpr auto cmdTab = std::to_array<uint8_t>({0x09});
inline constexpr auto cmdBackTab = std::to_array<uint8_t>({0x1B, '[', 'Z'});
inline constexpr auto cmdInsert = std::to_array<uint8_t>({0x1B, '[', '2', '~'});
inline constexpr auto cmdPageUp = std::to_array<uint8_t>({0x1B, '[', '5', '~'});
inline constexpr auto cmdPageDown = std::to_array<uint8_t>({0x1B, '[', '6', '~'});

// "Normal" with application cursor mode off, "App" with it on.
inline constexpr auto moveUpNormal = std::to_array<uint8_t>({0x1B, '[', 'A'});
inline constexpr auto moveUpApp = std::to_array<uint8_t>({0x1B, 'O', 'A'});
inline constexpr auto moveDownNormal = std::to_array<uint8_t>({0x1B, '[', 'B'});
inline constexpr auto moveDownApp = std::to_array<uint8_t>({0x1B, 'O', 'B'});
inline constexpr auto moveRightNormal = std::to_array<uint8_t>({0x1B, '[', 'C'});
inline constexpr auto moveRightApp = std::to_array<uint8_t>({0x1B, 'O', 'C'});
inline constexpr auto moveLeftNormal = std::to_array<uint8_t>({0x1B, '[', 'D'});
inline constexpr auto moveLeftApp = std::to_array<uint8_t>({0x1B, 'O', 'D'});
inline constexpr auto moveHomeNormal = std::to_array<uint8_t>({0x1B, '[', 'H'});
inline constexpr auto moveHomeApp = std::to_array<uint8_t>({0x1B, 'O', 'H'});
inline constexpr auto moveEndNormal = std::to_array<uint8_t>({0x1B, '[', 'F'});
inline constexpr auto moveEndApp = std::to_array<uint8_t>({0x1B, 'O', 'F'});

// Word-wise movement as Emacs-style line editors bind it (meta-b, meta-f).
inline constexpr auto emacsBack = std::to_array<uint8_t>({0x1B, 'b'});
inline constexpr auto emacsForward = std::to_array<uint8_t>({0x1B, 'f'});
inline constexpr auto controlLeft = std::to_array<uint8_t>({0x1B, '[', '1', ';', '5', 'D'});
inline constexpr auto controlRight = std::to_array<uint8_t>({0x1B, '[', '1', ';', '5', 'C'});

inline constexpr auto bracketedPasteStart = std::to_array<uint8_t>({0x1B, '[', '2', '0', '0', '~'});
inline constexpr auto bracketedPasteEnd = std::to_array<uint8_t>({0x1B, '[', '2', '0', '1', '~'});

namespace detail {
inline constexpr auto f1 = std::to_array<uint8_t>({0x1B, 'O', 'P'});
inline constexpr auto f2 = std::to_array<uint8_t>({0x1B, 'O', 'Q'});
inline constexpr auto f3 = std::to_array<uint8_t>({0x1B, 'O', 'R'});
inline constexpr auto f4 = std::to_array<uint8_t>({0x1B, 'O', 'S'});
// The codes 16 and 22 are skipped: F6 is 17 and F11 is 23.
inline constexpr auto f5 = std::to_array<uint8_t>({0x1B, '[', '1', '5', '~'});
inline constexpr auto f6 = std::to_array<uint8_t>({0x1B, '[', '1', '7', '~'});
inline constexpr auto f7 = std::to_array<uint8_t>({0x1B, '[', '1', '8', '~'});
inline constexpr auto f8 = std::to_array<uint8_t>({0x1B, '[', '1', '9', '~'});
inline constexpr auto f9 = std::to_array<uint8_t>({0x1B, '[', '2', '0', '~'});
inline constexpr auto f10 = std::to_array<uint8_t>({0x1B, '[', '2', '1', '~'});
inline constexpr auto f11 = std::to_array<uint8_t>({0x1B, '[', '2', '3', '~'});
inline constexpr auto f12 = std::to_array<uint8_t>({0x1B, '[', '2', '4', '~'});
} // namespace detail

// F1 to F12 in order (index 0 is F1). The keys differ in length, so the entries are views of the
// arrays above.
inline constexpr std::array<std::span<const uint8_t>, 12> cmdF{
    detail::f1, detail::f2, detail::f3, detail::f4,  detail::f5,  detail::f6,
    detail::f7, detail::f8, detail::f9, detail::f10, detail::f11, detail::f12,
};

} // namespace EscapeSequences
} // namespace pallux
