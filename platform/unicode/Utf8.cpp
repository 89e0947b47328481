/*
 * Decodes and checks UTF-8 one sequence at a time. Both loops rest on decodeOne, which takes at
 * least one byte even on bad input, so they always reach the end; decoding turns a bad step into
 * U+FFFD, while validation stops at the first one.
 */
#include "platform/unicode/Utf8.h"

#include <cstring>

namespace platform::Utf8 {

namespace {

// One sequence at text[i]: the scalar, or 0xFFFFFFFF when ill-formed, and the bytes it took.
struct Step {
    uint32_t scalar;
    size_t taken;
};
constexpr uint32_t illFormed = 0xFFFFFFFF;

// Needs i < text.size(). For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
Step decodeOne(std::string_view text, size_t i) {
    const size_t n = text.size();
    const auto b0 = static_cast<uint8_t>(text[i]);
    if (b0 < 0x80) return {b0, 1};
    int length = 0;
    uint32_t value = 0;
    uint32_t minimum = 0;
    // C0 and C1 could only start overlong forms and F5 upwards only values past U+10FFFF. With
    // stray continuation bytes they keep length 0 and are ill-formed after one byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, value = b0 & 0x07, minimum = 0x10000;
    }
    int taken = 1;
    bool ok = length > 0;
    for (; ok && taken < length; ++taken) {
        if (i + taken >= n) {
            ok = false;
            break;
        }
        const auto b = static_cast<uint8_t>(text[i + taken]);
        // The offending byte is not taken, so E2 82 41 yields one U+FFFD and then "A".
        if ((b & 0xC0) != 0x80) {
            ok = false;
            break;
        }
        value = (value << 6) | (b & 0x3F);
    }
    if (ok && value >= minimum && isValidScalar(value)) return {value, static_cast<size_t>(length)};
    return {illFormed, static_cast<size_t>(taken)};
}

} // namespace

std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    decode(text, out);
    return out;
}

void decode(std::string_view text, std::u32string& out) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const Step s = decodeOne(text, i);
        out.push_back(s.scalar == illFormed ? 0xFFFD : s.scalar);
        i += s.taken;
    }
}

bool isValid(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        // Eight ASCII bytes at a time: links, titles and paths are mostly ASCII.
        if (i + 8 <= text.size()) {
            uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            // Tests the top bit of all eight bytes at once, whatever the byte order.
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const Step s = decodeOne(text, i);
        if (s.scalar == illFormed) return false;
        i += s.taken;
    }
    return true;
}

} // namespace platform::Utf8
