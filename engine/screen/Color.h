#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pallux {

// How the 240 colours above the 16 base colours are derived.
enum class Ansi256PaletteStrategy : uint8_t {
    xterm = 0,
    base16Lab = 1,
    base16LabHarmonious = 2,
};

// A colour with 16-bit channels. Values never change after construction, so they can be shared
// between threads freely. An 8-bit channel v is stored as v * 257.
class Color {
public:
    constexpr Color(uint16_t red, uint16_t green, uint16_t blue) : red_(red), green_(green), blue_(blue) {}

    // Each argument is clamped to 255 before widening, so out-of-range input saturates.
    static constexpr Color fromRed8(uint16_t red8, uint16_t green8, uint16_t blue8) {
        return Color(widen8(red8), widen8(green8), widen8(blue8));
    }

    constexpr uint16_t red() const { return red_; }
    constexpr uint16_t green() const { return green_; }
    constexpr uint16_t blue() const { return blue_; }

    constexpr bool operator==(const Color&) const = default;

    static const Color& defaultForeground();
    static const Color& defaultBackground();

    // The fixed 16-colour palettes. The engine installs terminalAppColors; the rest are for hosts.
    static const std::vector<Color>& terminalAppColors();
    static const std::vector<Color>& xtermColors();
    static const std::vector<Color>& vgaColors();
    static const std::vector<Color>& paleColors();
    static const std::vector<Color>& defaultInstalledColors();

    // X11 "rgb:rrrr/gggg/bbbb" with four lowercase hex digits per channel.
    std::string formatAsXcolor() const;
    std::string formatted() const { return formatAsXcolor(); }

    // Strict X11 syntax: "#" with 3, 6, 9 or 12 hex digits, or "rgb:" with three 1-4 digit fields.
    static std::optional<Color> parse(std::string_view text);
    // Lenient X11 syntax as it arrives in control-sequence payloads.
    static std::optional<Color> parseColor(std::span<const uint8_t> bytes);
    static std::optional<Color> parseColor(std::string_view text);

    // The initial colours followed by the 6x6x6 cube and the 24-step grey ramp.
    static std::vector<Color> generateXtermPalette(const std::vector<Color>& initialColors);
    // The initial colours followed by a cube and grey ramp interpolated in L*a*b* between the
    // first eight base colours, with the background and foreground as the dark and light ends.
    static std::vector<Color> generateBase16LabPalette(const std::vector<Color>& initialColors,
                                                       std::optional<Color> backgroundColor,
                                                       std::optional<Color> foregroundColor, bool harmonious);

    // CIE L*a*b* with the D65 white point.
    struct LabColor {
        double l;
        double a;
        double b;

        static LabColor fromColor(const Color& color);
        Color toColor() const;
    };

private:
    static constexpr uint16_t widen8(uint16_t v) { return static_cast<uint16_t>((v > 255 ? 255 : v) * 257); }

    uint16_t red_;
    uint16_t green_;
    uint16_t blue_;
};

} // namespace pallux

template <> struct std::hash<pallux::Color> {
    std::size_t operator()(const pallux::Color& c) const noexcept {
        // Packing keeps every channel bit, so distinct colours give distinct keys to the hash.
        uint64_t packed = (uint64_t{c.red()} << 32) | (uint64_t{c.green()} << 16) | uint64_t{c.blue()};
        return std::hash<uint64_t>{}(packed);
    }
};
