#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/util/BitFlags.h"

namespace pallux {

// The kitty keyboard protocol features a program has asked for on the active screen.
enum class KittyKeyboardFlags : uint32_t {
    none = 0,
    disambiguate = 1,
    reportEvents = 2,
    reportAlternates = 4,
    reportAllKeys = 8,
    reportText = 16,
    knownMask = 31,
};

PLATFORM_BIT_FLAGS(KittyKeyboardFlags)

// The terminal keeps the flags as a plain integer; bits outside the known five are dropped.
constexpr KittyKeyboardFlags kittyKeyboardFlagsFromRawValue(uint32_t raw) {
    return static_cast<KittyKeyboardFlags>(raw) & KittyKeyboardFlags::knownMask;
}

// Held modifiers and lock states. On the wire a modifier field is these bits plus one.
enum class KittyKeyboardModifiers : uint32_t {
    none = 0,
    shift = 1,
    alt = 2,
    ctrl = 4,
    super = 8,
    hyper = 16,
    meta = 32,
    capsLock = 64,
    numLock = 128,
};

PLATFORM_BIT_FLAGS(KittyKeyboardModifiers)

// The raw value is what follows the ":" of a modifier field.
enum class KittyKeyboardEventType : uint32_t {
    press = 1,
    repeatPress = 2,
    release = 3,
};

constexpr std::optional<KittyKeyboardEventType> kittyKeyboardEventTypeFromRawValue(uint32_t raw) {
    if (raw < 1 || raw > 3) return std::nullopt;
    return static_cast<KittyKeyboardEventType>(raw);
}

// The keys that produce no character of their own, in the protocol's order.
enum class KittyFunctionalKey : uint8_t {
    escape,
    enter,
    tab,
    backspace,
    insert,
    // `delete` is a keyword.
    delete_,
    up,
    down,
    left,
    right,
    home,
    end,
    pageUp,
    pageDown,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
    f13,
    f14,
    f15,
    f16,
    f17,
    f18,
    f19,
    f20,
    f21,
    f22,
    f23,
    f24,
    f25,
    f26,
    f27,
    f28,
    f29,
    f30,
    f31,
    f32,
    f33,
    f34,
    f35,
    menu,
    capsLock,
    scrollLock,
    numLock,
    printScreen,
    pause,
    keypad0,
    keypad1,
    keypad2,
    keypad3,
    keypad4,
    keypad5,
    keypad6,
    keypad7,
    keypad8,
    keypad9,
    keypadDecimal,
    keypadDivide,
    keypadMultiply,
    keypadSubtract,
    keypadAdd,
    keypadEnter,
    keypadEqual,
    keypadSeparator,
    keypadLeft,
    keypadRight,
    keypadUp,
    keypadDown,
    keypadPageUp,
    keypadPageDown,
    keypadHome,
    keypadEnd,
    keypadInsert,
    keypadDelete,
    keypadBegin,
    mediaPlay,
    mediaPause,
    mediaPlayPause,
    mediaReverse,
    mediaStop,
    mediaFastForward,
    mediaRewind,
    mediaTrackNext,
    mediaTrackPrevious,
    mediaRecord,
    volumeDown,
    volumeUp,
    volumeMute,
    leftShift,
    leftControl,
    leftAlt,
    leftSuper,
    leftHyper,
    leftMeta,
    rightShift,
    rightControl,
    rightAlt,
    rightSuper,
    rightHyper,
    rightMeta,
    isoLevel3Shift,
    isoLevel5Shift,
};

inline constexpr std::size_t kittyFunctionalKeyCount =
    static_cast<std::size_t>(KittyFunctionalKey::isoLevel5Shift) + 1;

// Caps Lock, Num Lock and the left/right modifier keys through ISO level 5 shift.
bool isModifierKey(KittyFunctionalKey key);

// The key of an event: a character, a functional key, or nothing (an event that carries only text).
struct KittyKey {
    enum class Kind : uint8_t { none, unicode, functional };

    Kind kind = Kind::none;
    // Meaningful only for `unicode`.
    uint32_t codePoint = 0;
    // Meaningful only for `functional`.
    KittyFunctionalKey functionalKey = KittyFunctionalKey::escape;

    static constexpr KittyKey unicode(uint32_t codePoint) { return {Kind::unicode, codePoint, {}}; }
    static constexpr KittyKey functional(KittyFunctionalKey key) { return {Kind::functional, 0, key}; }
    static constexpr KittyKey none() { return {}; }

    constexpr bool isUnicode() const { return kind == Kind::unicode; }
    constexpr bool isFunctional() const { return kind == Kind::functional; }
    constexpr bool isNone() const { return kind == Kind::none; }
    constexpr bool is(KittyFunctionalKey key) const { return isFunctional() && functionalKey == key; }

    bool operator==(const KittyKey&) const = default;
};

struct KittyKeyEvent {
    KittyKey key = KittyKey::none();
    KittyKeyboardModifiers modifiers = KittyKeyboardModifiers::none;
    KittyKeyboardEventType eventType = KittyKeyboardEventType::press;
    // The text the key produces (UTF-8), or none.
    std::optional<std::string> text = std::nullopt;
    // The key's character with shift.
    std::optional<uint32_t> shiftedKey = std::nullopt;
    // The key's character in the standard layout.
    std::optional<uint32_t> baseLayoutKey = std::nullopt;
    // An input method is composing.
    bool composing = false;

    bool operator==(const KittyKeyEvent&) const = default;
};

// Turns one key event into the bytes for the program: kitty keyboard reports as far as `flags` asks,
// the traditional sequences elsewhere. Made per event from the screen's flags and three terminal modes;
// it keeps no state, so it may run on any thread without a lock.
struct KittyKeyboardEncoder {
    KittyKeyboardFlags flags = KittyKeyboardFlags::none;
    // DEC private mode 1.
    bool applicationCursor = false;
    // DEC private mode 66.
    bool applicationKeypad = false;
    // DEC private mode 67, or the view's own setting: Backspace sends 0x08.
    bool backspaceSendsControlH = false;

    // None means: send nothing for this event.
    std::optional<std::vector<uint8_t>> encode(const KittyKeyEvent& event) const;
};

} // namespace pallux
