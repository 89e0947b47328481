#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/util/BitFlags.h"

namespace platform {

// The modifier bits of a key event. The device-independent flags sit at bits 16 to 23; the low bits
// tell the left key from the right one while it is held.
enum class ModifierFlags : uint32_t {
    none = 0,
    leftControl = 0x0001,
    leftShift = 0x0002,
    rightShift = 0x0004,
    leftCommand = 0x0008,
    rightCommand = 0x0010,
    leftOption = 0x0020,
    rightOption = 0x0040,
    rightControl = 0x2000,
    capsLock = 1u << 16,
    shift = 1u << 17,
    control = 1u << 18,
    // Alt. AltGr is not Option: what it composes is text.
    option = 1u << 19,
    // Super.
    command = 1u << 20,
    // Keypad keys and the four arrow keys.
    numericPad = 1u << 21,
    help = 1u << 22,
    // Keys whose characters are function-key characters (arrows, F keys, the navigation block).
    function = 1u << 23,
    // Num Lock is on (a modifier of its own on Linux keyboards).
    numLock = 1u << 24,
    deviceIndependentMask = 0xFFFF0000,
    deviceDependentMask = 0x0000FFFF,
};

PLATFORM_BIT_FLAGS(ModifierFlags)

enum class KeyEventType : uint8_t { keyDown, keyUp, flagsChanged };

// Virtual key codes of the keys by their place on the keyboard (an ANSI keyboard's layout).
namespace VirtualKeyCode {
inline constexpr uint16_t a = 0;
inline constexpr uint16_t c = 8;
inline constexpr uint16_t o = 31;
inline constexpr uint16_t returnKey = 36;
inline constexpr uint16_t tab = 48;
inline constexpr uint16_t space = 49;
inline constexpr uint16_t deleteKey = 51;
inline constexpr uint16_t escape = 53;
inline constexpr uint16_t rightCommand = 54;
inline constexpr uint16_t command = 55;
inline constexpr uint16_t shift = 56;
inline constexpr uint16_t capsLock = 57;
inline constexpr uint16_t option = 58;
inline constexpr uint16_t control = 59;
inline constexpr uint16_t rightShift = 60;
inline constexpr uint16_t rightOption = 61;
inline constexpr uint16_t rightControl = 62;
inline constexpr uint16_t keypadEnter = 76;
inline constexpr uint16_t keypad5 = 87;
inline constexpr uint16_t leftArrow = 123;
inline constexpr uint16_t rightArrow = 124;
inline constexpr uint16_t downArrow = 125;
inline constexpr uint16_t upArrow = 126;
inline constexpr uint16_t menu = 110;
// Num Lock, which a Mac keyboard does not have: outside the range of the Mac's codes.
inline constexpr uint16_t numLock = 0x0100;
// A key the table has no code for.
inline constexpr uint16_t unknown = 0xFFFF;
} // namespace VirtualKeyCode

// The private-use characters that function keys produce in place of text.
namespace FunctionKeyCharacter {
inline constexpr char32_t upArrow = 0xF700;
inline constexpr char32_t downArrow = 0xF701;
inline constexpr char32_t leftArrow = 0xF702;
inline constexpr char32_t rightArrow = 0xF703;
// F1 to F35 are f1 + 0 ... f1 + 34.
inline constexpr char32_t f1 = 0xF704;
inline constexpr char32_t insert = 0xF727;
inline constexpr char32_t deleteForward = 0xF728;
inline constexpr char32_t home = 0xF729;
inline constexpr char32_t begin = 0xF72A;
inline constexpr char32_t end = 0xF72B;
inline constexpr char32_t pageUp = 0xF72C;
inline constexpr char32_t pageDown = 0xF72D;
inline constexpr char32_t printScreen = 0xF72E;
inline constexpr char32_t scrollLock = 0xF72F;
inline constexpr char32_t pause = 0xF730;
inline constexpr char32_t menu = 0xF735;
inline constexpr char32_t clearLine = 0xF739;
} // namespace FunctionKeyCharacter

// Where a key stands in a dead-key composition (an accent typed first, then the letter).
enum class KeyComposition : uint8_t {
    none,
    // The key was a dead key: `composedText` holds the accent that is pending.
    composing,
    // The key ended a composition: `composedText` holds what it composed.
    composed,
    // The key broke a pending composition off; the accent is dropped.
    cancelled,
};

// One key event as the terminal view reads it, made once from the toolkit's event: which key (by its
// place), its characters with and without the modifiers, and the modifier state. The strings are UTF-8.
struct KeyEvent {
    KeyEventType type = KeyEventType::keyDown;
    uint16_t keyCode = VirtualKeyCode::unknown;
    ModifierFlags modifierFlags = ModifierFlags::none;
    // What the key types with every held modifier applied (Control included).
    std::string characters;
    // What it types with Shift and the lock and level keys, but not Control, Alt or Super.
    std::string charactersIgnoringModifiers;
    // What it types with no modifier at all.
    std::string charactersWithoutModifiers;
    // What it types with Shift alone.
    std::string charactersWithShift;
    // The key is held and the system repeats it.
    bool isARepeat = false;
    KeyComposition composition = KeyComposition::none;
    std::string composedText;

    bool holds(ModifierFlags flag) const { return contains(modifierFlags, flag); }

    bool operator==(const KeyEvent&) const = default;
};

// The first Unicode scalar of a UTF-8 string, or none for an empty or malformed one.
std::optional<char32_t> firstScalar(std::string_view utf8);

} // namespace platform
