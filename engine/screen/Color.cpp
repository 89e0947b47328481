/*
 * Parses and prints X11-style color strings, supplies built-in 16-color palettes, and extends a
 * palette with 240 more entries. Parsing has two levels: parse checks the whole string strictly
 * and then hands it to parseColor, which on its own also takes malformed fields. The extension is
 * either a fixed color cube with a grey ramp or one blended between the theme's own colors in Lab
 * space. Lab conversions read and write channels at 8-bit precision, although a color stores 16
 * bits per channel.
 */
#include "engine/screen/Color.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace pallux {

namespace {

// Each entry is 0xRRGGBB: 0xC23621 splits into red 0xC2, green 0x36 and blue 0x21.
std::vector<Color> paletteFromRgb8(const std::array<uint32_t, 16>& rgb) {
    std::vector<Color> colors;
    colors.reserve(rgb.size());
    for (uint32_t v : rgb) {
        colors.push_back(Color::fromRed8(static_cast<uint16_t>((v >> 16) & 0xFF),
                                         static_cast<uint16_t>((v >> 8) & 0xFF),
                                         static_cast<uint16_t>(v & 0xFF)));
    }
    return colors;
}

// Returns an optional because 0 is a valid digit value and cannot also signal a byte that is not
// hex.
std::optional<int> hexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

bool isHex(uint8_t c) {
    return hexValue(c).has_value();
}

// Widens a channel written with `digits` hex digits to 16 bits. X11 replicates the digits, except
// that one digit becomes d * 0x1010 and three digits keep only 16 bits of (v << 4) | (v >> 4).
uint16_t scaleChannel(uint32_t v, int digits) {
    switch (digits) {
    case 1:
        // 0xF becomes 0xF0F0, so the brightest one-digit channel stays below 0xFFFF.
        return static_cast<uint16_t>(v * 0x1010);
    case 2:
        // Multiplying by 257 repeats the byte: 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF.
        return static_cast<uint16_t>(std::min<uint32_t>(v, 255) * 257);
    case 3:
        return static_cast<uint16_t>((v << 4) | (v >> 4));
    default:
        return static_cast<uint16_t>(v);
    }
}

// The length is tested first, so input shorter than the prefix answers false without being read
// past its end.
bool startsWith(std::span<const uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char p, uint8_t b) { return static_cast<uint8_t>(p) == b; });
}

// A view of the caller's text, not a copy; it is valid only as long as that text.
std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Expects '#' in the first byte, which the caller has checked. The total length alone fixes the
// digits per channel: 1 + 3 * digits is 4, 7, 10 or 13.
std::optional<Color> parseHashForm(std::span<const uint8_t> bytes) {
    int digits;
    switch (bytes.size()) {
    case 4:
        digits = 1;
        break;
    case 7:
        digits = 2;
        break;
    case 10:
        digits = 3;
        break;
    case 13:
        digits = 4;
        break;
    default:
        return std::nullopt;
    }
    std::array<uint16_t, 3> channels{};
    for (size_t channel = 0; channel < 3; ++channel) {
        uint32_t v = 0;
        // In "#12ab34" each channel has 2 digits, so green starts at 1 + 1 * 2 = 3 and reads "ab".
        size_t start = 1 + channel * digits;
        for (size_t i = start; i < start + digits; ++i) {
            std::optional<int> d = hexValue(bytes[i]);
            // A byte that is not hex ends only this channel, which keeps the digits read so far;
            // the next one still starts at its fixed position.
            if (!d) break;
            v = v * 16 + static_cast<uint32_t>(*d);
        }
        channels[channel] = scaleChannel(v, digits);
    }
    return Color(channels[0], channels[1], channels[2]);
}

// Reads up to three fields of up to four hex digits. Missing fields stay 0, so "rgb:ff" gives full
// red, and bytes after the third field are ignored.
std::optional<Color> parseRgbForm(std::span<const uint8_t> bytes) {
    size_t pos = 4; // past "rgb:"
    std::array<uint32_t, 3> values{};
    int maxDigits = 0;
    for (uint32_t& v : values) {
        int digits = 0;
        while (digits < 4 && pos < bytes.size()) {
            std::optional<int> d = hexValue(bytes[pos]);
            if (!d) break;
            v = v * 16 + static_cast<uint32_t>(*d);
            ++digits;
            ++pos;
        }
        // A field of four digits needs no separator: "rgb:12345678" reads as 1234, 5678 and 0. Its
        // '/' is skipped only if present.
        if (digits < 4) {
            // Whatever ended the field short is taken as its separator.
            if (pos < bytes.size()) ++pos;
        } else if (pos < bytes.size() && bytes[pos] == '/') {
            ++pos;
        }
        maxDigits = std::max(maxDigits, digits);
    }
    // No digit in any field means there is no color. Otherwise narrow fields count as if
    // zero-padded: in "rgb:f/80/0" the width is 2, so f becomes 0x0F0F.
    if (maxDigits == 0) return std::nullopt;
    // The widest field decides how all three are scaled.
    return Color(scaleChannel(values[0], maxDigits), scaleChannel(values[1], maxDigits),
                 scaleChannel(values[2], maxDigits));
}

// Blends each Lab component separately. t is not clamped; the callers pass values from 0 to 1.
Color::LabColor lerp(const Color::LabColor& x, const Color::LabColor& y, double t) {
    return {x.l + t * (y.l - x.l), x.a + t * (y.a - x.a), x.b + t * (y.b - x.b)};
}

// Undoes the sRGB transfer curve, turning an encoded channel in 0 to 1 into linear light. Dark
// values use the straight segment.
double linearize(double s) {
    return s > 0.04045 ? std::pow((s + 0.055) / 1.055, 2.4) : s / 12.92;
}

// The inverse of linearize. Negative input, which colors outside the sRGB range can produce, takes
// the linear branch and so never reaches pow with a fractional exponent.
double gammaEncode(double v) {
    return v > 0.0031308 ? 1.055 * std::pow(v, 1.0 / 2.4) - 0.055 : 12.92 * v;
}

// The Lab curve: a cube root, replaced near zero by a straight line.
double labF(double t) {
    return t > 0.008856 ? std::pow(t, 1.0 / 3.0) : 7.787 * t + 16.0 / 116.0;
}

// Tests the cube and not t, because the breakpoint 0.008856 is on the scale of labF's input, while
// t is on the scale of its output.
double labFInverse(double t) {
    double cube = t * t * t;
    return cube > 0.008856 ? cube : (t - 16.0 / 116.0) / 7.787;
}

// Rounds to 8 bits first: 0x8A3D is about 137.7 on the 0 to 255 scale and is treated as 138 / 255.
double unitFromChannel(uint16_t channel) {
    double v8 = std::min(std::round(channel / 65535.0 * 255.0), 255.0);
    return v8 / 255.0;
}

// Clamps to 0 to 1 and rounds to 8 bits by adding 0.5 before truncation: 0.5 gives 128, widened to
// 0x8080.
uint16_t channelFromUnit(double v) {
    double scaled = v < 1 ? std::max(v, 0.0) * 255.0 + 0.5 : 255.5;
    int v8 = std::min(static_cast<int>(scaled), 255);
    return static_cast<uint16_t>(v8 * 257);
}

} // namespace

// The local static is built on the first call and lives until the program ends, so callers may
// keep the reference. The palettes below work the same way.
const Color& Color::defaultForeground() {
    static const Color color(0x8A3D, 0x8A3D, 0x8A3D);
    return color;
}

const Color& Color::defaultBackground() {
    static const Color color(0, 0, 0);
    return color;
}

// Eight base colors followed by their eight brighter counterparts, so index 1 is red and index 9
// the brighter red. The palettes below share this order.
const std::vector<Color>& Color::terminalAppColors() {
    static const std::vector<Color> colors =
        paletteFromRgb8({0x000000, 0xC23621, 0x25BC24, 0xADAD27, 0x492EE1, 0xD338D3, 0x33BBC8, 0xCBCCCD,
                         0x818383, 0xFC391F, 0x31E722, 0xEAEC23, 0x5833FF, 0xF935F8, 0x14F0F0, 0xE9EBEB});
    return colors;
}

const std::vector<Color>& Color::xtermColors() {
    static const std::vector<Color> colors =
        paletteFromRgb8({0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
                         0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF});
    return colors;
}

const std::vector<Color>& Color::vgaColors() {
    static const std::vector<Color> colors =
        paletteFromRgb8({0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
                         0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF});
    return colors;
}

const std::vector<Color>& Color::paleColors() {
    static const std::vector<Color> colors =
        paletteFromRgb8({0x2E3436, 0xCC0000, 0x4E9A06, 0xC4A000, 0x3465A4, 0x75507B, 0x06989A, 0xD3D7CF,
                         0x555753, 0xEF2929, 0x8AE234, 0xFCE94F, 0x729FCF, 0xAD7FA8, 0x34E2E2, 0xEEEEEC});
    return colors;
}

const std::vector<Color>& Color::defaultInstalledColors() {
    static const std::vector<Color> colors =
        paletteFromRgb8({0x000000, 0x990001, 0x00A603, 0x999900, 0x0300B2, 0xB200B2, 0x00A5B2, 0xBFBFBF,
                         0x8A898A, 0xE50001, 0x00D800, 0xE5E500, 0x0700FE, 0xE500E5, 0x00E5E5, 0xE5E5E5});
    return colors;
}

std::string Color::formatAsXcolor() const {
    // The text takes 4 + 3 * 4 + 2 = 18 characters plus the terminator. With all four digits
    // written per channel, parsing it gives back the same 16-bit values.
    char buffer[20];
    std::snprintf(buffer, sizeof buffer, "rgb:%04x/%04x/%04x", unsigned{red_}, unsigned{green_},
                  unsigned{blue_});
    return buffer;
}

// Strict entry point: the whole text must be well formed, with no missing, extra or overlong
// fields. Once it is, the lenient parser has nothing left to guess.
std::optional<Color> Color::parse(std::string_view text) {
    if (text.starts_with("#")) {
        std::string_view digits = text.substr(1);
        size_t n = digits.size();
        if (n != 3 && n != 6 && n != 9 && n != 12) return std::nullopt;
        // Without this check parseColor would accept a stray character and shorten that channel.
        if (!std::all_of(digits.begin(), digits.end(),
                         [](char c) { return isHex(static_cast<uint8_t>(c)); })) {
            return std::nullopt;
        }
        return parseColor(text);
    }
    if (text.starts_with("rgb:")) {
        std::string_view rest = text.substr(4);
        int fields = 0;
        while (true) {
            // With no slash left, find answers npos and substr takes the whole rest as the last
            // field. A trailing slash leaves an empty field, which is refused.
            size_t slash = rest.find('/');
            std::string_view field = rest.substr(0, slash);
            if (field.empty() || field.size() > 4) return std::nullopt;
            if (!std::all_of(field.begin(), field.end(),
                             [](char c) { return isHex(static_cast<uint8_t>(c)); })) {
                return std::nullopt;
            }
            ++fields;
            if (slash == std::string_view::npos) break;
            rest = rest.substr(slash + 1);
        }
        // Checked here because parseRgbForm would ignore a fourth field and fill missing ones with
        // 0.
        if (fields != 3) return std::nullopt;
        return parseColor(text);
    }
    return std::nullopt;
}

std::optional<Color> Color::parseColor(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    if (bytes[0] == '#') return parseHashForm(bytes);
    if (startsWith(bytes, "rgb:")) return parseRgbForm(bytes);
    return std::nullopt;
}

std::optional<Color> Color::parseColor(std::string_view text) {
    return parseColor(bytesOf(text));
}

// Appends a 6x6x6 cube and 24 greys after the given colors. The standard 256-color layout, with
// the cube at index 16, needs exactly 16 of them.
std::vector<Color> Color::generateXtermPalette(const std::vector<Color>& initialColors) {
    static constexpr std::array<uint16_t, 6> levels = {0, 95, 135, 175, 215, 255};
    std::vector<Color> palette = initialColors;
    palette.reserve(initialColors.size() + 240);
    for (int i = 0; i < 216; ++i) {
        // i counts in base 6 with red as the highest digit: 123 is 3, 2, 3, giving levels 175,
        // 135, 175 at index 139 of a 256-color palette.
        palette.push_back(Color::fromRed8(levels[i / 36], levels[(i / 6) % 6], levels[i % 6]));
    }
    for (int k = 0; k < 24; ++k) {
        // The greys run from 8 to 238 in steps of 10, so the ramp holds neither black nor white.
        uint16_t grey = static_cast<uint16_t>(8 + 10 * k);
        palette.push_back(Color::fromRed8(grey, grey, grey));
    }
    return palette;
}

std::vector<Color> Color::generateBase16LabPalette(const std::vector<Color>& initialColors,
                                                   std::optional<Color> backgroundColor,
                                                   std::optional<Color> foregroundColor, bool harmonious) {
    // The cube needs eight corner colors; with fewer, the indexing below would run past the end.
    if (initialColors.size() < 8) return generateXtermPalette(initialColors);

    std::array<LabColor, 8> p;
    for (size_t i = 0; i < 8; ++i)
        p[i] = LabColor::fromColor(initialColors[i]);
    // Background and foreground replace colors 0 and 7 as cube corners only; the palette's own
    // first entries stay as given.
    p[0] = LabColor::fromColor(backgroundColor.value_or(initialColors[0]));
    p[7] = LabColor::fromColor(foregroundColor.value_or(initialColors[7]));
    // A dark foreground on a light background would turn the cube upside down; the harmonious
    // variant keeps that on purpose so the cube follows the theme.
    if (p[7].l < p[0].l && !harmonious) std::swap(p[0], p[7]);

    std::vector<Color> palette = initialColors;
    palette.reserve(initialColors.size() + 240);
    // Interpolates between the eight corners, where corner index = red + 2 * green + 4 * blue,
    // counting each axis as 0 or 1. The loops nest red, green, blue, so the entries land in the
    // same order as in generateXtermPalette.
    for (int r = 0; r < 6; ++r) {
        double fr = r / 5.0;
        // Four edges along red, which the green loop narrows to two points and the blue loop to
        // one. At r = 5, g = 0, b = 0 the result is corner 1.
        LabColor c0 = lerp(p[0], p[1], fr);
        LabColor c2 = lerp(p[2], p[3], fr);
        LabColor c4 = lerp(p[4], p[5], fr);
        LabColor c6 = lerp(p[6], p[7], fr);
        for (int g = 0; g < 6; ++g) {
            double fg = g / 5.0;
            LabColor c02 = lerp(c0, c2, fg);
            LabColor c46 = lerp(c4, c6, fg);
            for (int b = 0; b < 6; ++b) {
                double fb = b / 5.0;
                palette.push_back(lerp(c02, c46, fb).toColor());
            }
        }
    }
    // The ends are the cube's corners already, so the ramp leaves them out.
    for (int k = 1; k <= 24; ++k)
        palette.push_back(lerp(p[0], p[7], k / 25.0).toColor());
    return palette;
}

Color::LabColor Color::LabColor::fromColor(const Color& color) {
    double r = linearize(unitFromChannel(color.red()));
    double g = linearize(unitFromChannel(color.green()));
    double b = linearize(unitFromChannel(color.blue()));

    // Converts linear RGB to XYZ relative to the white point. Each divisor equals the sum of its
    // row's weights, so white gives 1, 1, 1 and thus l = 100 with a and b near 0.
    double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    double y = 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
    double z = (0.0193339 * r + 0.119192 * g + 0.9503041 * b) / 1.08883;

    double fx = labF(x);
    double fy = labF(y);
    double fz = labF(z);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Runs fromColor's steps backwards. Blended Lab values can lie outside what RGB can show;
// channelFromUnit then clamps each channel separately.
Color Color::LabColor::toColor() const {
    double fy = (l + 16.0) / 116.0;
    double fx = fy + a / 500.0;
    double fz = fy - b / 200.0;

    double x = labFInverse(fx) * 0.95047;
    double y = labFInverse(fy);
    double z = labFInverse(fz) * 1.08883;

    double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
    double g = -0.969266 * x + 1.8760108 * y + 0.041556 * z;
    double bl = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;

    return Color(channelFromUnit(gammaEncode(r)), channelFromUnit(gammaEncode(g)),
                 channelFromUnit(gammaEncode(bl)));
}

} // namespace pallux
