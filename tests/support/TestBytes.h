#pragma once

// The control strings and byte helpers the engine's tests write into terminals and parsers, spelt
// once for all of them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unicode/Utf8.h"

namespace pallux::test_support {

inline const std::string ESC = "\x1b";
inline const std::string CSI = "\x1b[";
inline const std::string OSC = "\x1b]";
inline const std::string ST = "\x1b\\";
inline const std::string BEL = "\x07";
inline const std::string pasteStart = "\x1b[200~";
inline const std::string pasteEnd = "\x1b[201~";
// One letter two columns wide.
inline const std::string wideZhong = "\xE4\xB8\xAD";

// The bytes of `text`, borrowed: valid while `text` is.
inline std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The bytes of `text`, copied.
inline std::vector<uint8_t> ownedBytesOf(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string textOf(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

inline std::string utf8(std::u32string_view scalars) { return ::platform::Utf8::encode(scalars); }

// `piece`, `times` over.
inline std::string repeated(std::string_view piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// A kitty clipboard packet around `body`.
// A cursor home and then cells `first` ... `first + count - 1` of a flood of styles: cell k in the
// 256-colour pair (k mod 256, k / 256 mod 256), bold and italic, underlined below 65536 and not
// from there on, so that 131,072 cells hold twice a style table's worth of distinct styles.
inline std::string distinctStyleCells(uint32_t first, uint32_t count) {
    std::string out = CSI + "H";
    for (uint32_t k = first; k < first + count; ++k)
        out += CSI + "38;5;" + std::to_string(k % 256) + ";48;5;" + std::to_string((k / 256) % 256) +
               (k < 65536 ? ";1;3;4m" : ";1;3;24m") + char('a' + k % 26);
    return out;
}

inline std::string clipboardPacket(const std::string& body) { return ESC + "]5522;" + body + ESC + "\\"; }

} // namespace pallux::test_support
