#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/util/BitFlags.h"

namespace pallux {

// Style bits of a cell's graphic rendition.
enum class CharacterStyle : uint8_t {
    none = 0,
    bold = 1,
    underline = 2,
    blink = 4,
    inverse = 8,
    invisible = 16,
    dim = 32,
    italic = 64,
    crossedOut = 128,
};

PLATFORM_BIT_FLAGS(CharacterStyle)

// The style bits of a legacy packed attribute word: bits 18-25.
constexpr CharacterStyle characterStyleFromAttribute(int32_t attribute) {
    return static_cast<CharacterStyle>((static_cast<uint32_t>(attribute) >> 18) & 0xFF);
}

enum class UnderlineStyle : uint8_t { none = 0, single = 1, double_ = 2, curly = 3, dotted = 4, dashed = 5 };

constexpr std::optional<UnderlineStyle> underlineStyleFromRawValue(uint8_t raw) {
    if (raw > 5) return std::nullopt;
    return static_cast<UnderlineStyle>(raw);
}

// The graphic rendition of a cell.
// Sixteen bytes, four-byte aligned, so that a copy is whole words: at its natural 15 bytes a copy
// is two overlapping stores, and reading the background back then waits for both.
struct alignas(4) Attribute {
    // A cell colour: a 3-byte payload and a 1-byte tag, the form the cell arena stores.
    class Color {
    public:
        enum class Tag : uint8_t { ansi256 = 0, trueColor = 1, defaultPair = 2 };

        constexpr Color() : payload_{0, 0, 0}, tag_(Tag::defaultPair) {}
        static constexpr Color ansi256(uint8_t code) { return Color(Tag::ansi256, code, 0, 0); }
        static constexpr Color trueColor(uint8_t red, uint8_t green, uint8_t blue) {
            return Color(Tag::trueColor, red, green, blue);
        }
        static constexpr Color defaultColor() { return Color(Tag::defaultPair, 0, 0, 0); }
        static constexpr Color defaultInvertedColor() { return Color(Tag::defaultPair, 1, 0, 0); }
        // From the stored bytes; answers none for a tag the arena never writes.
        static constexpr std::optional<Color> fromBytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t tag) {
            if (tag > 2) return std::nullopt;
            return Color(static_cast<Tag>(tag), b0, b1, b2);
        }

        // The colour as one word: the payload bytes from the lowest, the tag in the top byte.
        constexpr uint32_t bits() const {
            if constexpr (std::endian::native == std::endian::little)
                return std::bit_cast<uint32_t>(*this);
            else
                return payload() | (uint32_t(tag_) << 24);
        }
        // The colour whose bits() these are; only for words bits() made.
        static constexpr Color fromBits(uint32_t bits) {
            if constexpr (std::endian::native == std::endian::little)
                return std::bit_cast<Color>(bits);
            else
                return Color(static_cast<Tag>(bits >> 24), uint8_t(bits), uint8_t(bits >> 8),
                             uint8_t(bits >> 16));
        }

        constexpr Tag tag() const { return tag_; }
        constexpr uint8_t payloadByte(int i) const { return payload_[i]; }
        // The 24-bit little-endian payload.
        constexpr uint32_t payload() const {
            return uint32_t(payload_[0]) | (uint32_t(payload_[1]) << 8) | (uint32_t(payload_[2]) << 16);
        }

        constexpr bool isAnsi256() const { return tag_ == Tag::ansi256; }
        constexpr bool isTrueColor() const { return tag_ == Tag::trueColor; }
        constexpr bool isDefault() const { return tag_ == Tag::defaultPair && payload() == 0; }
        // Any non-zero default payload reads as the inverted default.
        constexpr bool isDefaultInverted() const { return tag_ == Tag::defaultPair && payload() != 0; }
        constexpr uint8_t code() const { return payload_[0]; }
        constexpr uint8_t red() const { return payload_[0]; }
        constexpr uint8_t green() const { return payload_[1]; }
        constexpr uint8_t blue() const { return payload_[2]; }

        // One compare of the whole word, not four of its bytes.
        constexpr bool operator==(const Color& o) const { return bits() == o.bits(); }

    private:
        constexpr Color(Tag tag, uint8_t b0, uint8_t b1, uint8_t b2) : payload_{b0, b1, b2}, tag_(tag) {}
        uint8_t payload_[3];
        Tag tag_;
    };

    Color fg = Color::defaultColor();
    Color bg = Color::defaultColor();
    CharacterStyle style = CharacterStyle::none;
    UnderlineStyle underlineStyle = UnderlineStyle::none;
    std::optional<Color> underlineColor;
    // Always 0; it makes the padding a value, so copies take all 16 bytes at once.
    uint8_t reserved = 0;

    bool operator==(const Attribute&) const = default;

    // Default foreground on the inverted default background: not the default attribute.
    static constexpr Attribute empty() {
        Attribute a;
        a.bg = Color::defaultInvertedColor();
        return a;
    }

    // The SGR parameters that rebuild this attribute after a reset, e.g. "0;1;31;48;2;0;0;255".
    std::string sgrParameters() const;
    // ESC [ parameters m.
    std::string sgrSequence() const;
    // One colour's parameters with base 30 (foreground) or 40 (background); none for a default colour.
    static std::optional<std::string> sgrColorParameters(Color color, int base);
};

static_assert(sizeof(Attribute) == 16);

} // namespace pallux

template <> struct std::hash<pallux::Attribute::Color> {
    size_t operator()(const pallux::Attribute::Color& c) const noexcept {
        return std::hash<uint32_t>()(c.payload() | (uint32_t(c.tag()) << 24));
    }
};

template <> struct std::hash<pallux::Attribute> {
    size_t operator()(const pallux::Attribute& a) const noexcept {
        uint64_t h = std::hash<pallux::Attribute::Color>()(a.fg);
        h = h * 0x100000001B3ull ^ std::hash<pallux::Attribute::Color>()(a.bg);
        h = h * 0x100000001B3ull ^ uint64_t(a.style);
        h = h * 0x100000001B3ull ^ uint64_t(a.underlineStyle);
        h = h * 0x100000001B3ull ^
            (a.underlineColor ? std::hash<pallux::Attribute::Color>()(*a.underlineColor) : 0xFFull << 24);
        return static_cast<size_t>(h);
    }
};
