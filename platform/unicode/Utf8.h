#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::Utf8 {

// A Unicode scalar value: at most U+10FFFF and not a surrogate.
constexpr bool isValidScalar(uint32_t v) {
    return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
}

// Appends the UTF-8 form of a scalar. The caller makes sure it is valid.
inline void append(std::string& out, uint32_t scalar) {
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

inline std::string encode(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars)
        append(out, static_cast<uint32_t>(c));
    return out;
}

// Decodes well-formed UTF-8; each ill-formed sequence becomes U+FFFD.
std::u32string decode(std::string_view text);
// The same into `out`, whose storage is reused.
void decode(std::string_view text, std::u32string& out);

// Whether the text is well-formed UTF-8 throughout.
bool isValid(std::string_view text);

} // namespace platform::Utf8
