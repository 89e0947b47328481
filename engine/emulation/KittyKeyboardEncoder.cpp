/*
 * Turns one key event into the bytes a program reads, either in the traditional terminal form or
 * in the kitty keyboard protocol's CSI forms, as the encoder's flags ask. encode() first drops
 * events that must not be reported, then handles pure text and input method results, then the mode
 * that reports every key as an escape sequence. What is left is sent as plain text or goes to
 * encodeNonText(), which picks between the legacy helpers and the CSI builders. An empty optional
 * means that the event sends nothing. The encoder is only read, so one event never affects the
 * next.
 */
#include "engine/emulation/KittyKeyboardEncoder.h"

#include <array>
#include <string_view>
#include <utility>

#include "platform/unicode/Utf8.h"

namespace pallux {
namespace {

using Mods = KittyKeyboardModifiers;
using Flags = KittyKeyboardFlags;
using Key = KittyFunctionalKey;
using EventType = KittyKeyboardEventType;

constexpr std::string_view csi = "\x1b[";
constexpr std::string_view ss3 = "\x1bO";
constexpr char esc = '\x1b';

// Lock keys are often on while typing; they are masked out where they would make a plain key look
// modified.
constexpr Mods lockModifiers = Mods::capsLock | Mods::numLock;
// The modifiers that turn a typed character into a shortcut rather than text.
constexpr Mods shortcutModifiers = Mods::alt | Mods::ctrl | Mods::super | Mods::hyper | Mods::meta;
// The traditional forms refuse these modifiers instead of dropping them, so the caller can choose
// another form or send nothing.
constexpr Mods legacyUnsupportedModifiers = Mods::super | Mods::hyper | Mods::meta;

bool holdsAny(Mods set, Mods members) {
    return (set & members) != Mods::none;
}

uint32_t keyIndex(Key key) {
    return static_cast<uint32_t>(key);
}

// Range tests and the arithmetic built on them depend on the enumerators' order, so moving or
// inserting a key changes the codes that are sent.
bool inRange(Key key, Key first, Key last) {
    return keyIndex(key) >= keyIndex(first) && keyIndex(key) <= keyIndex(last);
}

void appendNumber(std::string& out, uint32_t n) {
    out += std::to_string(n);
}

std::vector<uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

enum class FunctionalForm : uint8_t { letter, tilde, keyCode };

struct FunctionalEncoding {
    FunctionalForm form;
    // The final letter, the number before "~", or the CSI u key code.
    uint32_t value;
};

// Gives each key its number or letter in the kitty protocol. The named cases come first; the rest
// are computed from the key's place in a run of enumerators, so F14 is 57376 + 1 = 57377. The last
// return takes whatever is left and is right only for keys from keypad0 on.
FunctionalEncoding functionalEncoding(Key key) {
    constexpr auto letter = [](char c) { return FunctionalEncoding{FunctionalForm::letter, uint32_t(c)}; };
    constexpr auto tilde = [](uint32_t n) { return FunctionalEncoding{FunctionalForm::tilde, n}; };
    constexpr auto code = [](uint32_t n) { return FunctionalEncoding{FunctionalForm::keyCode, n}; };
    switch (key) {
    case Key::escape:
        return code(27);
    case Key::enter:
        return code(13);
    case Key::tab:
        return code(9);
    case Key::backspace:
        return code(127);
    case Key::insert:
        return tilde(2);
    case Key::delete_:
        return tilde(3);
    case Key::up:
        return letter('A');
    case Key::down:
        return letter('B');
    case Key::left:
        return letter('D');
    case Key::right:
        return letter('C');
    case Key::home:
        return letter('H');
    case Key::end:
        return letter('F');
    case Key::pageUp:
        return tilde(5);
    case Key::pageDown:
        return tilde(6);
    case Key::f1:
        return letter('P');
    case Key::f2:
        return letter('Q');
    // F3 has no letter form here because CSI R is also the shape of a cursor position report.
    case Key::f3:
        return tilde(13);
    case Key::f4:
        return letter('S');
    case Key::menu:
        return code(57363);
    default:
        break;
    }
    if (inRange(key, Key::f5, Key::f12)) {
        // The numbers skip 16 and 22, so they need a table: F6 is entry 1, which is 17.
        static constexpr std::array<uint32_t, 8> numbers = {15, 17, 18, 19, 20, 21, 23, 24};
        return tilde(numbers[keyIndex(key) - keyIndex(Key::f5)]);
    }
    if (inRange(key, Key::f13, Key::f35)) return code(57376 + keyIndex(key) - keyIndex(Key::f13));
    if (inRange(key, Key::capsLock, Key::pause)) return code(57358 + keyIndex(key) - keyIndex(Key::capsLock));
    // The keypad, media and modifier keys run on without a gap.
    return code(57399 + keyIndex(key) - keyIndex(Key::keypad0));
}

std::u32string textCodepoints(const std::optional<std::string>& text) {
    if (!text) return {};
    return platform::Utf8::decode(*text);
}

// Covers the C0 codes, DEL and the C1 codes, that is 0 to 31 and 127 to 159.
bool isControlScalar(char32_t c) {
    return c < 32 || (c >= 127 && c <= 159);
}

bool containsControlScalars(std::u32string_view scalars) {
    for (char32_t c : scalars)
        if (isControlScalar(c)) return true;
    return false;
}

bool hasText(const KittyKeyEvent& event) {
    return event.text && !event.text->empty();
}

// Returns the standard-layout key only when it adds something. A Cyrillic key 1089 with base key
// 99 and its own letter as text reports 99, but if the text is already the base character, or more
// than one character, nothing is reported.
std::optional<uint32_t> validBaseLayoutKey(const KittyKeyEvent& event, uint32_t primaryKeyCode) {
    if (!event.baseLayoutKey || *event.baseLayoutKey == primaryKeyCode) return std::nullopt;
    if (!hasText(event)) return event.baseLayoutKey;
    const std::u32string scalars = textCodepoints(event.text);
    // A composed text says nothing about which key of the standard layout was hit.
    if (scalars.size() != 1) return std::nullopt;
    if (scalars[0] == *event.baseLayoutKey) return std::nullopt;
    return event.baseLayoutKey;
}

// The modifier field: ";" and the bits plus one, and ":" with the event type when one is given.
void appendModifierField(std::string& out, Mods modifiers, std::optional<EventType> eventType) {
    out += ';';
    // The plus one keeps 1 for "no modifiers": ctrl has bit value 4 and is sent as 5. An event
    // type without modifiers therefore still writes a 1 before the colon.
    appendNumber(out, rawValue(modifiers) + 1);
    if (eventType) {
        out += ':';
        appendNumber(out, static_cast<uint32_t>(*eventType));
    }
}

// Builds CSI key[:shifted[:base]][;modifiers[:event]][;text]u. Shift+a with its alternate and text
// reported becomes ESC [ 97:65;2;65 u. The override wins over the event's key; without it, a key
// that has no code of its own is sent as 0.
std::string encodeCsiU(const KittyKeyEvent& event, std::optional<uint32_t> overrideKeyCode, bool includeText,
                       bool includeAlternates, bool includeEventType, bool includeLocks) {
    uint32_t keyCode = 0;
    if (overrideKeyCode) {
        keyCode = *overrideKeyCode;
    } else if (event.key.isUnicode()) {
        keyCode = event.key.codePoint;
    } else if (event.key.isFunctional()) {
        const FunctionalEncoding enc = functionalEncoding(event.key.functionalKey);
        keyCode = enc.form == FunctionalForm::keyCode ? enc.value : 0;
    }

    std::string out(csi);
    appendNumber(out, keyCode);

    // Control codes have no shifted or base-layout form worth reporting.
    if (includeAlternates && keyCode > 31 && keyCode != 127) {
        const std::optional<uint32_t> base = validBaseLayoutKey(event, keyCode);
        if (contains(event.modifiers, Mods::shift) && event.shiftedKey && *event.shiftedKey != keyCode) {
            out += ':';
            appendNumber(out, *event.shiftedKey);
            if (base) {
                out += ':';
                appendNumber(out, *base);
            }
        } else if (base) {
            // The empty field between the colons keeps the base key in third place; with a single
            // colon it would be read as the shifted key.
            out += "::";
            appendNumber(out, *base);
        }
    }

    const Mods modifiers = includeLocks ? event.modifiers : event.modifiers & ~lockModifiers;
    // A press is the default event and is left out, so a simple press stays as short as it can be.
    const bool withEventType = includeEventType && event.eventType != EventType::press;
    const bool wroteModifiers = modifiers != Mods::none || withEventType;
    if (wroteModifiers)
        appendModifierField(out, modifiers, withEventType ? std::optional(event.eventType) : std::nullopt);

    if (includeText) {
        std::u32string scalars = textCodepoints(event.text);
        // Control codes may not appear in the text field, so Enter's "\r" leaves it empty and the
        // field is dropped.
        std::erase_if(scalars, isControlScalar);
        if (!scalars.empty()) {
            // Text is the third field. When no modifier field was written, its empty place still
            // needs a semicolon, as in ESC [ 97;;97 u.
            out += wroteModifiers ? ";" : ";;";
            for (size_t i = 0; i < scalars.size(); ++i) {
                if (i > 0) out += ':';
                appendNumber(out, static_cast<uint32_t>(scalars[i]));
            }
        }
    }

    out += 'u';
    return out;
}

// Letter form: CSI LETTER when nothing needs saying, else CSI number [modifier field] LETTER.
std::string buildCsiWithModifier(uint32_t number, Mods modifiers, std::optional<EventType> eventType,
                                 char terminator, bool omitDefaultNumber) {
    std::string out(csi);
    // Plain Up is ESC [ A, but ctrl+Up needs the number to hold the modifier's place: ESC [ 1;5 A.
    if (omitDefaultNumber && number == 1 && modifiers == Mods::none && !eventType) {
        out += terminator;
        return out;
    }
    appendNumber(out, number);
    if (modifiers != Mods::none || eventType) appendModifierField(out, modifiers, eventType);
    out += terminator;
    return out;
}

// Tilde form: CSI number [modifier field] terminator.
std::string buildCsiWithModifier(uint32_t number, Mods modifiers, std::optional<EventType> eventType,
                                 std::string_view terminator) {
    std::string out(csi);
    appendNumber(out, number);
    if (modifiers != Mods::none || eventType) appendModifierField(out, modifiers, eventType);
    out += terminator;
    return out;
}

// ---- Traditional sequences ----

std::string legacyNavigationSequence(char letter, uint32_t modifier, bool useApplicationSequence) {
    std::string out;
    // `modifier` is the bits plus one, so 1 means none. Only the unmodified key can use the SS3
    // form, which has no place for a parameter; ctrl+Left is ESC [ 1;5 D in either cursor mode.
    if (modifier == 1) {
        out = useApplicationSequence ? ss3 : csi;
    } else {
        out = csi;
        out += "1;";
        appendNumber(out, modifier);
    }
    out += letter;
    return out;
}

std::string legacyTildeSequence(uint32_t number, uint32_t modifier) {
    std::string out(csi);
    appendNumber(out, number);
    if (modifier != 1) {
        out += ';';
        appendNumber(out, modifier);
    }
    out += '~';
    return out;
}

// F1 is 1 ... F35 is 35.
std::optional<uint32_t> legacyFunctionNumber(Key key) {
    if (!inRange(key, Key::f1, Key::f35)) return std::nullopt;
    return keyIndex(key) - keyIndex(Key::f1) + 1;
}

// F1 to F4 have letters and F5 to F12 have tilde numbers. Plain F3 is ESC O R, shift+F3 is ESC [
// 1;2 R and ctrl+F5 is ESC [ 15;5 ~. Numbers above 12 must first go through
// legacyFunctionCapability().
std::optional<std::string> legacyFunctionSequence(uint32_t baseNumber, uint32_t modifier) {
    if (baseNumber >= 1 && baseNumber <= 4) {
        const char letter = "PQRS"[baseNumber - 1];
        std::string out;
        if (modifier == 1) {
            out = ss3;
        } else {
            out = csi;
            out += "1;";
            appendNumber(out, modifier);
        }
        out += letter;
        return out;
    }
    if (baseNumber >= 5 && baseNumber <= 12) {
        static constexpr std::array<uint32_t, 8> numbers = {15, 17, 18, 19, 20, 21, 23, 24};
        return legacyTildeSequence(numbers[baseNumber - 5], modifier);
    }
    return std::nullopt;
}

// The xterm numbering of function keys beyond F12: each block of twelve is F1 to F12 under one
// modifier set (shift, ctrl, shift+ctrl, alt, shift+alt). Gives the base key and its parameter.
std::optional<std::pair<uint32_t, uint32_t>> legacyFunctionCapability(uint32_t number) {
    static constexpr std::array<uint32_t, 6> parameters = {1, 2, 5, 6, 3, 4};
    if (number < 1) return std::nullopt;
    // F13 falls in block 1 and becomes F1 with parameter 2. F35 gives 34 / 12 = block 2 and 34 %
    // 12 + 1 = 11, which is F11 with parameter 5.
    const uint32_t block = (number - 1) / 12;
    if (block >= parameters.size()) return std::nullopt;
    return std::pair{(number - 1) % 12 + 1, parameters[block]};
}

std::optional<std::string> legacySpecialKeySequence(const KittyKeyboardEncoder& encoder, Key key,
                                                    Mods modifiers, EventType eventType) {
    if (eventType == EventType::release) return std::nullopt;
    std::string out;
    // Alt is sent as a leading ESC, so alt+Enter is ESC followed by a carriage return. For a key
    // the switch does not know, this prefix is thrown away with the string.
    if (contains(modifiers, Mods::alt)) out += esc;
    switch (key) {
    case Key::escape:
        out += esc;
        break;
    case Key::enter:
        out += '\r';
        break;
    case Key::tab:
        if (contains(modifiers, Mods::shift))
            (out += csi) += 'Z';
        else
            out += '\t';
        break;
    case Key::backspace:
        // The `||` binds tighter than `?:`, so either the setting or ctrl alone selects 0x08, and
        // both together still send 0x08.
        out += encoder.backspaceSendsControlH || contains(modifiers, Mods::ctrl) ? '\x08' : '\x7f';
        break;
    default:
        return std::nullopt;
    }
    return out;
}

// Keypad keys only; `modifiers` holds no lock bits.
std::optional<std::string> legacyKeypadSequence(const KittyKeyboardEncoder& encoder, Key key,
                                                const std::optional<std::string>& text, Mods modifiers) {
    if (!inRange(key, Key::keypad0, Key::keypadBegin)) return std::nullopt;
    // Application mode covers unmodified keys only; with a modifier held, the key goes on to the
    // text and cursor forms below.
    if (encoder.applicationKeypad && modifiers == Mods::none) {
        // Ordered as the keypad keys; the cursor keys send the digit that shares their key.
        static constexpr std::string_view finals = "pqrstuvwxynojmkMXltvxryswqpnu";
        static_assert(finals.size() == uint32_t(Key::keypadBegin) - uint32_t(Key::keypad0) + 1);
        std::string out(ss3);
        out += finals[keyIndex(key) - keyIndex(Key::keypad0)];
        return out;
    }
    const std::string altPrefix = contains(modifiers, Mods::alt) ? std::string(1, esc) : std::string();
    // Enter is settled before the text check, so it sends a carriage return whatever text the
    // event carries.
    if (key == Key::keypadEnter) return altPrefix + "\r";
    if (text && !text->empty()) return altPrefix + *text;
    const uint32_t m = rawValue(modifiers) + 1;
    // Reached only without text, when the keypad acts as cursor keys. These pass false, so
    // application cursor mode does not change them, and a digit key without text sends nothing.
    switch (key) {
    case Key::keypadLeft:
        return legacyNavigationSequence('D', m, false);
    case Key::keypadRight:
        return legacyNavigationSequence('C', m, false);
    case Key::keypadUp:
        return legacyNavigationSequence('A', m, false);
    case Key::keypadDown:
        return legacyNavigationSequence('B', m, false);
    case Key::keypadHome:
        return legacyNavigationSequence('H', m, false);
    case Key::keypadEnd:
        return legacyNavigationSequence('F', m, false);
    case Key::keypadPageUp:
        return legacyTildeSequence(5, m);
    case Key::keypadPageDown:
        return legacyTildeSequence(6, m);
    case Key::keypadInsert:
        return legacyTildeSequence(2, m);
    case Key::keypadDelete:
        return legacyTildeSequence(3, m);
    default:
        return std::nullopt;
    }
}

// The complete answer for functional keys when no kitty flag is set. Locks are taken out before
// the parameter is computed, so num lock does not turn plain Up into a modified one.
std::optional<std::string> legacyFunctionalKeySequence(const KittyKeyboardEncoder& encoder, Key key,
                                                       const KittyKeyEvent& event) {
    if (event.eventType == EventType::release) return std::nullopt;
    if (holdsAny(event.modifiers, legacyUnsupportedModifiers)) return std::nullopt;
    const Mods held = event.modifiers & ~lockModifiers;
    const uint32_t m = rawValue(held) + 1;

    // An empty result can mean "not a keypad key" or "a keypad key with nothing to send". Both go
    // on, and the second ends in the switch's default.
    if (auto keypad = legacyKeypadSequence(encoder, key, event.text, held)) return keypad;

    if (const std::optional<uint32_t> number = legacyFunctionNumber(key)) {
        if (*number <= 12) return legacyFunctionSequence(*number, m);
        // Beyond F12 the key itself stands for a modified F1 to F12.
        const auto capability = legacyFunctionCapability(*number);
        if (!capability) return std::nullopt;
        return legacyFunctionSequence(capability->first, capability->second);
    }

    switch (key) {
    case Key::escape:
    case Key::enter:
    case Key::tab:
    case Key::backspace:
        return legacySpecialKeySequence(encoder, key, held, event.eventType);
    case Key::insert:
        return legacyTildeSequence(2, m);
    case Key::delete_:
        return legacyTildeSequence(3, m);
    case Key::pageUp:
        return legacyTildeSequence(5, m);
    case Key::pageDown:
        return legacyTildeSequence(6, m);
    case Key::menu:
        // xterm's code for the Menu key (the DEC Do key's).
        return legacyTildeSequence(29, m);
    case Key::up:
        return legacyNavigationSequence('A', m, encoder.applicationCursor);
    case Key::down:
        return legacyNavigationSequence('B', m, encoder.applicationCursor);
    case Key::left:
        return legacyNavigationSequence('D', m, encoder.applicationCursor);
    case Key::right:
        return legacyNavigationSequence('C', m, encoder.applicationCursor);
    case Key::home:
        return legacyNavigationSequence('H', m, encoder.applicationCursor);
    case Key::end:
        return legacyNavigationSequence('F', m, encoder.applicationCursor);
    default:
        return std::nullopt;
    }
}

// The traditional ctrl table: ctrl+c is 99 - 97 + 1 = 3. Digits 2 to 8 stand in for the control
// codes 0, 27 to 31 and 127, while 0, 1 and 9 are sent unchanged. An empty result means that ctrl
// has no special byte for the character.
std::optional<uint8_t> controlByteOf(uint32_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 1);
    switch (c) {
    case ' ':
    case '@':
    case '2':
        return 0;
    case '[':
    case '3':
        return 27;
    case '\\':
    case '4':
        return 28;
    case ']':
    case '5':
        return 29;
    case '^':
    case '6':
    case '~':
        return 30;
    case '_':
    case '/':
    case '7':
        return 31;
    case '?':
    case '8':
        return 127;
    case '0':
    case '1':
    case '9':
        return static_cast<uint8_t>(c);
    default:
        return std::nullopt;
    }
}

// The table holds only ASCII, so lowering ASCII letters is all the lowering it needs.
std::optional<uint8_t> legacyControlMapping(uint32_t codePoint) {
    // Upper and lower case give the same control byte, so 'C' becomes 'c' and then 3.
    const uint32_t lowered = codePoint >= 'A' && codePoint <= 'Z' ? codePoint + ('a' - 'A') : codePoint;
    if (auto byte = controlByteOf(lowered)) return byte;
    return controlByteOf(codePoint);
}

// Gives the traditional bytes of a character key, or nothing when only CSI u can express it. A
// mapped ctrl byte comes before the event's text, and alt puts ESC in front of either: ctrl+alt+c
// is ESC 0x03.
std::optional<std::string> legacyTextKeySequence(const KittyKeyEvent& event) {
    if (event.eventType == EventType::release || !event.key.isUnicode()) return std::nullopt;
    const uint32_t codePoint = event.key.codePoint;
    if (!platform::Utf8::isValidScalar(codePoint)) return std::nullopt;
    if (holdsAny(event.modifiers, legacyUnsupportedModifiers)) return std::nullopt;
    // Shift and ctrl together have no traditional form; the caller reports the key as CSI u.
    if (contains(event.modifiers, Mods::shift | Mods::ctrl)) return std::nullopt;

    std::string out;
    if (contains(event.modifiers, Mods::alt)) out += esc;
    if (contains(event.modifiers, Mods::ctrl)) {
        if (const std::optional<uint8_t> byte = legacyControlMapping(codePoint)) {
            // The byte may be 0, as for ctrl+space. It survives because the string carries its
            // length and is not read as a C string.
            out += static_cast<char>(*byte);
            return out;
        }
    }
    if (hasText(event)) {
        out += *event.text;
        return out;
    }
    // Without text the character comes from the key itself: its shifted form when shift is held
    // and that form is a valid scalar, otherwise the plain one.
    uint32_t character = codePoint;
    if (contains(event.modifiers, Mods::shift) && event.shiftedKey &&
        platform::Utf8::isValidScalar(*event.shiftedKey))
        character = *event.shiftedKey;
    platform::Utf8::append(out, character);
    return out;
}

// Encodes what encode() does not send as text. With no flags, functional keys take the legacy path
// and may send nothing. A character key always gets a sequence: when the legacy form is ruled out
// or cannot express it, as with super+a, it is sent as CSI u.
std::optional<std::string> encodeNonText(const KittyKeyboardEncoder& encoder, const KittyKeyEvent& event,
                                         bool disambiguate, bool includeEventType, bool includeAlternates,
                                         bool includeLocks) {
    if (event.key.isUnicode()) {
        // A repeat or release cannot be marked in the traditional form, so once event types are
        // reported only presses may use it.
        if (!disambiguate && (!includeEventType || event.eventType == EventType::press)) {
            if (auto legacy = legacyTextKeySequence(event)) return legacy;
        }
        return encodeCsiU(event, std::nullopt, false, includeAlternates, includeEventType, includeLocks);
    }
    if (event.key.isNone()) return std::nullopt;

    const Key key = event.key.functionalKey;
    if (encoder.flags == Flags::none) return legacyFunctionalKeySequence(encoder, key, event);

    const Mods modifiers = includeLocks ? event.modifiers : event.modifiers & ~lockModifiers;
    const bool withEventType = includeEventType && event.eventType != EventType::press;
    const std::optional<EventType> eventType = withEventType ? std::optional(event.eventType) : std::nullopt;
    const bool needsModifiers = modifiers != Mods::none || withEventType;

    switch (key) {
    case Key::enter:
    case Key::tab:
    case Key::backspace:
        // Plain Enter, Tab and Backspace keep their traditional bytes, which programs rely on.
        if (disambiguate && needsModifiers)
            return encodeCsiU(event, std::nullopt, false, false, includeEventType, includeLocks);
        // Also the way out for modified keys without disambiguation, so repeated Enter still sends
        // a carriage return and a release sends nothing.
        return legacySpecialKeySequence(encoder, key, event.modifiers, event.eventType);
    case Key::escape:
        // A lone ESC byte cannot be told from the start of a sequence.
        if (disambiguate)
            return encodeCsiU(event, std::nullopt, false, false, includeEventType, includeLocks);
        return legacySpecialKeySequence(encoder, key, event.modifiers, event.eventType);
    default:
        break;
    }

    const FunctionalEncoding enc = functionalEncoding(key);
    switch (enc.form) {
    case FunctionalForm::letter: {
        const char letter = static_cast<char>(enc.value);
        // With disambiguation the CSI form is used even for a plain key, so application cursor
        // mode no longer matters: Up is ESC [ A in both modes.
        if (disambiguate || needsModifiers)
            return buildCsiWithModifier(1, modifiers, eventType, letter, true);
        std::string out;
        // F1, F2 and F4 always use SS3 here, whereas the cursor keys, Home and End follow the
        // cursor mode. F3 never gets this far as it has the tilde form.
        if (key == Key::f1 || key == Key::f2 || key == Key::f4)
            out = ss3;
        else
            out = encoder.applicationCursor ? ss3 : csi;
        out += letter;
        return out;
    }
    case FunctionalForm::tilde:
        return buildCsiWithModifier(enc.value, modifiers, eventType, "~");
    case FunctionalForm::keyCode:
        return encodeCsiU(event, enc.value, false, includeAlternates, includeEventType, includeLocks);
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> toBytes(std::optional<std::string> s) {
    if (!s) return std::nullopt;
    return bytesOf(*s);
}

} // namespace

// Shift-like keys and the caps and num locks type nothing themselves, so encode() reports them
// only when all keys are asked for.
bool isModifierKey(KittyFunctionalKey key) {
    return key == Key::capsLock || key == Key::numLock || inRange(key, Key::leftShift, Key::isoLevel5Shift);
}

// The early returns are in a binding order: unwanted events go first, then keyless text, then text
// produced on Enter or Backspace. Later branches rely on it, for example when they read
// `functionalKey` without testing for an event with no key.
std::optional<std::vector<uint8_t>> KittyKeyboardEncoder::encode(const KittyKeyEvent& event) const {
    const bool reportEvents = contains(flags, Flags::reportEvents);
    const bool reportAllKeys = contains(flags, Flags::reportAllKeys);
    const bool reportAlternates = contains(flags, Flags::reportAlternates);
    const bool isRelease = event.eventType == EventType::release;
    // Text is added only where the event really types something, which a release or a shortcut
    // such as ctrl+c does not.
    const bool embedText = reportAllKeys && contains(flags, Flags::reportText) && !isRelease &&
                           !holdsAny(event.modifiers, shortcutModifiers);
    const bool isModifier = event.key.isFunctional() && isModifierKey(event.key.functionalKey);

    if (isRelease && !reportEvents) return std::nullopt;
    // These three keys keep their traditional bytes unless all keys are reported, so their
    // releases stay silent even when events are reported.
    if (isRelease && !reportAllKeys &&
        (event.key.is(Key::enter) || event.key.is(Key::tab) || event.key.is(Key::backspace)))
        return std::nullopt;
    // The input method owns the keys while it composes; only modifier changes may be reported.
    if (event.composing && !(isModifier && reportAllKeys)) return std::nullopt;
    if (isModifier && !reportAllKeys) return std::nullopt;

    if (event.key.isNone()) {
        if (isRelease || !hasText(event)) return std::nullopt;
        const std::u32string scalars = textCodepoints(event.text);
        // One character with a shortcut modifier is treated as a key press of that character. The
        // text is cleared so that the second pass encodes the key instead of sending the text, and
        // the recursion ends there because the event now has a key.
        if (holdsAny(event.modifiers, shortcutModifiers) && scalars.size() == 1) {
            KittyKeyEvent asKey = event;
            asKey.key = KittyKey::unicode(scalars[0]);
            asKey.text = std::nullopt;
            return encode(asKey);
        }
        // The text field cannot carry control codes: such text goes as it is, or they would be lost.
        if (embedText && !containsControlScalars(scalars))
            return bytesOf(encodeCsiU(event, 0, true, false, reportEvents, true));
        return bytesOf(*event.text);
    }

    // Text an input method produced on Enter or Backspace is the result, not the key.
    if (hasText(event) && (event.key.is(Key::enter) || event.key.is(Key::backspace)) &&
        !containsControlScalars(textCodepoints(event.text))) {
        // Enter that confirms a composed word sends the word and no carriage return. Backspace
        // sends nothing, and neither does a release, which would type the text twice.
        if (event.key.is(Key::backspace) || isRelease) return std::nullopt;
        return bytesOf(*event.text);
    }

    // Every key becomes an escape sequence in this mode, typed characters included, and the lock
    // bits are reported too. Application cursor and keypad modes play no part, and plain Enter is
    // ESC [ 13 u.
    if (reportAllKeys) {
        if (event.key.isUnicode())
            return bytesOf(encodeCsiU(event, std::nullopt, embedText, reportAlternates, reportEvents, true));
        const Key key = event.key.functionalKey;
        if (key == Key::escape)
            return bytesOf(encodeCsiU(event, std::nullopt, false, reportAlternates, reportEvents, true));
        const bool withEventType = reportEvents && !(event.eventType == EventType::press);
        const std::optional<EventType> eventType =
            withEventType ? std::optional(event.eventType) : std::nullopt;
        const FunctionalEncoding enc = functionalEncoding(key);
        switch (enc.form) {
        case FunctionalForm::letter:
            return bytesOf(
                buildCsiWithModifier(1, event.modifiers, eventType, static_cast<char>(enc.value), true));
        case FunctionalForm::tilde:
            return bytesOf(buildCsiWithModifier(enc.value, event.modifiers, eventType, "~"));
        case FunctionalForm::keyCode:
            return bytesOf(encodeCsiU(event, enc.value, embedText, reportAlternates, reportEvents, true));
        }
        return std::nullopt;
    }

    const bool disambiguate = contains(flags, Flags::disambiguate);
    // Lock bits count as soon as one flag is set. With no flags they are left out, so the output
    // matches that of a terminal without the protocol.
    const auto nonText = [&] {
        return toBytes(encodeNonText(*this, event, disambiguate || reportAllKeys, reportEvents,
                                     reportAlternates, flags != Flags::none));
    };
    if (event.key.isFunctional() || !hasText(event)) return nonText();
    // Text typed with alt or ctrl is reported as a key when it must be told apart from plain
    // input, or when a repeat has to be marked as one.
    if (holdsAny(event.modifiers, Mods::alt | Mods::ctrl) &&
        (disambiguate || (reportEvents && event.eventType == EventType::repeatPress)))
        return nonText();
    // The press already sent this text, so sending it on release would type the character again.
    if (isRelease) return std::nullopt;
    return bytesOf(*event.text);
}

} // namespace pallux
