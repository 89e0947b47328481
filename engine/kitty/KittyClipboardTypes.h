#pragma once

#include <cstdint>

namespace pallux {

// The clipboard directions a host lets programs use over OSC 5522; empty refuses every request.
enum class KittyClipboardPolicy : uint8_t {
    none = 0,
    read = 1,
    write = 2,
};

constexpr KittyClipboardPolicy operator|(KittyClipboardPolicy a, KittyClipboardPolicy b) {
    return static_cast<KittyClipboardPolicy>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr KittyClipboardPolicy operator&(KittyClipboardPolicy a, KittyClipboardPolicy b) {
    return static_cast<KittyClipboardPolicy>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
constexpr KittyClipboardPolicy operator^(KittyClipboardPolicy a, KittyClipboardPolicy b) {
    return static_cast<KittyClipboardPolicy>(static_cast<uint8_t>(a) ^ static_cast<uint8_t>(b));
}
constexpr KittyClipboardPolicy operator~(KittyClipboardPolicy a) {
    return static_cast<KittyClipboardPolicy>(static_cast<uint8_t>(~static_cast<uint8_t>(a)));
}
constexpr KittyClipboardPolicy& operator|=(KittyClipboardPolicy& a, KittyClipboardPolicy b) {
    return a = a | b;
}
constexpr KittyClipboardPolicy& operator&=(KittyClipboardPolicy& a, KittyClipboardPolicy b) {
    return a = a & b;
}
// True when every bit of `member` is set in `policy`.
constexpr bool contains(KittyClipboardPolicy policy, KittyClipboardPolicy member) {
    return (policy & member) == member;
}
constexpr uint8_t rawValue(KittyClipboardPolicy policy) {
    return static_cast<uint8_t>(policy);
}

// What the host's clipboards can do right now, as the delegate reports it.
enum class KittyClipboardCapabilities : uint8_t {
    none = 0,
    standardRead = 1,
    standardWrite = 2,
    primaryRead = 4,
    primaryWrite = 8,
};

constexpr KittyClipboardCapabilities operator|(KittyClipboardCapabilities a, KittyClipboardCapabilities b) {
    return static_cast<KittyClipboardCapabilities>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr KittyClipboardCapabilities operator&(KittyClipboardCapabilities a, KittyClipboardCapabilities b) {
    return static_cast<KittyClipboardCapabilities>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
constexpr KittyClipboardCapabilities operator^(KittyClipboardCapabilities a, KittyClipboardCapabilities b) {
    return static_cast<KittyClipboardCapabilities>(static_cast<uint8_t>(a) ^ static_cast<uint8_t>(b));
}
constexpr KittyClipboardCapabilities operator~(KittyClipboardCapabilities a) {
    return static_cast<KittyClipboardCapabilities>(static_cast<uint8_t>(~static_cast<uint8_t>(a)));
}
constexpr KittyClipboardCapabilities& operator|=(KittyClipboardCapabilities& a,
                                                 KittyClipboardCapabilities b) {
    return a = a | b;
}
constexpr KittyClipboardCapabilities& operator&=(KittyClipboardCapabilities& a,
                                                 KittyClipboardCapabilities b) {
    return a = a & b;
}
// True when every bit of `member` is set in `capabilities`.
constexpr bool contains(KittyClipboardCapabilities capabilities, KittyClipboardCapabilities member) {
    return (capabilities & member) == member;
}
constexpr uint8_t rawValue(KittyClipboardCapabilities capabilities) {
    return static_cast<uint8_t>(capabilities);
}

} // namespace pallux
