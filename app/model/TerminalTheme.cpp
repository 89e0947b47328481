/*
 * Keeps the built-in colour themes in one constant table, answers lookups on it by enum value or
 * by stored text, and separately turns a hex text into red, green and blue numbers. A palette
 * request finds the theme's row, takes its light or dark half and splits the packed ANSI string
 * into separate colours, so the caller gets strings of its own. The table is read-only and nothing
 * else is shared, so calls may come in any order. The hex reader does not consult the table.
 */
#include "app/model/TerminalTheme.h"

#include <charconv>
#include <system_error>

#include <QCoreApplication>

namespace velm {

namespace {

// The ANSI colours are packed into one space-separated string in slot order, which splitAtSpaces
// takes apart when a palette is asked for. Plain pointers to literals let the whole table be
// constexpr.
struct PaletteText {
    const char* background;
    const char* foreground;
    const char* cursor;
    const char* selection;
    const char* ansi;
};

struct ThemeEntry {
    TerminalTheme theme;
    std::string_view rawValue;
    const char* name;
    PaletteText light;
    PaletteText dark;
};

// The first row is also what entry() falls back to, so the standard theme has to stay first.
// Adjacent literals join without a separator, hence the space that ends the first ANSI line of
// each palette: without it "8b3ba1" and "007484" would fuse into one piece and leave fifteen
// colours.
constexpr ThemeEntry kThemes[] = {
    {TerminalTheme::standard,
     "default",
     "Default",
     {"ffffff", "1e1e1e", "3d3d3d", "d6d6d6",
      "292929 a72935 156b48 86621a 1e54aa 884396 096c78 707070 6c6c6c b52a39 03754f 926100 1c62b5 8b3ba1 "
      "007484 454545"},
     {"1e1e1e", "e6e6e6", "c8c8c8", "4d4d4d",
      "252525 f08b90 83d6a4 e8ca82 80aff0 c6a1ea 7ed5d9 e0e0e0 8e8e8e ffb1b2 a0e9be ffdfa3 a5c9ff e0baf6 "
      "a2eced f8f8f8"}},
    {TerminalTheme::ionStorm,
     "velm",
     "Ion Storm",
     {"e1eeff", "101e59", "1442c8", "acccff",
      "15234f af134a 086148 805000 1645b8 822bb2 005e76 536c89 435878 be004a 006d41 885000 003bcd 9121bf "
      "006784 243b62"},
     {"09143c", "d3efff", "40e5ff", "254b85",
      "152653 ff6294 51f5a8 ffcc52 80aaff dc89ff 37eaff d6eaff 8aa5d2 ff8eb7 9effbd ffe36e a7c5ff f0adff "
      "93f9ff f5fbff"}},
    {TerminalTheme::phosphor,
     "forest",
     "Phosphor",
     {"eaffbd", "163817", "295b00", "bfdc82",
      "13341d 97372c 216000 685300 145a70 7d4471 005f4b 536b41 425c30 ae2926 006600 755100 035f81 894580 "
      "00684c 2c5126"},
     {"061b10", "a6ff96", "bdff36", "244b20",
      "16391f ff8678 55ff63 eaff46 75cedf d8a2dc 33e9af b9f8a5 83b577 ffab8a 99ff49 f6ff83 a0e8df e8b7e5 "
      "91ffd0 deffb6"}},
    {TerminalTheme::solarFlare,
     "ember",
     "Solar Flare",
     {"ffe8ba", "501c21", "9e2c18", "ffbc82",
      "481921 9c0538 306216 804300 3e438f 8c147b 005e63 705a52 68483e ad0034 296617 8c3800 3548a4 a00576 "
      "005d68 673137"},
     {"390c20", "ffe2ae", "ffb22e", "733037",
      "54202c ff7985 a9ed69 ffce36 9facff ff88cf 61dfc7 ffd4ab d39b86 ff9d84 c9ff8a ffe772 c3c4ff ffa9e2 "
      "90ffe0 fff0c9"}},
    {TerminalTheme::ultraviolet,
     "violet",
     "Ultraviolet",
     {"f1dfff", "40105c", "83119f", "d8abef",
      "391150 ac1254 08603b 705000 3c39a7 9022a6 145c7b 70557c 5f4777 bb0057 00613c 7e4500 4222c5 990098 "
      "005b83 542465"},
     {"2a0a47", "f7dcff", "ff6de3", "693376",
      "42205e ff779f 7de99b ffd463 9da0ff fa78ff 5de3ff ebd8fa b39ac7 ff9bbd acffbf ffe985 c6baff ffa9ff "
      "95eeff fff3ff"}},
    {TerminalTheme::hologram,
     "graphite",
     "Hologram",
     {"d8fff2", "113e48", "89356e", "b7deda",
      "153641 a32750 0d624e 775026 394ea4 922c88 006570 4c6d72 405b6a b91663 006e58 7b4c12 413cad 963098 "
      "006773 2b5258"},
     {"082c31", "d3fff3", "ff9bd8", "30575a",
      "163e46 ff91ac 77efaa f3e493 9bbcff f5a1ed 62f4e5 ceeee3 99babf ffadbf aff9b4 ffecae c1ceff ffc0f6 "
      "a6fff3 f2fffb"}},
};

const ThemeEntry& entry(TerminalTheme theme) {
    for (const ThemeEntry& e : kThemes)
        if (e.theme == theme) return e;
    // Reached only for a value with no row, such as an enumerator added without a table entry.
    return kThemes[0];
}

std::vector<std::string> splitAtSpaces(std::string_view text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        // Neighbouring, leading or trailing spaces give an empty stretch, which is skipped.
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

} // namespace

namespace TerminalThemes {

std::optional<TerminalTheme> fromRawValue(std::string_view rawValue) {
    for (const ThemeEntry& e : kThemes)
        if (e.rawValue == rawValue) return e.theme;
    return std::nullopt;
}

std::string_view rawValue(TerminalTheme theme) {
    return entry(theme).rawValue;
}

QString name(TerminalTheme theme) {
    // The text is spelled out here because Qt's lupdate collects only literals at the call, not
    // names held in a table.
    if (theme == TerminalTheme::standard)
        return QCoreApplication::translate("TerminalTheme", "Default",
                                           "Terminal theme: the original neutral colours");
    return QString::fromUtf8(entry(theme).name);
}

TerminalPalette palette(TerminalTheme theme, bool dark) {
    const PaletteText& text = dark ? entry(theme).dark : entry(theme).light;
    // The order follows the members of TerminalPalette; the first four share a type, so a swap
    // would still compile.
    return {text.background, text.foreground, text.cursor, text.selection, splitAtSpaces(text.ansi)};
}

} // namespace TerminalThemes

namespace Hex {

Rgb rgb(std::string_view text) {
    while (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '#')
        text.remove_suffix(1);
    bool negative = false;
    // from_chars accepts no sign for an unsigned type, so one is taken off by hand; "+-ff" leaves
    // "-ff", which then fails.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Read as a magnitude, so that the one negative value whose magnitude exceeds INT64_MAX still fits.
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, 16);
    // Parsing stops at the first non-digit, so "0xff" ends after the "0" and is refused by the end
    // check.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
    if (magnitude > (negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX})) return {};
    // The bits of the signed value, two's complement for a negative one.
    const uint64_t bits = negative ? ~magnitude + 1 : magnitude;
    // Higher bits fall away: "80ff8000" gives 255, 128, 0, and "-1", with all bits set, gives 255,
    // 255, 255.
    return {int((bits >> 16) & 0xff), int((bits >> 8) & 0xff), int(bits & 0xff)};
}

} // namespace Hex

} // namespace velm
