/*
 * Drives the encoder with tables of key events and compares the bytes it returns, byte for byte,
 * with the sequences a program should receive. Small builder functions make the events, each table
 * row pairs an event with an encoder and its expected bytes, and one shared loop encodes and
 * compares the rows. The first tests use no protocol flags. Later ones turn flags on singly or
 * together, then cover text-only events, input method results and composing. The encoder keeps no
 * state between events, so rows are independent and can be reordered or removed freely. The last
 * tests walk the whole functional key enum and check the raw value conversions.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/emulation/KittyKeyboardEncoder.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using Mods = KittyKeyboardModifiers;
using Flags = KittyKeyboardFlags;
using Key = KittyFunctionalKey;
using EventType = KittyKeyboardEventType;

using test_support::ESC;
using test_support::CSI;
// The introducer of the application cursor and keypad forms and of unmodified F1 to F4. The hex
// escape ends before the O because O is not a hex digit; a letter from A to F there would be
// swallowed into the escape.
const std::string SS3 = "\x1bO";

// Short names keep the table rows on one line. `repeat` stands for the enumerator `repeatPress`.
constexpr EventType press = EventType::press;
constexpr EventType repeat = EventType::repeatPress;
constexpr EventType release = EventType::release;

// Builds the event of a character key. The text comes before the event type here, while `fn` takes
// them the other way round, so a release without text has to spell out `std::nullopt` first. The
// key and its text are independent: `ch('a', Mods::ctrl, "\x01")` is the key a whose text is a
// control byte.
KittyKeyEvent ch(uint32_t codePoint, Mods modifiers = Mods::none,
                 std::optional<std::string> text = std::nullopt, EventType eventType = press) {
    // The alternates and the composing mark keep their defaults; `withAlternates` and `composing`
    // add them afterwards.
    return {
        .key = KittyKey::unicode(codePoint), .modifiers = modifiers, .eventType = eventType, .text = text};
}

// Builds the event of a functional key. The event type comes before the text because most rows
// need no text, so a row that has text must also name `press`.
KittyKeyEvent fn(Key key, Mods modifiers = Mods::none, EventType eventType = press,
                 std::optional<std::string> text = std::nullopt) {
    return {.key = KittyKey::functional(key), .modifiers = modifiers, .eventType = eventType, .text = text};
}

// Builds an event without a key, as when a whole string arrives at once. The text is always
// present here, even when empty, so `textOnly("")` and a default `KittyKeyEvent{}` are two
// different inputs, and both are tested.
KittyKeyEvent textOnly(std::string text, Mods modifiers = Mods::none, EventType eventType = press) {
    return {.key = KittyKey::none(), .modifiers = modifiers, .eventType = eventType, .text = std::move(text)};
}

// Works on its own copy, so it can wrap a `ch` or `fn` call inside a table row. Both alternates
// are overwritten, and `std::nullopt` clears one.
KittyKeyEvent withAlternates(KittyKeyEvent event, std::optional<uint32_t> shiftedKey,
                             std::optional<uint32_t> baseLayoutKey) {
    event.shiftedKey = shiftedKey;
    event.baseLayoutKey = baseLayoutKey;
    return event;
}

// Marks a copy of the event as belonging to an unfinished input method composition; everything
// else about the event stays as built.
KittyKeyEvent composing(KittyKeyEvent event) {
    event.composing = true;
    return event;
}

// The three terminal modes stay off, so a row that depends on one of them needs an encoder written
// out in full, such as `dAppCursor`.
KittyKeyboardEncoder encoderWith(Flags flags) {
    return {.flags = flags};
}

// Control bytes spelled out, so a failing case shows what went wrong.
std::string shown(const std::optional<std::string>& bytes) {
    // Sending nothing must not look like sending an empty string, which would print as "".
    if (!bytes) return "(nothing)";
    std::string out;
    // The loop variable is unsigned on purpose. Where char is signed, a UTF-8 byte such as 0xC3
    // would be negative, pass the test for being below 0x20 and come out as hex instead of text.
    for (unsigned char c : *bytes) {
        if (c == 0x1b) {
            out += "ESC ";
        } else if (c < 0x20 || c == 0x7f) {
            // The longest output is four characters and the terminator, for example "<7F>", so
            // eight bytes are enough.
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        } else {
            // Bytes from 0x80 up are copied as they are, so UTF-8 text stays readable in a failure
            // message.
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Runs the encoder and turns its byte vector into a string that can be compared with literals. An
// absent result stays absent, so "send nothing" survives the conversion.
std::optional<std::string> encoded(const KittyKeyboardEncoder& encoder, const KittyKeyEvent& event) {
    const std::optional<std::vector<uint8_t>> bytes = encoder.encode(event);
    if (!bytes) return std::nullopt;
    // Copying by iterator range keeps embedded zero bytes, which ctrl+space produces.
    return std::string(bytes->begin(), bytes->end());
}

// One table row. The encoder is held by value, so a row may use one of the shared encoders below
// or one local to its test. An `expected` of `std::nullopt` means that the event must send nothing
// at all.
struct Case {
    const char* description;
    KittyKeyboardEncoder encoder;
    KittyKeyEvent event;
    std::optional<std::string> expected;
};

// Encodes each row and compares the printable forms of both sides, so a mismatch reads like "ESC
// [A" against "ESC OA" instead of raw control bytes.
void expectCases(std::span<const Case> cases) {
    for (const Case& c : cases) {
        // Names the row in the failure message, since the check below has the same source location
        // for every row.
        SCOPED_TRACE(c.description);
        // A non-fatal check, so one wrong row does not hide the rows after it.
        EXPECT_EQ(shown(encoded(c.encoder, c.event)), shown(c.expected));
    }
}

// Encoders without protocol flags. The first has every mode off and each of the others turns on a
// single mode, so a difference between two rows can be traced to that mode.
const KittyKeyboardEncoder legacy{};
const KittyKeyboardEncoder legacyAppCursor{.applicationCursor = true};
const KittyKeyboardEncoder legacyAppKeypad{.applicationKeypad = true};
const KittyKeyboardEncoder legacyControlH{.backspaceSendsControlH = true};

// A modifier is written as its bits plus one: shift is 1, so shift+Up is `CSI 1;2A`, and ctrl is
// 4, so ctrl+Home is `CSI 1;5H`. The application cursor form has no room for that field, so a
// modified arrow uses CSI even in that mode. Lock states are left out of the field. A key or
// modifier with no traditional form, such as super+Up or a media key, sends nothing instead of a
// nearby sequence.
TEST(KittyKeyboardEncoderTest, TraditionalSequencesWithoutFlags) {
    const Case cases[] = {
        {"a with its text", legacy, ch('a', Mods::none, "a"), "a"},
        {"release of a", legacy, ch('a', Mods::none, "a", release), std::nullopt},
        {"Up", legacy, fn(Key::up), CSI + "A"},
        {"Up in application cursor mode", legacyAppCursor, fn(Key::up), SS3 + "A"},
        {"shift+Up", legacy, fn(Key::up, Mods::shift), CSI + "1;2A"},
        {"shift+Up in application cursor mode", legacyAppCursor, fn(Key::up, Mods::shift), CSI + "1;2A"},
        {"End in application cursor mode", legacyAppCursor, fn(Key::end), SS3 + "F"},
        {"ctrl+Home", legacy, fn(Key::home, Mods::ctrl), CSI + "1;5H"},
        {"caps lock does not count as a modifier", legacy, fn(Key::left, Mods::capsLock), CSI + "D"},
        {"super+Up has no traditional form", legacy, fn(Key::up, Mods::super), std::nullopt},
        {"Insert", legacy, fn(Key::insert), CSI + "2~"},
        {"shift+Delete", legacy, fn(Key::delete_, Mods::shift), CSI + "3;2~"},
        {"alt+PageDown", legacy, fn(Key::pageDown, Mods::alt), CSI + "6;3~"},
        {"Escape", legacy, fn(Key::escape), ESC},
        {"alt+Escape", legacy, fn(Key::escape, Mods::alt), ESC + ESC},
        {"Enter", legacy, fn(Key::enter), "\r"},
        {"alt+Enter", legacy, fn(Key::enter, Mods::alt), ESC + "\r"},
        {"Tab", legacy, fn(Key::tab), "\t"},
        {"shift+Tab", legacy, fn(Key::tab, Mods::shift), CSI + "Z"},
        {"alt+shift+Tab", legacy, fn(Key::tab, Mods::alt | Mods::shift), ESC + CSI + "Z"},
        {"Backspace", legacy, fn(Key::backspace), "\x7f"},
        {"alt+Backspace", legacy, fn(Key::backspace, Mods::alt), ESC + "\x7f"},
        {"ctrl+Backspace", legacy, fn(Key::backspace, Mods::ctrl), "\x08"},
        {"Backspace in control-H mode", legacyControlH, fn(Key::backspace), "\x08"},
        {"menu key, as xterm sends it", legacy, fn(Key::menu), "\x1b[29~"},
        {"media key", legacy, fn(Key::mediaPlay), std::nullopt},
        {"left shift key", legacy, fn(Key::leftShift, Mods::shift), std::nullopt},
    };
    expectCases(cases);
}

// Keys past F12 are sent as a lower function key with a fixed modifier. F13 to F24 are shift with
// F1 to F12, so F17 becomes shift+F5, `CSI 15;2~`. F25 to F35 are ctrl with F1 to F11, so F35
// becomes ctrl+F11, `CSI 23;5~`. The fixed modifier replaces the held ones, which is why ctrl+F13
// still carries a 2.
TEST(KittyKeyboardEncoderTest, TraditionalFunctionKeys) {
    const Case cases[] = {
        {"F1", legacy, fn(Key::f1), SS3 + "P"},
        {"F3 is SS3 R", legacy, fn(Key::f3), SS3 + "R"},
        {"F4", legacy, fn(Key::f4), SS3 + "S"},
        {"ctrl+F1", legacy, fn(Key::f1, Mods::ctrl), CSI + "1;5P"},
        {"shift+F3", legacy, fn(Key::f3, Mods::shift), CSI + "1;2R"},
        {"F5", legacy, fn(Key::f5), CSI + "15~"},
        {"ctrl+F5", legacy, fn(Key::f5, Mods::ctrl), CSI + "15;5~"},
        {"alt+ctrl+F6", legacy, fn(Key::f6, Mods::alt | Mods::ctrl), CSI + "17;7~"},
        {"F12", legacy, fn(Key::f12), CSI + "24~"},
        {"F13 is shift+F1", legacy, fn(Key::f13), CSI + "1;2P"},
        {"F13 ignores held modifiers", legacy, fn(Key::f13, Mods::ctrl), CSI + "1;2P"},
        {"F15 is shift+F3", legacy, fn(Key::f15), CSI + "1;2R"},
        {"F17 is shift+F5", legacy, fn(Key::f17), CSI + "15;2~"},
        {"F24 is shift+F12", legacy, fn(Key::f24), CSI + "24;2~"},
        {"F25 is ctrl+F1", legacy, fn(Key::f25), CSI + "1;5P"},
        {"F35 is ctrl+F11", legacy, fn(Key::f35), CSI + "23;5~"},
        {"meta+F5 has no traditional form", legacy, fn(Key::f5, Mods::meta), std::nullopt},
    };
    expectCases(cases);
}

// In application keypad mode digit n is SS3 and the letter n places after p: 1 gives q and 9 gives
// y. The navigation keys send the letter of the digit they share a key with, so Left is t, the
// letter of 4. Num lock does not prevent this form but shift does, and the key's text goes out
// instead. Application cursor mode has no effect on the keypad arrows.
TEST(KittyKeyboardEncoderTest, TraditionalKeypad) {
    const Case cases[] = {
        {"digit sends its text", legacy, fn(Key::keypad1, Mods::none, press, "1"), "1"},
        {"alt+digit", legacy, fn(Key::keypad5, Mods::alt, press, "5"), ESC + "5"},
        {"application digit", legacyAppKeypad, fn(Key::keypad1, Mods::none, press, "1"), SS3 + "q"},
        {"application digit with num lock", legacyAppKeypad, fn(Key::keypad9, Mods::numLock, press, "9"),
         SS3 + "y"},
        {"application digit with shift sends the text", legacyAppKeypad,
         fn(Key::keypad1, Mods::shift, press, "1"), "1"},
        {"application Enter", legacyAppKeypad, fn(Key::keypadEnter, Mods::none, press, "\r"), SS3 + "M"},
        {"application decimal", legacyAppKeypad, fn(Key::keypadDecimal), SS3 + "n"},
        {"application add", legacyAppKeypad, fn(Key::keypadAdd), SS3 + "k"},
        {"application separator", legacyAppKeypad, fn(Key::keypadSeparator), SS3 + "l"},
        {"application keypad Left is the digit 4", legacyAppKeypad, fn(Key::keypadLeft), SS3 + "t"},
        {"application keypad Begin is the digit 5", legacyAppKeypad, fn(Key::keypadBegin), SS3 + "u"},
        // Home shares its key with 7 and End with 1.
        {"application keypad Home is the digit 7", legacyAppKeypad, fn(Key::keypadHome), SS3 + "w"},
        {"application keypad End is the digit 1", legacyAppKeypad, fn(Key::keypadEnd), SS3 + "q"},
        {"application keypad Delete is the decimal", legacyAppKeypad, fn(Key::keypadDelete), SS3 + "n"},
        {"keypad Enter", legacy, fn(Key::keypadEnter), "\r"},
        {"alt+keypad Enter", legacy, fn(Key::keypadEnter, Mods::alt), ESC + "\r"},
        {"keypad Left never uses the application form", legacyAppCursor, fn(Key::keypadLeft), CSI + "D"},
        {"ctrl+keypad Home", legacy, fn(Key::keypadHome, Mods::ctrl), CSI + "1;5H"},
        {"keypad PageUp", legacy, fn(Key::keypadPageUp), CSI + "5~"},
        {"shift+keypad Insert", legacy, fn(Key::keypadInsert, Mods::shift), CSI + "2;2~"},
        {"keypad Begin without text", legacy, fn(Key::keypadBegin), std::nullopt},
    };
    expectCases(cases);
}

// Without text, ctrl maps the character to a control byte: a gives 0x01 and z, the 26th letter,
// gives 0x1A. Characters with no such mapping go out unchanged, and alt puts ESC in front.
// Combinations these bytes cannot express, such as ctrl+shift or super, use the `CSI u` form even
// with no flags set: shift and ctrl are 1 + 4, plus one makes 6. The zero byte is built with
// `std::string(1, '\0')` because a literal would convert to an empty string. 0xD800 is a surrogate
// with no UTF-8 form, so only its number can be sent.
TEST(KittyKeyboardEncoderTest, TraditionalTextKeys) {
    const Case cases[] = {
        {"ctrl+a without text", legacy, ch('a', Mods::ctrl), "\x01"},
        {"ctrl+A is lowered for the table", legacy, ch('A', Mods::ctrl), "\x01"},
        {"ctrl+z", legacy, ch('z', Mods::ctrl), "\x1a"},
        {"ctrl+space", legacy, ch(' ', Mods::ctrl), std::string(1, '\0')},
        {"ctrl+2", legacy, ch('2', Mods::ctrl), std::string(1, '\0')},
        {"ctrl+[", legacy, ch('[', Mods::ctrl), ESC},
        {"ctrl+backslash", legacy, ch('\\', Mods::ctrl), "\x1c"},
        {"ctrl+~", legacy, ch('~', Mods::ctrl), "\x1e"},
        {"ctrl+/", legacy, ch('/', Mods::ctrl), "\x1f"},
        {"ctrl+?", legacy, ch('?', Mods::ctrl), "\x7f"},
        {"ctrl+1 is the digit itself", legacy, ch('1', Mods::ctrl), "1"},
        {"ctrl with a character outside the table", legacy, ch('.', Mods::ctrl), "."},
        {"alt+a", legacy, ch('a', Mods::alt), ESC + "a"},
        {"alt+ctrl+a", legacy, ch('a', Mods::alt | Mods::ctrl), ESC + "\x01"},
        {"caps lock with ctrl+a", legacy, ch('a', Mods::ctrl | Mods::capsLock), "\x01"},
        {"shift+a uses the shifted key", legacy, withAlternates(ch('a', Mods::shift), 'A', std::nullopt),
         "A"},
        {"a non-ASCII key without text", legacy, ch(0xE9), "\xc3\xa9"},
        {"ctrl+shift+a", legacy, ch('a', Mods::ctrl | Mods::shift), CSI + "97;6u"},
        {"ctrl+shift+a drops caps lock", legacy, ch('a', Mods::ctrl | Mods::shift | Mods::capsLock),
         CSI + "97;6u"},
        {"super+a", legacy, ch('a', Mods::super), CSI + "97;9u"},
        {"a key that is no scalar", legacy, ch(0xD800), CSI + "55296u"},
        // With text and no disambiguation the text wins, even with alt or ctrl held.
        {"alt+a with text", legacy, ch('a', Mods::alt, "a"), "a"},
    };
    expectCases(cases);
}

// Enter, Tab and Backspace keep their single bytes while no modifier is held, but Escape is
// reported even alone, because its byte also begins every sequence. Text still goes out as it is
// when only shift is held; ctrl or alt turns the key into a report. Lock states now count once a
// report is written: ctrl and caps lock are 4 + 64, plus one makes 69. F3 becomes `CSI 13~`
// because `CSI R` is also the shape of a cursor position report.
TEST(KittyKeyboardEncoderTest, Disambiguate) {
    const auto d = encoderWith(Flags::disambiguate);
    // Shows that disambiguation overrides application cursor mode, so Up must come out with CSI
    // although the mode asks for SS3.
    const KittyKeyboardEncoder dAppCursor{.flags = Flags::disambiguate, .applicationCursor = true};
    const Case cases[] = {
        {"Escape", d, fn(Key::escape), CSI + "27u"},
        {"alt+Escape", d, fn(Key::escape, Mods::alt), CSI + "27;3u"},
        {"Enter alone stays CR", d, fn(Key::enter), "\r"},
        {"ctrl+Enter", d, fn(Key::enter, Mods::ctrl), CSI + "13;5u"},
        {"Tab alone", d, fn(Key::tab), "\t"},
        {"shift+Tab", d, fn(Key::tab, Mods::shift), CSI + "9;2u"},
        {"Backspace alone", d, fn(Key::backspace), "\x7f"},
        {"alt+Backspace", d, fn(Key::backspace, Mods::alt), CSI + "127;3u"},
        {"ctrl+a with text", d, ch('a', Mods::ctrl, "\x01"), CSI + "97;5u"},
        {"alt+a with text", d, ch('a', Mods::alt, "a"), CSI + "97;3u"},
        {"a without modifiers sends its text", d, ch('a', Mods::none, "a"), "a"},
        {"shift+a sends its text", d, ch('a', Mods::shift, "A"), "A"},
        {"a without text", d, ch('a'), CSI + "97u"},
        {"Up", d, fn(Key::up), CSI + "A"},
        {"Up ignores application cursor mode", dAppCursor, fn(Key::up), CSI + "A"},
        {"ctrl+Up", d, fn(Key::up, Mods::ctrl), CSI + "1;5A"},
        {"F1", d, fn(Key::f1), CSI + "P"},
        {"shift+F1", d, fn(Key::f1, Mods::shift), CSI + "1;2P"},
        {"F3", d, fn(Key::f3), CSI + "13~"},
        {"F5", d, fn(Key::f5), CSI + "15~"},
        {"F13", d, fn(Key::f13), CSI + "57376u"},
        {"Insert", d, fn(Key::insert), CSI + "2~"},
        {"keypad digit", d, fn(Key::keypad1, Mods::none, press, "1"), CSI + "57400u"},
        {"left shift key alone", d, fn(Key::leftShift, Mods::shift), std::nullopt},
        {"caps lock key", d, fn(Key::capsLock), std::nullopt},
        {"caps lock on with ctrl+a", d, ch('a', Mods::ctrl | Mods::capsLock, "\x01"), CSI + "97;69u"},
        {"release without event reports", d, ch('a', Mods::ctrl, std::nullopt, release), std::nullopt},
    };
    expectCases(cases);
}

// The event type follows the modifier field after a colon, and a press leaves it out. A repeat or
// release therefore needs the modifier field even when nothing is held: release of Up is `CSI
// 1;1:3A`, where the second 1 means no modifiers. A key that sends its text on press stays silent
// on release, and so do Enter and Tab, whose plain bytes could not tell a release from a press.
TEST(KittyKeyboardEncoderTest, EventTypes) {
    const auto de = encoderWith(Flags::disambiguate | Flags::reportEvents);
    // Events without disambiguation: a press keeps its traditional form, while a repeat or release
    // is written as a report because the old form has no place for the event type.
    const auto e = encoderWith(Flags::reportEvents);
    const KittyKeyboardEncoder eAppCursor{.flags = Flags::reportEvents, .applicationCursor = true};
    const Case cases[] = {
        {"release of ctrl+a", de, ch('a', Mods::ctrl, std::nullopt, release), CSI + "97;5:3u"},
        {"release of a carrying its text", de, ch('a', Mods::none, "a", release), std::nullopt},
        {"release of a without text", de, ch('a', Mods::none, std::nullopt, release), CSI + "97;1:3u"},
        {"repeat of a carrying its text", de, ch('a', Mods::none, "a", repeat), "a"},
        {"release of Up", de, fn(Key::up, Mods::none, release), CSI + "1;1:3A"},
        {"repeat of Up", de, fn(Key::up, Mods::none, repeat), CSI + "1;1:2A"},
        {"release of shift+Up", de, fn(Key::up, Mods::shift, release), CSI + "1;2:3A"},
        {"press of Up writes no event type", de, fn(Key::up), CSI + "A"},
        {"release of Enter", de, fn(Key::enter, Mods::none, release), std::nullopt},
        {"release of Tab", de, fn(Key::tab, Mods::none, release), std::nullopt},
        {"repeat of Enter", de, fn(Key::enter, Mods::none, repeat), CSI + "13;1:2u"},
        {"release of Escape", de, fn(Key::escape, Mods::none, release), CSI + "27;1:3u"},
        {"release of F5", de, fn(Key::f5, Mods::none, release), CSI + "15;1:3~"},
        {"release of F13", de, fn(Key::f13, Mods::none, release), CSI + "57376;1:3u"},
        // Event reports alone leave a press in its traditional form.
        {"press of Up", eAppCursor, fn(Key::up), SS3 + "A"},
        {"release of Up", eAppCursor, fn(Key::up, Mods::none, release), CSI + "1;1:3A"},
        {"press of ctrl+a with text", e, ch('a', Mods::ctrl, "\x01"), "\x01"},
        {"repeat of ctrl+a with text", e, ch('a', Mods::ctrl, "\x01", repeat), CSI + "97;5:2u"},
        {"repeat of ctrl+a without text", e, ch('a', Mods::ctrl, std::nullopt, repeat), CSI + "97;5:2u"},
    };
    expectCases(cases);
}

// Text no longer goes out by itself: a with its text is reported as `CSI 97u`. The exceptions of
// disambiguation end here too, so Enter, Tab and Backspace become reports and their releases are
// sent once events are asked for. Modifier and lock keys are reported as keys of their own, and
// lock states are counted, so num lock with Delete is 128 plus one, `CSI 3;129~`. Arrows and F5
// keep their letter or tilde endings.
TEST(KittyKeyboardEncoderTest, ReportAllKeys) {
    const auto all = encoderWith(Flags::reportAllKeys);
    const auto allEvents = encoderWith(Flags::reportAllKeys | Flags::reportEvents);
    const auto allAlt = encoderWith(Flags::reportAllKeys | Flags::reportAlternates);
    const KittyKeyboardEncoder allAppCursor{.flags = Flags::reportAllKeys, .applicationCursor = true};
    const Case cases[] = {
        {"a with text", all, ch('a', Mods::none, "a"), CSI + "97u"},
        {"release of a", allEvents, ch('a', Mods::none, "a", release), CSI + "97;1:3u"},
        {"release without event reports", all, ch('a', Mods::none, std::nullopt, release), std::nullopt},
        {"caps lock is reported", all, ch('a', Mods::capsLock, "A"), CSI + "97;65u"},
        {"shift+a without alternates", all, ch('a', Mods::shift, "A"), CSI + "97;2u"},
        {"shift+a with its shifted key", allAlt, withAlternates(ch('a', Mods::shift, "A"), 'A', std::nullopt),
         CSI + "97:65;2u"},
        {"left shift key carrying shift", all, fn(Key::leftShift, Mods::shift), CSI + "57441;2u"},
        {"release of left shift", allEvents, fn(Key::leftShift, Mods::none, release), CSI + "57441;1:3u"},
        {"caps lock key", all, fn(Key::capsLock, Mods::capsLock), CSI + "57358;65u"},
        {"Enter", all, fn(Key::enter, Mods::none, press, "\r"), CSI + "13u"},
        {"Tab", all, fn(Key::tab, Mods::none, press, "\t"), CSI + "9u"},
        {"Backspace", all, fn(Key::backspace), CSI + "127u"},
        {"Escape", all, fn(Key::escape), CSI + "27u"},
        {"release of Enter", allEvents, fn(Key::enter, Mods::none, release), CSI + "13;1:3u"},
        {"Up", allAppCursor, fn(Key::up), CSI + "A"},
        {"caps lock with Up", all, fn(Key::up, Mods::capsLock), CSI + "1;65A"},
        {"release of Up", allEvents, fn(Key::up, Mods::none, release), CSI + "1;1:3A"},
        {"F5", all, fn(Key::f5), CSI + "15~"},
        {"num lock with Delete", all, fn(Key::delete_, Mods::numLock), CSI + "3;129~"},
        {"keypad digit", all, fn(Key::keypad1, Mods::numLock, press, "1"), CSI + "57400;129u"},
        {"media key", all, fn(Key::mediaPlayPause), CSI + "57430u"},
    };
    expectCases(cases);
}

// The key field is key:shifted:base. A missing shifted key leaves its place empty, hence the two
// colons in `1092::97`. The shifted key is written only while shift is held. The base-layout key
// is left out when it repeats the key or the single character of the text, and also when the text
// has more than one character.
TEST(KittyKeyboardEncoderTest, AlternateKeys) {
    const auto alt = encoderWith(Flags::disambiguate | Flags::reportAlternates);
    const auto allAlt = encoderWith(Flags::reportAllKeys | Flags::reportAlternates);
    const auto allAltText = encoderWith(Flags::reportAllKeys | Flags::reportAlternates | Flags::reportText);
    // In decimal, as the reports show them, these are 1092 and 1060.
    const uint32_t ef = 0x444; // Cyrillic small ef, on the key of a in the standard layout
    const uint32_t EF = 0x424;
    const Case cases[] = {
        {"base-layout key", allAlt, withAlternates(ch(ef, Mods::none, "\xd1\x84"), std::nullopt, 'a'),
         CSI + "1092::97u"},
        {"shifted and base-layout key", allAlt, withAlternates(ch(ef, Mods::shift, "\xd0\xa4"), EF, 'a'),
         CSI + "1092:1060:97;2u"},
        {"shifted key without shift held", allAlt,
         withAlternates(ch('a', Mods::none, "a"), 'A', std::nullopt), CSI + "97u"},
        {"base-layout key equal to the key", allAlt, withAlternates(ch('a'), std::nullopt, 'a'), CSI + "97u"},
        {"base-layout key equal to the single character of the text", allAlt,
         withAlternates(ch(ef, Mods::none, "a"), std::nullopt, 'a'), CSI + "1092u"},
        {"text of two characters hides the base-layout key", allAlt,
         withAlternates(ch(ef, Mods::none, "ab"), std::nullopt, 'a'), CSI + "1092u"},
        {"no text keeps the base-layout key", allAlt, withAlternates(ch(ef), std::nullopt, 'a'),
         CSI + "1092::97u"},
        {"ctrl with the base-layout key under disambiguation", alt,
         withAlternates(ch(ef, Mods::ctrl), std::nullopt, 'a'), CSI + "1092::97;5u"},
        {"control keys carry no alternates", allAlt, withAlternates(fn(Key::backspace), std::nullopt, 'x'),
         CSI + "127u"},
        {"alternates before the text", allAltText,
         withAlternates(ch(ef, Mods::none, "\xd1\x84"), std::nullopt, 'a'), CSI + "1092::97;;1092u"},
    };
    expectCases(cases);
}

// The text follows as a third field of code points joined by colons, so "hi" is 104:105. With no
// modifiers and a plain press the second field stays empty, giving `97;;97`, but a repeat fills it
// with `1:2`. Text is embedded only for a press or repeat, only without ctrl or alt, and only when
// it holds no control codes. An event without a key uses key code 0. The numbers are code points
// and not bytes: the six UTF-8 bytes in the "beyond ASCII" row become 233:128512.
TEST(KittyKeyboardEncoderTest, EmbeddedText) {
    const auto text = encoderWith(Flags::reportAllKeys | Flags::reportText);
    const auto textEvents = encoderWith(Flags::reportAllKeys | Flags::reportText | Flags::reportEvents);
    const Case cases[] = {
        {"a with text", text, ch('a', Mods::none, "a"), CSI + "97;;97u"},
        {"shift+a with text A", text, ch('a', Mods::shift, "A"), CSI + "97;2;65u"},
        {"ctrl+a has no text part", text, ch('a', Mods::ctrl, "\x01"), CSI + "97;5u"},
        {"alt+a has no text part", text, ch('a', Mods::alt, "a"), CSI + "97;3u"},
        {"caps lock still embeds", text, ch('a', Mods::capsLock, "A"), CSI + "97;65;65u"},
        {"repeat keeps the text", textEvents, ch('a', Mods::none, "a", repeat), CSI + "97;1:2;97u"},
        {"release has no text part", textEvents, ch('a', Mods::none, "a", release), CSI + "97;1:3u"},
        {"control text is left out", text, fn(Key::tab, Mods::none, press, "\t"), CSI + "9u"},
        {"keypad digit", text, fn(Key::keypad1, Mods::none, press, "1"), CSI + "57400;;49u"},
        {"Escape never embeds", text, fn(Key::escape, Mods::none, press, "\x1b"), CSI + "27u"},
        {"text-only event", text, textOnly("hi"), CSI + "0;;104:105u"},
        {"text-only event beyond ASCII", text, textOnly("\xc3\xa9\xf0\x9f\x98\x80"), CSI + "0;;233:128512u"},
        {"text-only repeat", textEvents, textOnly("x", Mods::none, repeat), CSI + "0;1:2;120u"},
        // The text field cannot hold the newline, so the text goes as it is rather than losing it.
        {"text-only event with a control code", text, textOnly("ls\r"), "ls\r"},
    };
    expectCases(cases);
}

// Text without a key is sent unchanged, and it is only embedded in a report when text reports are
// on. With ctrl or alt held, a single character is treated as if that key had been pressed: alt
// with x is ESC x in the old form and `CSI 120;3u` under the flags. Two characters cannot name one
// key, so they stay text. Empty text, missing text and a release all send nothing.
TEST(KittyKeyboardEncoderTest, TextOnlyEvents) {
    const auto d = encoderWith(Flags::disambiguate);
    const auto all = encoderWith(Flags::reportAllKeys | Flags::reportEvents);
    const Case cases[] = {
        {"plain text", legacy, textOnly("h\xc3\xa9"), "h\xc3\xa9"},
        {"empty text", legacy, textOnly(""), std::nullopt},
        {"no text at all", legacy, KittyKeyEvent{}, std::nullopt},
        {"release", all, textOnly("x", Mods::none, release), std::nullopt},
        {"all keys without text reports", all, textOnly("hi"), "hi"},
        {"alt with one character is that key", legacy, textOnly("x", Mods::alt), ESC + "x"},
        {"ctrl with one character is that key", legacy, textOnly("a", Mods::ctrl), "\x01"},
        {"alt with one character, disambiguated", d, textOnly("x", Mods::alt), CSI + "120;3u"},
        {"alt with one character, all keys", all, textOnly("x", Mods::alt), CSI + "120;3u"},
        {"alt with two characters stays text", d, textOnly("xy", Mods::alt), "xy"},
        {"shift alone stays text", d, textOnly("X", Mods::shift), "X"},
    };
    expectCases(cases);
}

// Enter or Backspace can carry text that is not its own when an input method handles the key.
// Enter then sends the committed text raw, even when all keys are reported, and Backspace sends
// nothing because it edited the composition and not the program's input. Enter carrying its own CR
// must not be mistaken for a commit, so it is still reported as the key.
TEST(KittyKeyboardEncoderTest, InputMethodResultsOnEnterAndBackspace) {
    const auto all = encoderWith(Flags::reportAllKeys | Flags::reportEvents);
    const auto legacyAll = encoderWith(Flags::none);
    const Case cases[] = {
        {"Enter committing text", all, fn(Key::enter, Mods::none, press, "\xe6\x97\xa5"), "\xe6\x97\xa5"},
        {"Enter committing text, no flags", legacyAll, fn(Key::enter, Mods::none, press, "ab"), "ab"},
        {"Backspace inside the method", all, fn(Key::backspace, Mods::none, press, "x"), std::nullopt},
        {"Enter with its own CR is the key", all, fn(Key::enter, Mods::none, press, "\r"), CSI + "13u"},
        // The text went out with the press; a release must not send it again.
        {"release of Enter with text", all, fn(Key::enter, Mods::none, release, "ab"), std::nullopt},
    };
    expectCases(cases);
}

// While composing, keystrokes belong to the input method and must not reach the program as well.
// Modifier keys are the exception, and only under all-keys reporting; disambiguation alone does
// not let them through.
TEST(KittyKeyboardEncoderTest, ComposingSendsOnlyModifierKeysUnderAllKeys) {
    const auto all = encoderWith(Flags::reportAllKeys);
    const auto d = encoderWith(Flags::disambiguate);
    const Case cases[] = {
        {"a, no flags", legacy, composing(ch('a', Mods::none, "a")), std::nullopt},
        {"Enter, no flags", legacy, composing(fn(Key::enter)), std::nullopt},
        {"Escape, disambiguated", d, composing(fn(Key::escape)), std::nullopt},
        {"left shift, disambiguated", d, composing(fn(Key::leftShift, Mods::shift)), std::nullopt},
        {"a, all keys", all, composing(ch('a', Mods::none, "a")), std::nullopt},
        {"text, all keys", all, composing(textOnly("a")), std::nullopt},
        {"Up, all keys", all, composing(fn(Key::up)), std::nullopt},
        {"left shift, all keys", all, composing(fn(Key::leftShift, Mods::shift)), CSI + "57441;2u"},
        {"right alt, all keys", all, composing(fn(Key::rightAlt, Mods::alt)), CSI + "57449;3u"},
    };
    expectCases(cases);
}

// Under all-keys reporting every functional key shows its protocol code, so the whole table can be
// checked key by key.
TEST(KittyKeyboardEncoderTest, FunctionalKeyCodeTable) {
    // The count comes from `isoLevel5Shift`, so a key inserted before it stops the build here
    // until the table below is extended. A key appended after it would leave the count unchanged
    // and go unchecked.
    static_assert(kittyFunctionalKeyCount == 111);
    // An entry that stays empty marks a key the table forgot, which the loop below checks for.
    std::vector<std::string> expected(kittyFunctionalKeyCount);
    const auto set = [&](Key key, std::string bytes) {
        expected[static_cast<size_t>(key)] = std::move(bytes);
    };
    const auto code = [](uint32_t n) { return CSI + std::to_string(n) + "u"; };
    // Fills `count` neighbouring keys with consecutive codes. This holds only while the enum order
    // matches the code order, so reordering enumerators inside a range breaks the expectations.
    const auto run = [&](Key first, size_t count, uint32_t firstCode) {
        for (size_t i = 0; i < count; ++i)
            set(static_cast<Key>(static_cast<size_t>(first) + i), code(firstCode + static_cast<uint32_t>(i)));
    };
    set(Key::escape, code(27));
    set(Key::enter, code(13));
    set(Key::tab, code(9));
    set(Key::backspace, code(127));
    set(Key::insert, CSI + "2~");
    set(Key::delete_, CSI + "3~");
    set(Key::up, CSI + "A");
    set(Key::down, CSI + "B");
    set(Key::left, CSI + "D");
    set(Key::right, CSI + "C");
    set(Key::home, CSI + "H");
    set(Key::end, CSI + "F");
    set(Key::pageUp, CSI + "5~");
    set(Key::pageDown, CSI + "6~");
    set(Key::f1, CSI + "P");
    set(Key::f2, CSI + "Q");
    set(Key::f3, CSI + "13~");
    set(Key::f4, CSI + "S");
    // The numbers skip 16 and 22, so they cannot be computed from the key and are listed.
    const char* const f5to12[] = {"15", "17", "18", "19", "20", "21", "23", "24"};
    for (size_t i = 0; i < 8; ++i)
        set(static_cast<Key>(static_cast<size_t>(Key::f5) + i), CSI + f5to12[i] + "~");
    // F13 to F35 are 23 keys, ending at 57376 + 22 = 57398.
    run(Key::f13, 23, 57376);
    set(Key::menu, code(57363));
    // Caps Lock to Pause take 57358 to 57362. Menu comes before them in the enum but has the code
    // after them, 57363, so it is set by itself above.
    run(Key::capsLock, 5, 57358);
    // Eighteen keys from digit 0 to the separator and eleven navigation keys make 29, ending at
    // 57399 + 28 = 57427.
    run(Key::keypad0, 29, 57399);
    // Ten media keys and three volume keys, ending at 57440, so the modifier keys follow without a
    // gap.
    run(Key::mediaPlay, 13, 57428);
    // Twelve left and right modifier keys and the two ISO shifts, ending at 57454.
    run(Key::leftShift, 14, 57441);

    const auto all = encoderWith(Flags::reportAllKeys);
    // Collects the sequences actually sent, to show that no two keys share one.
    std::set<std::string> distinct;
    for (size_t i = 0; i < kittyFunctionalKeyCount; ++i) {
        SCOPED_TRACE("functional key " + std::to_string(i));
        // A fatal check, because comparing against an entry nobody filled in would say nothing
        // about the encoder.
        ASSERT_FALSE(expected[i].empty());
        const auto bytes = encoded(all, fn(static_cast<Key>(i)));
        EXPECT_EQ(shown(bytes), shown(expected[i]));
        if (bytes) distinct.insert(*bytes);
    }
    // Falls short of the key count if two keys encode alike or if a key sends nothing.
    EXPECT_EQ(distinct.size(), kittyFunctionalKeyCount);

    // Spot checks that tie the ranges to the keys they end on.
    const Case ends[] = {
        {"F35", all, fn(Key::f35), code(57398)},
        {"pause", all, fn(Key::pause), code(57362)},
        {"keypad Begin", all, fn(Key::keypadBegin), code(57427)},
        {"volume mute", all, fn(Key::volumeMute), code(57440)},
        {"right meta", all, fn(Key::rightMeta), code(57452)},
        {"ISO level 5 shift", all, fn(Key::isoLevel5Shift), code(57454)},
    };
    expectCases(ends);
}

// Collects the keys the predicate accepts, in enum order, so the positions checked below are
// fixed: the two locks come first, followed by the 14 keys from left shift to ISO level 5 shift,
// 16 in all.
TEST(KittyKeyboardEncoderTest, ModifierKeys) {
    std::vector<Key> modifiers;
    for (size_t i = 0; i < kittyFunctionalKeyCount; ++i)
        if (isModifierKey(static_cast<Key>(i))) modifiers.push_back(static_cast<Key>(i));
    // Has to be fatal, since the lines below index into the vector.
    ASSERT_EQ(modifiers.size(), 16u);
    EXPECT_EQ(modifiers[0], Key::capsLock);
    EXPECT_EQ(modifiers[1], Key::numLock);
    EXPECT_EQ(modifiers[2], Key::leftShift);
    EXPECT_EQ(modifiers.back(), Key::isoLevel5Shift);
    // Scroll Lock sits between Caps Lock and Num Lock in the enum, and volume mute comes right
    // before left shift. These two catch a predicate written as one wide range or starting a key
    // too early.
    EXPECT_FALSE(isModifierKey(Key::scrollLock));
    EXPECT_FALSE(isModifierKey(Key::volumeMute));
}

// Checks both sides of the valid range 1 to 3, where 0 and 4 give no event type. Flags behave
// differently: unknown bits are dropped and the value is still accepted, so 0xff becomes 31, the
// five known bits.
TEST(KittyKeyboardEncoderTest, EventTypeRawValues) {
    EXPECT_EQ(kittyKeyboardEventTypeFromRawValue(0), std::nullopt);
    EXPECT_EQ(kittyKeyboardEventTypeFromRawValue(1), EventType::press);
    EXPECT_EQ(kittyKeyboardEventTypeFromRawValue(2), EventType::repeatPress);
    EXPECT_EQ(kittyKeyboardEventTypeFromRawValue(3), EventType::release);
    EXPECT_EQ(kittyKeyboardEventTypeFromRawValue(4), std::nullopt);
    EXPECT_EQ(kittyKeyboardFlagsFromRawValue(0xff), Flags::knownMask);
}

} // namespace
} // namespace pallux
