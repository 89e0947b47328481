// The view's key path: key-down, key-up and modifier changes, in the legacy branch (kitty flags zero)
// and the kitty branch, and the kitty protocol's view of a key record.
#include "engine/view/TerminalViewKeyboard.h"

#include <QChar>

#include <array>
#include <unordered_map>

#include "engine/emulation/EscapeSequences.h"
#include "engine/emulation/Terminal.h"
#include "platform/ui/KeyBindings.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

namespace {

using platform::KeyEvent;
using platform::ModifierFlags;
using Flags = KittyKeyboardFlags;
using Mods = KittyKeyboardModifiers;
using EventType = KittyKeyboardEventType;
using Key = KittyFunctionalKey;
namespace Code = platform::VirtualKeyCode;
namespace Fn = platform::FunctionKeyCharacter;

// Relies on the four arrow codes being consecutive, with leftArrow lowest and upArrow highest. It
// separates the arrow keys proper from keypad keys that carry the same arrow characters.
bool isRegularArrowKeyCode(uint16_t keyCode) {
    return keyCode >= Code::leftArrow && keyCode <= Code::upArrow;
}

std::optional<char32_t> firstScalarOf(std::string_view text) {
    return platform::firstScalar(text);
}

// The key's character on the US layout, by its key code.
const std::unordered_map<uint16_t, char32_t>& kittyBaseLayoutKeyMap() {
    // Built once, on the first call, and never changed afterwards, so the reference handed out
    // stays valid for the life of the program.
    static const std::unordered_map<uint16_t, char32_t> map = [] {
        std::unordered_map<uint16_t, char32_t> m;
        // Gives consecutive key codes to the characters of a string: run(11, "bqwerty") makes 11
        // 'b', 12 'q' and so on up to 17 't'. The runs do not overlap, and codes 10, 36 and 48
        // fall between them and have no entry.
        const auto run = [&m](uint16_t first, std::u32string_view characters) {
            for (size_t i = 0; i < characters.size(); ++i)
                m.emplace(static_cast<uint16_t>(first + i), characters[i]);
        };
        run(0, U"asdfhgzxcv");
        run(11, U"bqwerty");
        // The order is that of the key codes, not of the digits: 22 is '6', 23 is '5', 24 is '=',
        // 25 is '9' and 26 is '7'. Sorting the string would assign the wrong keys.
        run(18, U"123465=97-80");
        run(30, U"]ou[ip");
        run(37, U"lj'k;\\,/nm.");
        run(49, U" `");
        return m;
    }();
    return map;
}

// Compares one byte, so a character of several UTF-8 bytes never matches, and neither does the
// other case: 'O' is not 'o'.
bool sameSingleCharacter(std::string_view characters, char c) {
    return characters.size() == 1 && characters[0] == c;
}

} // namespace

// ---- The kitty protocol's view of a key record.

std::optional<KittyFunctionalKey> kittyFunctionalKey(const KeyEvent& event) {
    // Keypad keys that type something are known by key code and are settled first, whatever
    // characters they carry. The rest are judged by their function-key character: first as keypad
    // navigation, then as the ordinary keys.
    switch (event.keyCode) {
    case 65:
        return Key::keypadDecimal;
    case 67:
        return Key::keypadMultiply;
    case 69:
        return Key::keypadAdd;
    case 71:
        return Key::keypadBegin;
    case 75:
        return Key::keypadDivide;
    case Code::keypadEnter:
        return Key::keypadEnter;
    case 78:
        return Key::keypadSubtract;
    case 81:
        return Key::keypadEqual;
    case 91:
        return Key::keypad8;
    case 92:
        return Key::keypad9;
    default:
        // Codes 82 to 89 are the digits 0 to 7, so 89 gives keypad0 + 7. Code 90 lies between 7
        // and 8, which is why 8 and 9 have cases of their own. The sum needs the keypad digits to
        // be consecutive in the enum.
        if (event.keyCode >= 82 && event.keyCode <= 89)
            return static_cast<Key>(static_cast<uint32_t>(Key::keypad0) + event.keyCode - 82);
        break;
    }
    const std::optional<char32_t> scalar = firstScalarOf(event.charactersIgnoringModifiers);
    if (!scalar) return std::nullopt;
    // An arrow key may hold the numericPad flag too, so the key code decides: a regular arrow
    // skips this switch and becomes Key::left, while another key with the same character becomes
    // Key::keypadLeft.
    if (event.holds(ModifierFlags::numericPad) && !isRegularArrowKeyCode(event.keyCode)) {
        switch (*scalar) {
        case Fn::upArrow:
            return Key::keypadUp;
        case Fn::downArrow:
            return Key::keypadDown;
        case Fn::leftArrow:
            return Key::keypadLeft;
        case Fn::rightArrow:
            return Key::keypadRight;
        case Fn::insert:
            return Key::keypadInsert;
        case Fn::deleteForward:
            return Key::keypadDelete;
        case Fn::home:
            return Key::keypadHome;
        case Fn::end:
            return Key::keypadEnd;
        case Fn::pageUp:
            return Key::keypadPageUp;
        case Fn::pageDown:
            return Key::keypadPageDown;
        // A keypad key with some other character is not rejected here; it goes on to the general
        // switch below.
        default:
            break;
        }
    }
    switch (*scalar) {
    case Fn::upArrow:
        return Key::up;
    case Fn::downArrow:
        return Key::down;
    case Fn::leftArrow:
        return Key::left;
    case Fn::rightArrow:
        return Key::right;
    case Fn::insert:
        return Key::insert;
    case Fn::deleteForward:
        return Key::delete_;
    case Fn::home:
        return Key::home;
    case Fn::end:
        return Key::end;
    case Fn::pageUp:
        return Key::pageUp;
    case Fn::pageDown:
        return Key::pageDown;
    case Fn::printScreen:
        return Key::printScreen;
    case Fn::scrollLock:
        return Key::scrollLock;
    case Fn::pause:
        return Key::pause;
    case Fn::menu:
        return Key::menu;
    default:
        break;
    }
    // F1 to F35 run on without a gap.
    if (*scalar >= Fn::f1 && *scalar <= Fn::f1 + 34)
        return static_cast<Key>(static_cast<uint32_t>(Key::f1) + (*scalar - Fn::f1));
    // Return, Tab, Backspace and Escape have no case above, so they normally end here too.
    // optionIsMeta and sendMetaTextlessKey therefore recognise them by key code.
    return std::nullopt;
}

// Gives the ordinary key for a keypad navigation key, and nothing for digits and operators. Begin
// has no ordinary twin, so it maps to itself, and keyDownLegacy tests for exactly that value.
std::optional<KittyFunctionalKey> legacyNavigationKeyOfKeypad(KittyFunctionalKey key) {
    switch (key) {
    case Key::keypadLeft:
        return Key::left;
    case Key::keypadRight:
        return Key::right;
    case Key::keypadUp:
        return Key::up;
    case Key::keypadDown:
        return Key::down;
    case Key::keypadPageUp:
        return Key::pageUp;
    case Key::keypadPageDown:
        return Key::pageDown;
    case Key::keypadHome:
        return Key::home;
    case Key::keypadEnd:
        return Key::end;
    case Key::keypadInsert:
        return Key::insert;
    case Key::keypadDelete:
        return Key::delete_;
    case Key::keypadBegin:
        return Key::keypadBegin;
    default:
        return std::nullopt;
    }
}

std::optional<char32_t> kittyBaseLayoutKey(const KeyEvent& event) {
    const auto& map = kittyBaseLayoutKeyMap();
    const auto it = map.find(event.keyCode);
    // A key outside the table has no US character; callers then leave out the alternate key or the
    // control form they would have derived from it.
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> kittyTextForFunctionalKey(KittyFunctionalKey key, const KeyEvent& event) {
    // The range test depends on the enum order from keypad0 to keypadAdd. Keys that type nothing,
    // such as the navigation keys, must stay outside it, or they would be reported with text.
    const bool typesText = (static_cast<uint32_t>(key) >= static_cast<uint32_t>(Key::keypad0) &&
                            static_cast<uint32_t>(key) <= static_cast<uint32_t>(Key::keypadAdd)) ||
                           key == Key::keypadEqual || key == Key::keypadSeparator;
    if (!typesText) return std::nullopt;
    // Prefers what the key really typed and falls back to the characters without modifiers. When
    // both are empty the result is no value rather than an empty string.
    const std::string& text = event.characters.empty() ? event.charactersIgnoringModifiers : event.characters;
    if (text.empty()) return std::nullopt;
    return text;
}

// Works from the key code because the modifier flags alone do not say which key was struck. The
// codes without a side in their name stand for the left keys.
std::optional<KittyFunctionalKey> kittyModifierKey(uint16_t keyCode) {
    switch (keyCode) {
    case Code::numLock:
        return Key::numLock;
    case Code::rightCommand:
        return Key::rightSuper;
    case Code::command:
        return Key::leftSuper;
    case Code::shift:
        return Key::leftShift;
    case Code::capsLock:
        return Key::capsLock;
    case Code::option:
        return Key::leftAlt;
    case Code::control:
        return Key::leftControl;
    case Code::rightShift:
        return Key::rightShift;
    case Code::rightOption:
        return Key::rightAlt;
    case Code::rightControl:
        return Key::rightControl;
    default:
        return std::nullopt;
    }
}

// Tells whether the key is down after the change, which flagsChanged turns into a press or a
// release. For Caps Lock and Num Lock the answer is the state of the lock, not of the key.
std::optional<bool> kittyModifierIsPressed(KittyFunctionalKey key, ModifierFlags flags) {
    using F = ModifierFlags;
    if (key == Key::capsLock) return contains(flags, F::capsLock);
    if (key == Key::numLock) return contains(flags, F::numLock);
    // For one modifier key: its own side's flag, the opposite side's flag, and the flag that
    // covers both sides.
    struct Sides {
        F self, other, whole;
    };
    std::optional<Sides> sides;
    switch (key) {
    case Key::leftControl:
        sides = Sides{F::leftControl, F::rightControl, F::control};
        break;
    case Key::rightControl:
        sides = Sides{F::rightControl, F::leftControl, F::control};
        break;
    case Key::leftShift:
        sides = Sides{F::leftShift, F::rightShift, F::shift};
        break;
    case Key::rightShift:
        sides = Sides{F::rightShift, F::leftShift, F::shift};
        break;
    case Key::leftSuper:
        sides = Sides{F::leftCommand, F::rightCommand, F::command};
        break;
    case Key::rightSuper:
        sides = Sides{F::rightCommand, F::leftCommand, F::command};
        break;
    case Key::leftAlt:
        sides = Sides{F::leftOption, F::rightOption, F::option};
        break;
    case Key::rightAlt:
        sides = Sides{F::rightOption, F::leftOption, F::option};
        break;
    default:
        return std::nullopt;
    }
    // When either side flag is present, the key's own flag decides. If left Shift goes up while
    // right Shift is held, the common shift flag is still set, but leftShift is not, so the result
    // is rightly false.
    if (contains(flags, sides->self) || contains(flags, sides->other)) return contains(flags, sides->self);
    // With no side flag at all, either both keys are up or the platform reports no sides; the
    // common flag then gives the best answer there is.
    return contains(flags, sides->whole);
}

// ---- Static helpers.

std::vector<uint8_t> TerminalViewKeyboard::applyControlToEventCharacters(std::string_view characters) {
    // An empty result means "no control form". It is different from the single zero byte for '@',
    // '2' and space, so callers must test for emptiness and not for the value. A non-ASCII
    // character has several bytes and ends here.
    if (characters.size() != 1) return {};
    const char c = characters[0];
    // 'C' is 67 and 'c' is 99, so both give 3.
    if (c >= 'A' && c <= 'Z') return {static_cast<uint8_t>(c - 64)};
    if (c >= 'a' && c <= 'z') return {static_cast<uint8_t>(c - 96)};
    // The digits 2 to 8 give the same codes as the punctuation listed beside them: Control with
    // '3' is 27, just as with '['.
    switch (c) {
    case '\\':
    case '4':
        return {28};
    case '_':
    case '/':
    case '7':
        return {31};
    case ']':
    case '5':
        return {29};
    case '[':
    case '3':
        return {27};
    case '^':
    case '6':
        return {30};
    case ' ':
    case '@':
    case '2':
        return {0};
    case '?':
    case '8':
        return {127};
    default:
        return {};
    }
}

namespace {

std::optional<char32_t> singleControlScalar(std::string_view text) {
    // Malformed UTF-8 is turned away before decoding, so only a well-formed single control
    // character gets through.
    if (!platform::Utf8::isValid(text)) return std::nullopt;
    const std::u32string scalars = platform::Utf8::decode(text);
    if (scalars.size() != 1) return std::nullopt;
    if (scalars[0] < 0x20 || scalars[0] == 0x7F) return scalars[0];
    return std::nullopt;
}

} // namespace

bool TerminalViewKeyboard::isPlainPrintableText(std::string_view text) {
    // Empty text counts as not printable, so a caller that gets true has at least one character to
    // send.
    if (text.empty()) return false;
    // One control character anywhere rejects the whole text: the range below 0x20, DEL, and 0x80
    // to 0x9F.
    for (const char32_t c : platform::Utf8::decode(text))
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    return true;
}

// ---- Terminal state, each read under the lock alone.

KittyKeyboardFlags TerminalViewKeyboard::kittyFlags() {
    Terminal& terminal = host_.terminal();
    // The lock covers this read only. The program can change the flags right afterwards, so code
    // that needs one consistent answer should read once and pass the value on, as keyDown does.
    const int64_t raw = terminal.terminalLock().withLock([&] { return terminal.keyboardEnhancementFlags(); });
    return kittyKeyboardFlagsFromRawValue(static_cast<uint32_t>(raw));
}

bool TerminalViewKeyboard::applicationCursor() {
    Terminal& terminal = host_.terminal();
    return terminal.terminalLock().withLock([&] { return terminal.applicationCursor(); });
}

bool TerminalViewKeyboard::backspaceKeySendsControlH() {
    Terminal& terminal = host_.terminal();
    // The view's own setting wins; the terminal's mode is looked up, and the lock taken, only when
    // that setting is off.
    return backspaceSendsControlH ||
           terminal.terminalLock().withLock([&] { return terminal.backarrowKeyMode(); });
}

KittyKeyboardEncoder TerminalViewKeyboard::kittyEncoder() {
    Terminal& terminal = host_.terminal();
    // All the terminal's values are read under one lock, so a key is never encoded with flags from
    // before a mode change and cursor or keypad modes from after it.
    return terminal.terminalLock().withLock([&] {
        return KittyKeyboardEncoder{
            .flags =
                kittyKeyboardFlagsFromRawValue(static_cast<uint32_t>(terminal.keyboardEnhancementFlags())),
            .applicationCursor = terminal.applicationCursor(),
            .applicationKeypad = terminal.applicationKeypad(),
            .backspaceSendsControlH = terminal.backarrowKeyMode() || backspaceSendsControlH,
        };
    });
}

void TerminalViewKeyboard::send(std::string_view bytes) {
    host_.send(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// ---- Modifiers.

bool TerminalViewKeyboard::optionIsMeta(const KeyEvent& event) const {
    // The first setting makes Option Meta for every key. The second does so only for functional
    // keys and the four listed here, and not while text is being composed, so Option can still
    // type characters with the other keys.
    if (optionAsMetaKey) return true;
    if (!optionAsMetaKeyForFunctionalKeys || hasMarkedText()) return false;
    switch (event.keyCode) {
    case Code::returnKey:
    case Code::tab:
    case Code::deleteKey:
    case Code::escape:
        return true;
    default:
        return kittyFunctionalKey(event).has_value();
    }
}

KittyKeyboardModifiers TerminalViewKeyboard::modifierBits(const KeyEvent& event, bool optionAlwaysAlt) const {
    Mods mods = Mods::none;
    if (event.holds(ModifierFlags::shift)) mods |= Mods::shift;
    // An Option that is used to type a character is not reported as Alt. optionAlwaysAlt overrides
    // that for callers that report the key itself and not the text it makes.
    if (event.holds(ModifierFlags::option) && (optionAlwaysAlt || optionIsMeta(event))) mods |= Mods::alt;
    if (event.holds(ModifierFlags::control)) mods |= Mods::ctrl;
    if (event.holds(ModifierFlags::command)) mods |= Mods::super;
    if (event.holds(ModifierFlags::capsLock)) mods |= Mods::capsLock;
    if (event.holds(ModifierFlags::numLock)) mods |= Mods::numLock;
    return mods;
}

// ---- Kitty events.

bool TerminalViewKeyboard::sendKittyEvent(const KittyKeyEvent& event) {
    // A false result means the encoder had nothing for this event and no byte was written, so the
    // caller may try another way without sending the key twice. The encoder is a snapshot, and the
    // flags tested below are the ones it encoded with.
    const KittyKeyboardEncoder encoder = kittyEncoder();
    const std::optional<std::vector<uint8_t>> bytes = encoder.encode(event);
    if (!bytes) return false;
    host_.send(*bytes);
    // Remembers the key whose press was reported, so that keyUp sends a release for it. keyDown
    // sets kittyKeyDownCode_ while it runs; events that carry no key are not recorded.
    if (contains(encoder.flags, Flags::reportEvents) && event.eventType != EventType::release &&
        kittyKeyDownCode_ && !event.key.isNone())
        kittyKeysWithReportedPress_.insert(*kittyKeyDownCode_);
    return true;
}

bool TerminalViewKeyboard::sendKittyFunctionalKey(KittyFunctionalKey key, KittyKeyboardModifiers modifiers,
                                                  KittyKeyboardEventType eventType) {
    if (!sendKittyEvent(KittyKeyEvent{.key = KittyKey::functional(key),
                                      .modifiers = modifiers,
                                      .eventType = eventType,
                                      .composing = kittyIsComposing_}))
        return false;
    // Beyond the key that sendKittyEvent records, the press is credited to the key waiting in
    // pendingKittyKeyEvent_ and to the key struck during composition. Without this their key-up
    // would find no record and the program would never see the release.
    const bool reportEvents = contains(kittyFlags(), Flags::reportEvents);
    if (eventType != EventType::release && reportEvents && pendingKittyKeyEvent_)
        kittyKeysWithReportedPress_.insert(pendingKittyKeyEvent_->event.keyCode);
    if (kittyComposingKeyCode_ && reportEvents) kittyKeysWithReportedPress_.insert(*kittyComposingKeyCode_);
    return true;
}

std::optional<KittyKeyEvent> TerminalViewKeyboard::kittyTextEvent(const KeyEvent& event,
                                                                  KittyKeyboardEventType eventType,
                                                                  std::optional<std::string> text) const {
    const bool control = event.holds(ModifierFlags::control);
    // Control+Space is recognised by key code and reported as a plain space, whatever characters
    // the record holds; it also gets no shifted key.
    const bool controlSpace = control && event.keyCode == Code::space;
    std::optional<char32_t> base;
    if (controlSpace) {
        base = U' ';
    } else if (control) {
        // Prefers the character the key has with no modifier at all; the other field is only the
        // fallback when that one is empty.
        base = firstScalarOf(event.charactersWithoutModifiers);
        if (!base) base = firstScalarOf(event.charactersIgnoringModifiers);
    } else if (event.holds(ModifierFlags::shift)) {
        // The key is the unshifted one ("/" for "?"); what Shift makes of it is the shifted key.
        base = firstScalarOf(event.charactersWithoutModifiers);
        if (!base) base = firstScalarOf(event.charactersIgnoringModifiers);
    } else {
        base = firstScalarOf(event.charactersIgnoringModifiers);
    }
    if (!base) return std::nullopt;
    // The reported key is the lower-case one: if only 'A' was available, the code is still 97, and
    // the capital appears as the shifted key.
    const char32_t key = QChar::toLower(*base);

    std::optional<uint32_t> shiftedKey;
    // For Shift+/ on a US layout the key is 47 and the shifted key 63. With Control held,
    // characters may contain a control character instead, so charactersWithShift is asked first.
    if (event.holds(ModifierFlags::shift) && !controlSpace) {
        std::optional<char32_t> shifted = control ? firstScalarOf(event.charactersWithShift) : std::nullopt;
        if (!shifted) shifted = firstScalarOf(event.characters);
        if (shifted) shiftedKey = static_cast<uint32_t>(*shifted);
    }
    std::optional<uint32_t> baseLayoutKey;
    // Sent only when it tells the program something new. On a Russian layout key code 8 types
    // U+0441, and the US table gives 'c', so a program can still match its Ctrl+C binding; on a US
    // layout both are 'c' and the field stays empty.
    if (const auto layoutKey = kittyBaseLayoutKey(event); layoutKey && *layoutKey != key)
        baseLayoutKey = static_cast<uint32_t>(*layoutKey);
    return KittyKeyEvent{
        .key = KittyKey::unicode(static_cast<uint32_t>(key)),
        .modifiers = modifierBits(event),
        .eventType = eventType,
        .text = std::move(text),
        .shiftedKey = shiftedKey,
        .baseLayoutKey = baseLayoutKey,
        .composing = kittyIsComposing_,
    };
}

// Builds the event without sending it. A functional key takes precedence over its characters; the
// result is empty only when the key is neither functional nor has a first character.
std::optional<KittyKeyEvent> TerminalViewKeyboard::kittyKeyEvent(const KeyEvent& event,
                                                                 KittyKeyboardEventType eventType,
                                                                 std::optional<std::string> text) const {
    if (const auto functional = kittyFunctionalKey(event))
        return KittyKeyEvent{.key = KittyKey::functional(*functional),
                             .modifiers = modifierBits(event),
                             .eventType = eventType,
                             .text = std::move(text),
                             .composing = kittyIsComposing_};
    return kittyTextEvent(event, eventType, std::move(text));
}

// Handles the four keys that kittyFunctionalKey does not know. False means either that the key is
// another one or that the encoder wrote nothing, and the caller goes on to its next step.
bool TerminalViewKeyboard::sendMetaTextlessKey(const KeyEvent& event, KittyKeyboardEventType eventType) {
    Key key;
    switch (event.keyCode) {
    case Code::returnKey:
        key = Key::enter;
        break;
    case Code::tab:
        key = Key::tab;
        break;
    case Code::deleteKey:
        key = Key::backspace;
        break;
    case Code::escape:
        key = Key::escape;
        break;
    default:
        return false;
    }
    // The callers have already found Option to be Meta, so it is passed as Alt without asking
    // again.
    return sendKittyFunctionalKey(key, modifierBits(event, true), eventType);
}

// ---- Key events.

bool TerminalViewKeyboard::claimsShortcut(const KeyEvent& event) {
    // Returning true keeps the key for the terminal. Only Control and Shift held together leave it
    // to the application's shortcuts, with the exception below.
    const bool applicationShortcut = event.holds(ModifierFlags::control) && event.holds(ModifierFlags::shift);
    if (!applicationShortcut) return true;
    // Such a key still goes to the terminal when the program has kitty flags on and the callback
    // asks for it. The callback may be unset, so it is tested before it is called.
    return kittyFlags() != Flags::none && shouldSendCommandKeyToTerminal &&
           shouldSendCommandKeyToTerminal(event);
}

// True means the input method has used the key up and keyDown must stop.
bool TerminalViewKeyboard::takeComposition(const KeyEvent& event) {
    switch (event.composition) {
    case platform::KeyComposition::none:
        return false;
    case platform::KeyComposition::composing:
        setMarkedText(event.composedText, int64_t(event.composedText.size()), 0);
        return true;
    case platform::KeyComposition::composed:
        insertText(event.composedText);
        return true;
    case platform::KeyComposition::cancelled:
        // The composition is dropped before the key is processed further, so the key is not
        // handled as part of it.
        if (hasMarkedText()) unmarkText();
        // Backspace takes the pending accent back; any other key goes on as typed.
        return event.keyCode == Code::deleteKey;
    }
    return false;
}

bool TerminalViewKeyboard::takeViewKey(const KeyEvent& event) {
    // Shift alone with the page keys moves the view and Shift+Insert pastes, as on every Linux
    // terminal; the keys without Shift are the program's.
    constexpr ModifierFlags others = ModifierFlags::control | ModifierFlags::option | ModifierFlags::command;
    // Caps Lock and Num Lock are not among the excluded modifiers, so they do not hinder these
    // keys. The keypad's own navigation keys have different values and fall to the default below.
    if (!event.holds(ModifierFlags::shift) || (event.modifierFlags & others) != ModifierFlags::none)
        return false;
    const std::optional<KittyFunctionalKey> key = kittyFunctionalKey(event);
    if (!key) return false;
    switch (*key) {
    case Key::pageUp:
        host_.pageUp();
        return true;
    case Key::pageDown:
        host_.pageDown();
        return true;
    case Key::home:
        host_.scrollToTop();
        return true;
    case Key::end:
        host_.scrollToBottom();
        return true;
    case Key::insert:
        host_.paste();
        return true;
    default:
        return false;
    }
}

// Composition and the view's own keys come first, in both branches; what is left goes to the kitty
// or the legacy branch according to the flags read once here.
void TerminalViewKeyboard::keyDown(const KeyEvent& event) {
    kittyComposingKeyCode_.reset();
    // A new press starts with no record, which also clears one left behind by a key-up that never
    // arrived. A repeat keeps it, since the release of the original press is still due.
    if (!event.isARepeat) kittyKeysWithReportedPress_.erase(event.keyCode);
    if (takeComposition(event) || takeViewKey(event)) return;

    const KittyKeyboardFlags flags = kittyFlags();
    const bool command = event.holds(ModifierFlags::command);
    const bool commandToProgram = flags != Flags::none && command && shouldSendCommandKeyToTerminal &&
                                  shouldSendCommandKeyToTerminal(event);
    // Application shortcuts have had their turn already: Qt offers a key to its shortcuts before it
    // delivers it (see claimsShortcut).

    const std::optional<uint16_t> savedKeyDownCode = kittyKeyDownCode_;
    // sendKittyEvent reads this code to know which key a reported press belongs to, so it must be
    // set before either branch runs.
    kittyKeyDownCode_ = event.keyCode;
    // The destructor puts the earlier code back on every way out, exceptions included, and if
    // keyDown is entered again from within, the outer call gets its own code back.
    struct Restore {
        TerminalViewKeyboard* self;
        std::optional<uint16_t> saved;
        ~Restore() { self->kittyKeyDownCode_ = saved; }
    } restore{this, savedKeyDownCode};

    Terminal& terminal = host_.terminal();
    // This is the one host call here made with the terminal lock held; bytes are sent to the host
    // only after the lock is released.
    terminal.terminalLock().withLock([&] { host_.deactivateSelection(); });
    if (flags != Flags::none)
        keyDownKitty(event, flags, commandToProgram);
    else
        keyDownLegacy(event);
}

// Tries the most specific form first: Command, composition, functional key, Control or Meta, and
// last ordinary text. A step that the encoder answers with nothing passes the key on to the next.
void TerminalViewKeyboard::keyDownKitty(const KeyEvent& event, KittyKeyboardFlags flags,
                                        bool commandToProgram) {
    const bool command = event.holds(ModifierFlags::command);
    const bool option = event.holds(ModifierFlags::option);
    const bool togglesMeta = option && command && sameSingleCharacter(event.charactersIgnoringModifiers, 'o');
    if (command) {
        // Command+Option+o switches the Meta setting and ends here, unless the callback wants the
        // key sent to the program.
        if (togglesMeta && !commandToProgram) {
            pendingKittyKeyEvent_.reset();
            optionAsMetaKey = !optionAsMetaKey;
            return;
        }
        if (const auto key =
                kittyKeyEvent(event, event.isARepeat ? EventType::repeatPress : EventType::press, {});
            key && sendKittyEvent(*key))
            return;
        // The encoder wrote nothing for the Command key. An event left from an earlier key must
        // go, or a later send could be credited to the wrong key.
        pendingKittyKeyEvent_.reset();
        // Reached when the program was to have the key but it had no encoding; the switch then
        // works after all.
        if (togglesMeta) {
            optionAsMetaKey = !optionAsMetaKey;
            return;
        }
    } else {
        pendingKittyKeyEvent_.reset();
    }

    const bool reportEvents = contains(flags, Flags::reportEvents);
    // A repeat is passed on as an ordinary press unless the program asked for event types.
    const EventType reportType = event.isARepeat && reportEvents ? EventType::repeatPress : EventType::press;
    // A key that ends up as text counts as a repeat only when the program wants both event types
    // and all keys reported.
    const EventType pendingType = event.isARepeat && reportEvents && contains(flags, Flags::reportAllKeys)
                                      ? EventType::repeatPress
                                      : EventType::press;
    // During composition the key belongs to the input method. Its code is kept so that a
    // functional key sent as a result can be credited to it; no pending event is set.
    if (kittyIsComposing_) {
        kittyComposingKeyCode_ = event.keyCode;
        handToTextInput(event);
        return;
    }
    if (const auto functional = kittyFunctionalKey(event)) {
        if (sendKittyEvent(KittyKeyEvent{.key = KittyKey::functional(*functional),
                                         .modifiers = modifierBits(event),
                                         .eventType = reportType,
                                         .text = kittyTextForFunctionalKey(*functional, event),
                                         .composing = kittyIsComposing_}))
            return;
    }
    const bool optionIsMetaHere = option && optionIsMeta(event);
    if (optionIsMetaHere && sendMetaTextlessKey(event, reportType)) return;
    // With Control or Meta the key does not type its character, so the event goes out without
    // text. If the encoder declines, the key still reaches text input below.
    if (event.holds(ModifierFlags::control) || optionIsMetaHere)
        if (const auto key = kittyTextEvent(event, reportType, {}); key && sendKittyEvent(*key)) return;
    // Must be set before the hand-over, because insertText and doCommand run inside that call, and
    // what they send is credited to this event.
    pendingKittyKeyEvent_ = PendingKittyKeyEvent{event, pendingType};
    handToTextInput(event);
}

// Tries in turn: fixed keys, the control form of the character, a control character already in the
// event, the US layout's key, and the character itself. An empty result means there is nothing to
// send. The last step leaves out characters from 0xF700 up, where the function keys have theirs.
std::vector<uint8_t> TerminalViewKeyboard::controlBytes(const KeyEvent& event) {
    const std::string& characters = event.charactersIgnoringModifiers;
    if (event.keyCode == Code::space) return {0x00};
    // Backspace with Control is BS whatever Backspace alone sends, as xterm and kitty have it.
    if (event.keyCode == Code::deleteKey) return {0x08};
    const std::optional<char32_t> first = firstScalarOf(characters);
    if (!first) return {};
    std::vector<uint8_t> bytes = applyControlToEventCharacters(characters);
    if (bytes.empty())
        if (const auto scalar = singleControlScalar(event.characters)) {
            // A DEL found in the event follows the Backspace setting and becomes 0x08 when that
            // asks for Control-H.
            const bool isDelete = *scalar == 0x7F;
            bytes = {static_cast<uint8_t>(isDelete && backspaceKeySendsControlH() ? 0x08 : *scalar)};
        }
    // For layouts without Latin letters: key code 8 typing U+0441 has no control form, but its US
    // character 'c' gives 3, so Ctrl+C still interrupts.
    if (bytes.empty() && platform::Utf8::decode(characters).size() == 1 && *first > 0x7F)
        if (const auto layoutKey = kittyBaseLayoutKey(event)) {
            std::string us;
            platform::Utf8::append(us, static_cast<uint32_t>(*layoutKey));
            bytes = applyControlToEventCharacters(us);
        }
    // A key without a control form types itself (Ctrl+- is "-", Ctrl+Shift+1 "!"), as in xterm.
    if (bytes.empty() && isPlainPrintableText(characters) && *first < 0xF700)
        bytes.assign(characters.begin(), characters.end());
    return bytes;
}

// Only Shift, Alt and Ctrl count, so Caps Lock or Num Lock does not turn the short form into the
// long one. Ctrl is bit 4, which makes m 5 and the sequence CSI 1;5E.
void TerminalViewKeyboard::sendKeypadBegin(KittyKeyboardModifiers modifiers) {
    // The keypad's 5 without Num Lock is the Begin key: CSI E, or CSI 1;m E with modifiers.
    const uint32_t m = rawValue(modifiers & (Mods::shift | Mods::alt | Mods::ctrl)) + 1;
    send(m == 1 ? std::string("\x1b[E") : "\x1b[1;" + std::to_string(m) + "E");
}

// The stages run in a fixed order, each taking the keys it can handle. Functional keys must go
// before Meta and Control, since the encoder puts modifiers into the sequence, while the later
// stages send plain prefixes or bytes.
void TerminalViewKeyboard::keyDownLegacy(const KeyEvent& event) {
    namespace Esc = EscapeSequences;
    const bool command = event.holds(ModifierFlags::command);
    const bool option = event.holds(ModifierFlags::option);
    const bool control = event.holds(ModifierFlags::control);
    const std::string& characters = event.charactersIgnoringModifiers;
    const EventType pressType = event.isARepeat ? EventType::repeatPress : EventType::press;

    // L1: Command keys other than Command-Option-"o".
    if (command && !(option && sameSingleCharacter(characters, 'o'))) {
        // Command with an arrow key sends nothing at all.
        if (isRegularArrowKeyCode(event.keyCode)) return;
        handToTextInput(event);
        return;
    }
    // Alt with the arrows is left to the encoder (ESC [1;3D and so on, as xterm sends them), where a
    // Mac keyboard's Option moves by words.
    // L3: functional keys through the encoder. The page keys are the program's (Shift with them
    // scrolls the view, before this).
    if (!command && (!option || optionIsMeta(event))) {
        // Reached with Option only when Option is Meta for this key; otherwise the key is left to
        // the text it types.
        if (auto functional = kittyFunctionalKey(event)) {
            const Mods mods = modifierBits(event);
            // A keypad key that X reports as a navigation key is that navigation key here: the
            // keypad's application mode is for its digits (xterm sends the same).
            if (const auto navigation = legacyNavigationKeyOfKeypad(*functional)) {
                // Begin is written directly and does not go through the encoder.
                if (*navigation == Key::keypadBegin) {
                    sendKeypadBegin(mods);
                    return;
                }
                functional = navigation;
            }
            // A plain Left or Right in the legacy encoding takes the row's direction into account
            // when the program asked for it; reported keys (kitty flags) stay the keys pressed.
            if ((*functional == Key::left || *functional == Key::right) && mods == Mods::none &&
                kittyFlags() == KittyKeyboardFlags::none && arrowKeysSwapped())
                functional = *functional == Key::left ? Key::right : Key::left;
            // If the encoder has nothing for the key, it falls through to the Meta, Control and
            // function-key stages below.
            if (sendKittyEvent(KittyKeyEvent{.key = KittyKey::functional(*functional),
                                             .modifiers = mods,
                                             .eventType = pressType,
                                             .text = kittyTextForFunctionalKey(*functional, event),
                                             .composing = kittyIsComposing_}))
                return;
        }
    }
    // L4: only Command-Option-"o" gets here with both held.
    if (option && command) {
        // Unlike in the kitty branch, the key still goes on to text input after the switch.
        if (sameSingleCharacter(characters, 'o')) optionAsMetaKey = !optionAsMetaKey;
        handToTextInput(event);
        return;
    }
    // L5: Option as Meta: ESC before the key.
    if (option && optionIsMeta(event)) {
        if (sendMetaTextlessKey(event, pressType)) return;
        const std::optional<char32_t> first = firstScalarOf(characters);
        if (!first) return;
        // The arrows arrive here only when the encoder declined them in the functional-key stage.
        if (*first == Fn::rightArrow) {
            host_.send(Esc::emacsForward);
        } else if (*first == Fn::leftArrow) {
            host_.send(Esc::emacsBack);
        } else {
            // ESC and the key in one write, so a reader never takes a lone ESC for the Escape key;
            // with Control, ESC and the control character (xterm's Ctrl+Alt+letter).
            std::vector<uint8_t> bytes{0x1B};
            if (control) {
                const std::vector<uint8_t> controlled = controlBytes(event);
                // With no control form nothing is sent, not even the ESC, which would read as the
                // Escape key.
                if (controlled.empty()) return;
                bytes.insert(bytes.end(), controlled.begin(), controlled.end());
            } else {
                bytes.insert(bytes.end(), characters.begin(), characters.end());
            }
            host_.send(bytes);
        }
        return;
    }
    // L6: Control forms.
    if (control) {
        const std::optional<char32_t> first = firstScalarOf(characters);
        // Space is excepted because controlBytes knows it by key code and needs no characters.
        if (!first && event.keyCode != Code::space) {
            handToTextInput(event);
            return;
        }
        // Here first can be empty, for Space; comparing the optional itself is then simply false,
        // whereas dereferencing it would not be allowed.
        if (first == Fn::rightArrow) {
            host_.send(Esc::controlRight);
            return;
        }
        if (first == Fn::leftArrow) {
            host_.send(Esc::controlLeft);
            return;
        }
        const std::vector<uint8_t> bytes = controlBytes(event);
        // A Control key without any bytes is dropped and does not go to text input.
        if (!bytes.empty()) host_.send(bytes);
        return;
    }
    // L7: function keys that the encoder left.
    if (event.holds(ModifierFlags::function)) {
        const std::optional<char32_t> first = firstScalarOf(characters);
        if (!first) return;
        // The table is indexed from F1, so F5 uses entry 4. Only twelve keys are looked up; F13
        // and above go on to the switch and then to text input.
        if (*first >= Fn::f1 && *first < Fn::f1 + 12) {
            host_.send(Esc::cmdF[*first - Fn::f1]);
            return;
        }
        switch (*first) {
        case Fn::deleteForward:
            host_.send(Esc::cmdDelKey);
            return;
        case Fn::pageUp:
            host_.pageUp();
            return;
        case Fn::pageDown:
            host_.pageDown();
            return;
        default:
            break;
        }
    }
    handToTextInput(event);
}

// A key bound to a command runs that command and types nothing. Otherwise its text is inserted,
// and a key with neither is ignored.
void TerminalViewKeyboard::handToTextInput(const KeyEvent& event) {
    if (const auto selector = platform::KeyBindings::commandSelector(event)) {
        doCommand(*selector);
        return;
    }
    if (const std::string text = platform::KeyBindings::insertedText(event); !text.empty()) insertText(text);
}

void TerminalViewKeyboard::keyUp(const KeyEvent& event) {
    if (kittyComposingKeyCode_ == event.keyCode) kittyComposingKeyCode_.reset();
    // Erasing both tests and clears the record. A release is reported only after a reported press,
    // and the record goes even if the program has switched event reporting off in the meantime.
    if (kittyKeysWithReportedPress_.erase(event.keyCode) == 0) return;
    const KittyKeyboardFlags flags = kittyFlags();
    if (!contains(flags, Flags::reportEvents)) return;
    const std::optional<KittyKeyEvent> release = kittyKeyEvent(event, EventType::release, {});
    if (!release) return;
    // Tab is 9, Return 13 and Backspace 127. Their releases are held back unless all keys are
    // reported, so that a program getting plain bytes for the presses is not sent escape sequences
    // when the keys go up.
    const bool textlessKey =
        release->key.isUnicode() &&
        (release->key.codePoint == 9 || release->key.codePoint == 13 || release->key.codePoint == 127);
    if (textlessKey && !contains(flags, Flags::reportAllKeys)) return;
    sendKittyEvent(*release);
}

void TerminalViewKeyboard::flagsChanged(const KeyEvent& event) {
    // The pointer's link modifier is Ctrl here.
    const bool linkModifier = event.holds(ModifierFlags::control);
    // The host is told only when the state changes, and before any kitty test, so link
    // highlighting works whatever the program asked for.
    if (linkModifier != commandActive_) {
        commandActive_ = linkModifier;
        host_.linkModifierChanged(linkModifier);
    }

    const KittyKeyboardFlags flags = kittyFlags();
    // Modifier keys on their own are reported only when the program wants all keys, and not in the
    // middle of a composition.
    if (!contains(flags, Flags::reportAllKeys) || kittyIsComposing_) return;
    const std::optional<KittyFunctionalKey> key = kittyModifierKey(event.keyCode);
    if (!key) return;
    std::optional<bool> pressed = kittyModifierIsPressed(*key, event.modifierFlags);
    if (!pressed) return;
    // Option is always given as Alt here, since it is the key itself that is reported and not a
    // character typed with it.
    Mods mods = modifierBits(event, true);
    // Num Lock reports a press each time it is struck, with its bit set, as kitty reports it.
    if (*key == Key::numLock) {
        pressed = true;
        mods |= Mods::numLock;
    }
    // A press is sent in any case; a release needs the event types to be on, as without them the
    // program would take it for a second press.
    if (*pressed || contains(flags, Flags::reportEvents))
        sendKittyEvent(KittyKeyEvent{.key = KittyKey::functional(*key),
                                     .modifiers = mods,
                                     .eventType = *pressed ? EventType::press : EventType::release,
                                     .composing = kittyIsComposing_});
}

} // namespace pallux
