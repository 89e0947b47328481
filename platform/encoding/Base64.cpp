/*
 * Converts between groups of three bytes and four characters, packing each group into the low 24
 * bits of an integer, first element highest. Decoding looks characters up in a table derived at
 * compile time from the encoder's alphabet, so the two directions stay in step. Only the last
 * group may be partial, and both directions treat it specially.
 */
#include "platform/encoding/Base64.h"

#include <array>

namespace platform::Base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t invalid = 0xFF;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
    std::array<uint8_t, 256> table{};
    for (auto& v : table)
        v = invalid;
    // Characters not listed in the alphabet stay invalid, "=" among them, which is how decode
    // rejects misplaced padding.
    for (uint8_t i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(alphabet[i])] = i;
    return table;
}

constexpr std::array<uint8_t, 256> decodeTable = makeDecodeTable();

} // namespace

std::string encode(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out.push_back(alphabet[group >> 18]);
        out.push_back(alphabet[(group >> 12) & 0x3F]);
        out.push_back(alphabet[(group >> 6) & 0x3F]);
        out.push_back(alphabet[group & 0x3F]);
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Absent bytes count as zero: the single byte 0x66 gives 0x660000, whose top two indices
        // are 25 and 32, hence "Zg==".
        const uint32_t group = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        out.push_back(alphabet[group >> 18]);
        out.push_back(alphabet[(group >> 12) & 0x3F]);
        out.push_back(rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::vector<uint8_t>> decode(std::string_view text, Leftover leftover) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding counts only at the very end: "=" in positions 3 and 4, or in position 4 alone.
        size_t padding = 0;
        // "====" counts as two padding characters, then fails below because its first "=" is not
        // in the table.
        if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        uint32_t group = 0;
        for (size_t k = 0; k < 4 - padding; ++k) {
            const uint8_t v = decodeTable[static_cast<uint8_t>(text[i + k])];
            if (v == invalid) return std::nullopt;
            group |= uint32_t(v) << (18 - 6 * k);
        }
        // Masks the bits that yield no output byte: "Zh==" gives 0x661000, and the leftover 0x1000
        // fails only under mustBeZero.
        const uint32_t unused = padding == 2 ? 0xFFFF : padding == 1 ? 0xFF : 0;
        if (leftover == Leftover::mustBeZero && (group & unused) != 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(group >> 16));
        if (padding < 2) out.push_back(static_cast<uint8_t>(group >> 8));
        if (padding < 1) out.push_back(static_cast<uint8_t>(group));
    }
    return out;
}

} // namespace platform::Base64
