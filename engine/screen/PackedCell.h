#pragma once

#include <cstdint>
#include <functional>

namespace pallux {

// How a cell covers its column: the same values the render snapshot uses.
enum class RenderSnapshotWidthState : uint8_t {
    narrow = 0,     // an ordinary cell, width 1
    wide = 1,       // a wide character covering this column and the next, width 2
    spacerTail = 2, // the right half of a wide character, width 0
    spacerHead = 3, // never written; reads as width 0
};

// One screen cell in 64 bits. This layout is shared with the drawing side, which decodes the
// fields directly:
//   bits 0-1   kind: 0 one scalar, 1 grapheme cluster, 2 blank with a palette background,
//              3 blank with an RGB background
//   bits 2-25  content: the scalar, the 1-based cluster id, the palette index (bits 2-9), or
//              red/green/blue in bits 2-9/10-17/18-25
//   bits 26-41 style id (0 for kinds 2 and 3)
//   bits 42-43 width state
//   bit  44    protected against selective erase
//   bits 45-60 payload code (a TinyAtom code, 0 = none)
//   bits 61-63 semantic content code (7 is invalid)
struct PackedCell {
    enum Kind : uint8_t { scalar = 0, grapheme = 1, paletteBlank = 2, rgbBlank = 3 };

    static constexpr int contentShift = 2;
    static constexpr int styleShift = 26;
    static constexpr int widthShift = 42;
    static constexpr int protectedShift = 44;
    static constexpr int payloadShift = 45;
    static constexpr int semanticShift = 61;
    static constexpr uint64_t kindMask = 0x3;
    static constexpr uint64_t contentMask = 0xFFFFFF;
    static constexpr uint64_t styleMask = 0xFFFF;
    static constexpr uint64_t widthMask = 0x3;
    static constexpr uint64_t payloadMask = 0xFFFF;
    static constexpr uint64_t semanticMask = 0x7;

    uint64_t rawValue = 0;

    static constexpr PackedCell make(uint8_t kind, uint32_t content, uint16_t styleId, uint8_t widthState,
                                     bool isProtected, uint16_t payloadCode, uint8_t semanticCode) {
        return PackedCell{
            (uint64_t(kind) & kindMask) | ((uint64_t(content) & contentMask) << contentShift) |
            (uint64_t(styleId) << styleShift) | ((uint64_t(widthState) & widthMask) << widthShift) |
            (uint64_t(isProtected ? 1 : 0) << protectedShift) | (uint64_t(payloadCode) << payloadShift) |
            ((uint64_t(semanticCode) & semanticMask) << semanticShift)};
    }

    constexpr uint8_t kind() const { return rawValue & kindMask; }
    constexpr uint32_t content() const { return (rawValue >> contentShift) & contentMask; }
    constexpr uint16_t styleId() const { return (rawValue >> styleShift) & styleMask; }
    constexpr uint8_t widthStateCode() const { return (rawValue >> widthShift) & widthMask; }
    constexpr RenderSnapshotWidthState widthState() const {
        return static_cast<RenderSnapshotWidthState>(widthStateCode());
    }
    constexpr bool isProtected() const { return (rawValue >> protectedShift) & 1; }
    constexpr uint16_t payloadCode() const { return (rawValue >> payloadShift) & payloadMask; }
    constexpr uint8_t semanticContentCode() const { return (rawValue >> semanticShift) & semanticMask; }
    // Display width of the width state: 1, 2, 0, 0.
    constexpr int width() const {
        switch (widthStateCode()) {
        case 0:
            return 1;
        case 1:
            return 2;
        default:
            return 0;
        }
    }

    constexpr bool hasValidEncoding() const {
        if (semanticContentCode() == 7) return false;
        switch (kind()) {
        case scalar: {
            const uint32_t v = content();
            return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
        }
        case grapheme:
            return content() != 0;
        case paletteBlank:
            return (content() >> 8) == 0;
        default:
            return true;
        }
    }

    constexpr bool operator==(const PackedCell&) const = default;
};

// The style of a packed cell as one number, for run caches: the style id for scalar and cluster
// cells, 0x1000000 + the palette index for palette blanks, 0x2000000 + the colour for RGB blanks.
struct PackedAttributeKey {
    uint32_t rawValue = 0;

    static constexpr PackedAttributeKey of(PackedCell cell) {
        switch (cell.kind()) {
        case PackedCell::paletteBlank:
            return {0x1000000u + (cell.content() & 0xFF)};
        case PackedCell::rgbBlank:
            return {0x2000000u + cell.content()};
        default:
            return {cell.styleId()};
        }
    }

    constexpr bool operator==(const PackedAttributeKey&) const = default;
};

} // namespace pallux

template <> struct std::hash<pallux::PackedCell> {
    size_t operator()(pallux::PackedCell c) const noexcept { return std::hash<uint64_t>()(c.rawValue); }
};

template <> struct std::hash<pallux::PackedAttributeKey> {
    size_t operator()(pallux::PackedAttributeKey k) const noexcept {
        return std::hash<uint32_t>()(k.rawValue);
    }
};
