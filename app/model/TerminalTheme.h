#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

namespace velm {

// One theme's colours for one appearance, each as six lower-case hex digits without "#".
struct TerminalPalette {
    std::string background;
    std::string foreground;
    std::string cursor;
    std::string selection;
    // ANSI colours 0 to 15: 0-7 normal, 8-15 bright.
    std::vector<std::string> ansi;

    bool operator==(const TerminalPalette&) const = default;
};

// The built-in terminal themes. The stored texts are what the settings hold; they differ from the
// display names and must not be derived from them.
enum class TerminalTheme { standard, ionStorm, phosphor, solarFlare, ultraviolet, hologram };

namespace TerminalThemes {

inline constexpr std::array<TerminalTheme, 6> allCases = {
    TerminalTheme::standard,   TerminalTheme::ionStorm,    TerminalTheme::phosphor,
    TerminalTheme::solarFlare, TerminalTheme::ultraviolet, TerminalTheme::hologram};

// The theme whose stored text is exactly `rawValue` (case-sensitive), else none.
std::optional<TerminalTheme> fromRawValue(std::string_view rawValue);
std::string_view rawValue(TerminalTheme theme);
// The display name; only the default theme's is translated.
QString name(TerminalTheme theme);
// A new palette, the dark one when `dark` is true.
TerminalPalette palette(TerminalTheme theme, bool dark);

} // namespace TerminalThemes

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;

    bool operator==(const Rgb&) const = default;
};

namespace Hex {

// The colour of a hex text: "#" trimmed from both ends, the rest read as one base-16 integer with an
// optional sign, and its low 24 bits taken as red, green and blue. A text that does not parse, or a
// value beyond the 64-bit range, is black; a three-digit text is not expanded.
Rgb rgb(std::string_view text);

} // namespace Hex

} // namespace velm
