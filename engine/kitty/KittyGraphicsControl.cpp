/*
 * Splits a command at its first semicolon into control data and payload, then reads the control
 * data in two passes. The first stores the value of each key letter in a table, so a key given
 * twice keeps its last value. The second builds the control from that table, filling in defaults
 * and narrowing values to what each field accepts. A malformed or out-of-range number rejects the
 * whole command, while the payload is passed on undecoded.
 */
#include "engine/kitty/KittyGraphicsControl.h"

#include <array>
#include <charconv>

namespace pallux {

namespace {

// The value of each key letter as read, by letter; none for keys the command did not give.
struct KeyTable {
    // Only ASCII letters are used as keys, and the highest, z, is 122, so 128 entries are enough.
    std::array<std::optional<int64_t>, 128> values{};

    std::optional<int64_t> get(char key) const { return values[static_cast<uint8_t>(key)]; }
};

bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isSignedKey(uint8_t c) { return c == 'z' || c == 'H' || c == 'V'; }

// A decimal text with an optional sign, in the key's range; none otherwise.
std::optional<int64_t> readNumber(std::span<const uint8_t> text, bool isSigned) {
    const char* first = reinterpret_cast<const char*>(text.data());
    const char* last = first + text.size();
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts no plus, and no minus for an
    // unsigned type. A second sign, as in +-5, therefore fails.
    if (first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
    }
    if (first == last) return std::nullopt;
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(first, last, magnitude);
    // Overflow shows up as an error, and trailing characters as an end short of the last one, so
    // 12x is refused and not read as 12.
    if (error != std::errc() || end != last) return std::nullopt;
    if (isSigned) {
        // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
        if (negative ? magnitude > 2'147'483'648ULL : magnitude > 2'147'483'647ULL) return std::nullopt;
        return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    }
    if (magnitude > 4'294'967'295ULL) return std::nullopt;
    // For an unsigned key -0 still reads as 0, while -1 is refused.
    if (negative && magnitude != 0) return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

} // namespace

std::optional<KittyGraphicsCommand> parseKittyGraphicsControl(std::span<const uint8_t> content) {
    size_t split = 0;
    while (split < content.size() && content[split] != ';') ++split;
    const std::span<const uint8_t> controlData = content.first(split);
    const std::span<const uint8_t> payload =
        split < content.size() ? content.subspan(split + 1) : std::span<const uint8_t>();

    KeyTable keys;
    size_t start = 0;
    // The comparison includes the size, so empty control data or a trailing comma yields one last
    // empty pair, which is skipped. After the final pair, start is past the size and the loop
    // ends.
    while (start <= controlData.size()) {
        size_t end = start;
        while (end < controlData.size() && controlData[end] != ',') ++end;
        const auto pair = controlData.subspan(start, end - start);
        start = end + 1;
        size_t equals = 0;
        while (equals < pair.size() && pair[equals] != '=') ++equals;
        if (equals != 1 || !isLetter(pair[0])) continue;
        const auto value = pair.subspan(2);
        // The longest number in range, -2147483648, has 11 characters. A longer value is skipped,
        // and the rest of the command still counts.
        if (value.empty() || value.size() > 11) continue;
        const uint8_t key = pair[0];
        // A single character that is not a digit is stored as its code, so a=t puts 116 in the
        // table and charValue turns it back into a letter.
        if (value.size() == 1 && !(value[0] >= '0' && value[0] <= '9')) {
            keys.values[key] = value[0];
            continue;
        }
        const auto number = readNumber(value, isSignedKey(key));
        if (!number) return std::nullopt;
        keys.values[key] = *number;
    }

    auto intValue = [&](char key, int64_t fallback) { return keys.get(key).value_or(fallback); };
    auto charValue = [&](char key) -> std::optional<char> {
        const auto v = keys.get(key);
        if (!v || *v < 0 || *v >= 256) return std::nullopt;
        return static_cast<char>(static_cast<uint8_t>(*v));
    };
    auto idValue = [&](char key) -> std::optional<uint32_t> {
        const auto v = keys.get(key);
        // Zero means no id, so i=0,I=5 does not count as giving both an id and a number.
        if (!v || *v <= 0) return std::nullopt;
        return static_cast<uint32_t>(*v);
    };

    // The fields are named for transmitting and placing. Animation commands use the same keys in
    // other senses: in a=f, r is the frame to edit, c the base frame and z the gap.
    KittyGraphicsControl c;
    c.action = charValue('a').value_or('t');
    const int64_t quiet = intValue('q', 0);
    // Values other than 0 and 1 act as 2, so q=7 silences errors as well as OKs.
    c.suppressResponses = quiet == 0 || quiet == 1 ? quiet : 2;
    c.format = intValue('f', 32);
    c.transmission = charValue('t').value_or('d');
    c.width = intValue('s', 0);
    c.height = intValue('v', 0);
    c.cropX = intValue('x', 0);
    c.cropY = intValue('y', 0);
    c.cropWidth = intValue('w', 0);
    c.cropHeight = intValue('h', 0);
    c.dataSize = intValue('S', 0);
    c.dataOffset = intValue('O', 0);
    c.imageId = idValue('i');
    c.imageNumber = idValue('I');
    c.placementId = idValue('p');
    c.parentImageId = idValue('P');
    c.parentPlacementId = idValue('Q');
    c.offsetH = intValue('H', 0);
    c.offsetV = intValue('V', 0);
    c.pixelOffsetX = intValue('X', 0);
    c.pixelOffsetY = intValue('Y', 0);
    c.unicodePlaceholder = intValue('U', 0);
    c.zIndex = intValue('z', 0);
    // Only data sent directly in the command can be chunked. With another medium m is ignored and
    // the command runs at once.
    c.more = intValue('m', 0) > 0 && c.transmission == 'd' ? 1 : 0;
    c.compression = charValue('o');
    c.columns = intValue('c', 0);
    c.rows = intValue('r', 0);
    c.cursorPolicy = intValue('C', 0);
    c.deleteMode = charValue('d');
    c.usage = static_cast<uint32_t>(intValue('N', 0));
    return KittyGraphicsCommand{c, payload};
}

} // namespace pallux
