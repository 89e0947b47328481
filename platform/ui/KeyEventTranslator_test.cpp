#include "platform/ui/KeyEventTranslator.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

#include "platform/ui/KeyboardLayout.h"
#include "tests/support/NativeKeyEvents.h"

namespace platform {
namespace {

using F = ModifierFlags;

using namespace platform::test_support;

std::shared_ptr<const KeyboardLayout> layout(const char* name) {
    auto map = KeyboardLayout::fromNames(name);
    EXPECT_NE(map, nullptr) << "no keyboard map for " << name << " (xkb-data installed?)";
    return map;
}

std::string u8(char32_t c) {
    return QString::fromUcs4(&c, 1).toStdString();
}

struct KeyCase {
    const char* name;
    QKeyEvent event;
    uint16_t keyCode;
    F flags;
    std::string characters;
    std::string ignoringModifiers;
    std::string withoutModifiers;
    std::string withShift;
};

// Every case checks the whole record: a wrong level, a missing lock or a stray flag all show.
TEST(KeyEventTranslator, TranslatesKeysOnTheUsLayout) {
    const auto none = Qt::NoModifier;
    const KeyCase cases[] = {
        {"a", press(Qt::Key_A, none, 30, 'a', 0, "a"), 0, F::none, "a", "a", "a", "A"},
        {"Shift+a", press(Qt::Key_A, Qt::ShiftModifier, 30, 'A', shiftBit, "A"), 0, F::shift, "A", "A", "a",
         "A"},
        // Qt's text has Control applied; the other levels come from the map.
        {"Ctrl+a", press(Qt::Key_A, Qt::ControlModifier, 30, 'a', controlBit, "\x01"), 0, F::control, "\x01",
         "a", "a", "A"},
        {"Ctrl+Shift+a",
         press(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, 30, 'A', controlBit | shiftBit, "\x01"), 0,
         F::control | F::shift, "\x01", "A", "a", "A"},
        {"Caps Lock a", press(Qt::Key_A, none, 30, 'A', lockBit, "A"), 0, F::capsLock, "A", "A", "a", "A"},
        {"Alt+b", press(Qt::Key_B, Qt::AltModifier, 48, 'b', mod1Bit, "b"), 11, F::option, "b", "b", "b",
         "B"},
        {"Super+c", press(Qt::Key_C, Qt::MetaModifier, 46, 'c', mod4Bit, "c"), 8, F::command, "c", "c", "c",
         "C"},
        {"Ctrl+/", press(Qt::Key_Slash, Qt::ControlModifier, 53, '/', controlBit, "\x1f"), 44, F::control,
         "\x1f", "/", "/", "?"},
        {"Ctrl+Space", press(Qt::Key_Space, Qt::ControlModifier, 57, ' ', controlBit, QString(QChar(0))), 49,
         F::control, std::string(1, '\0'), " ", " ", " "},
        {"Shift+2", press(Qt::Key_At, Qt::ShiftModifier, 3, '@', shiftBit, "@"), 19, F::shift, "@", "@", "2",
         "@"},
        {"Return", press(Qt::Key_Return, none, 28, 0xff0d, 0, "\r"), 36, F::none, "\r", "\r", "\r", "\r"},
        {"keypad Enter", press(Qt::Key_Enter, Qt::KeypadModifier, 96, 0xff8d, 0, "\r"), 76, F::numericPad,
         "\r", "\r", "\r", "\r"},
        {"Backspace", press(Qt::Key_Backspace, none, 14, 0xff08, 0, "\x08"), 51, F::none, "\x7f", "\x7f",
         "\x7f", "\x7f"},
        {"Escape", press(Qt::Key_Escape, none, 1, 0xff1b, 0, "\x1b"), 53, F::none, "\x1b", "\x1b", "\x1b",
         "\x1b"},
        {"Shift+Tab", press(Qt::Key_Backtab, Qt::ShiftModifier, 15, 0xfe20, shiftBit), 48, F::shift, "\x19",
         "\x19", "\t", "\x19"},
        {"Up", press(Qt::Key_Up, none, 103, 0xff52, 0), 126, F::numericPad | F::function, u8(0xF700),
         u8(0xF700), u8(0xF700), u8(0xF700)},
        {"Ctrl+Left", press(Qt::Key_Left, Qt::ControlModifier, 105, 0xff51, controlBit), 123,
         F::control | F::numericPad | F::function, u8(0xF702), u8(0xF702), u8(0xF702), u8(0xF702)},
        {"Shift+Page Up", press(Qt::Key_PageUp, Qt::ShiftModifier, 104, 0xff55, shiftBit), 116,
         F::shift | F::function, u8(0xF72C), u8(0xF72C), u8(0xF72C), u8(0xF72C)},
        {"Ctrl+F5", press(Qt::Key_F5, Qt::ControlModifier, 63, 0xffc2, controlBit), 96,
         F::control | F::function, u8(0xF708), u8(0xF708), u8(0xF708), u8(0xF708)},
        {"F12", press(Qt::Key_F12, none, 88, 0xffc9, 0), 111, F::function, u8(0xF70F), u8(0xF70F), u8(0xF70F),
         u8(0xF70F)},
        {"Delete", press(Qt::Key_Delete, none, 111, 0xffff, 0), 117, F::function, u8(0xF728), u8(0xF728),
         u8(0xF728), u8(0xF728)},
        {"Insert", press(Qt::Key_Insert, none, 110, 0xff63, 0), 114, F::function, u8(0xF727), u8(0xF727),
         u8(0xF727), u8(0xF727)},
        // Num Lock comes from the native state: on, the keypad types digits with the keypad's codes...
        // (Shift undoes Num Lock: the shifted level moves the cursor and types nothing.)
        {"keypad 5, Num Lock on", press(Qt::Key_5, Qt::KeypadModifier, 76, 0xffb5, numLockBit, "5"), 87,
         F::numericPad | F::numLock, "5", "5", "5", ""},
        {"keypad 8, Num Lock on", press(Qt::Key_8, Qt::KeypadModifier, 72, 0xffb8, numLockBit, "8"), 91,
         F::numericPad | F::numLock, "8", "8", "8", ""},
        // Shift with a digit moves: X reports the navigation key, and the record is that key.
        {"Shift+keypad 1, Num Lock on",
         press(Qt::Key_End, Qt::KeypadModifier | Qt::ShiftModifier, 79, 0xff9c, numLockBit | shiftBit), 119,
         F::numericPad | F::numLock | F::shift | F::function, u8(0xF72B), u8(0xF72B), u8(0xF72B), u8(0xF72B)},
        // ...off, it moves with the navigation keys' codes, still marked as the keypad.
        {"keypad 8, Num Lock off", press(Qt::Key_Up, Qt::KeypadModifier, 72, 0xff97, 0), 126,
         F::numericPad | F::function, u8(0xF700), u8(0xF700), u8(0xF700), u8(0xF700)},
        {"keypad 9, Num Lock off", press(Qt::Key_PageUp, Qt::KeypadModifier, 73, 0xff9a, 0), 116,
         F::numericPad | F::function, u8(0xF72C), u8(0xF72C), u8(0xF72C), u8(0xF72C)},
        {"keypad 5, Num Lock off", press(Qt::Key_Clear, Qt::KeypadModifier, 76, 0xff9d, 0), 71,
         F::numericPad | F::function, u8(0xF739), u8(0xF739), u8(0xF739), u8(0xF739)},
        {"keypad *", press(Qt::Key_Asterisk, Qt::KeypadModifier, 55, 0xffaa, 0, "*"), 67, F::numericPad, "*",
         "*", "*", "*"},
    };
    for (const KeyCase& c : cases) {
        KeyEventTranslator translator(layout("us"));
        const std::optional<KeyEvent> key = translator.translate(c.event);
        ASSERT_TRUE(key) << c.name;
        EXPECT_EQ(key->type, KeyEventType::keyDown) << c.name;
        EXPECT_EQ(key->keyCode, c.keyCode) << c.name;
        EXPECT_EQ(rawValue(key->modifierFlags), rawValue(c.flags)) << c.name;
        EXPECT_EQ(key->characters, c.characters) << c.name;
        EXPECT_EQ(key->charactersIgnoringModifiers, c.ignoringModifiers) << c.name;
        EXPECT_EQ(key->charactersWithoutModifiers, c.withoutModifiers) << c.name;
        EXPECT_EQ(key->charactersWithShift, c.withShift) << c.name;
        EXPECT_FALSE(key->isARepeat) << c.name;
    }
}

// The characters come from the map in use, so the same place types another letter on another layout;
// AltGr picks a level and is no modifier of the record.
TEST(KeyEventTranslator, ReadsOtherLayoutsAndLeavesAltGrToTheText) {
    KeyEventTranslator french(layout("fr"));
    const auto a = french.translate(press(Qt::Key_Q, Qt::ControlModifier, 30, 'q', controlBit, "\x11"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->keyCode, 0);
    EXPECT_EQ(a->charactersIgnoringModifiers, "q");

    KeyEventTranslator german(layout("de"));
    EXPECT_FALSE(german.translate(press(Qt::Key_AltGr, Qt::NoModifier, 100, 0xfe03, 0)));
    const auto at = german.translate(press(Qt::Key_At, Qt::GroupSwitchModifier, 16, '@', mod5Bit, "@"));
    ASSERT_TRUE(at);
    EXPECT_EQ(at->keyCode, 12);
    EXPECT_EQ(at->characters, "@");
    EXPECT_EQ(at->charactersIgnoringModifiers, "@");
    EXPECT_EQ(at->charactersWithoutModifiers, "q");
    EXPECT_FALSE(at->holds(F::option));
}

// Modifier keys are modifier changes that carry the state after the change, with the sides held.
TEST(KeyEventTranslator, ModifierKeysChangeFlagsWithTheirSides) {
    KeyEventTranslator translator(layout("us"));
    struct Step {
        QKeyEvent event;
        uint16_t keyCode;
        F flags;
    };
    const Step steps[] = {
        {press(Qt::Key_Shift, Qt::NoModifier, 42, 0xffe1, 0), 56, F::shift | F::leftShift},
        {press(Qt::Key_Shift, Qt::ShiftModifier, 54, 0xffe2, shiftBit), 60,
         F::shift | F::leftShift | F::rightShift},
        {release(Qt::Key_Shift, Qt::ShiftModifier, 42, 0xffe1, shiftBit), 56, F::shift | F::rightShift},
        {press(Qt::Key_Super_L, Qt::ShiftModifier, 125, 0xffeb, shiftBit), 55,
         F::shift | F::rightShift | F::command | F::leftCommand},
        {release(Qt::Key_Shift, Qt::ShiftModifier | Qt::MetaModifier, 54, 0xffe2, shiftBit | mod4Bit), 60,
         F::command | F::leftCommand},
        {press(Qt::Key_Control, Qt::MetaModifier, 97, 0xffe4, mod4Bit), 62,
         F::command | F::leftCommand | F::control | F::rightControl},
        {press(Qt::Key_Alt, Qt::MetaModifier | Qt::ControlModifier, 56, 0xffe9, mod4Bit | controlBit), 58,
         F::command | F::leftCommand | F::control | F::rightControl | F::option | F::leftOption},
        // Caps Lock toggles on its press; the state beside the event is the one before it.
        {press(Qt::Key_CapsLock, Qt::NoModifier, 58, 0xffe5, 0), 57, F::capsLock},
        {press(Qt::Key_CapsLock, Qt::NoModifier, 58, 0xffe5, lockBit), 57, F::none},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const auto key = translator.translate(steps[i].event);
        ASSERT_TRUE(key) << "step " << i;
        EXPECT_EQ(key->type, KeyEventType::flagsChanged) << "step " << i;
        EXPECT_EQ(key->keyCode, steps[i].keyCode) << "step " << i;
        EXPECT_EQ(rawValue(key->modifierFlags), rawValue(steps[i].flags)) << "step " << i;
    }
    // Caps Lock's release is no change. Num Lock toggles a modifier of its own, like Caps Lock.
    EXPECT_FALSE(translator.translate(release(Qt::Key_CapsLock, Qt::NoModifier, 58, 0xffe5, 0)));
    const auto numLock = translator.translate(press(Qt::Key_NumLock, Qt::NoModifier, 69, 0xff7f, 0));
    ASSERT_TRUE(numLock);
    EXPECT_EQ(numLock->type, KeyEventType::flagsChanged);
    EXPECT_EQ(numLock->keyCode, VirtualKeyCode::numLock);
    EXPECT_TRUE(numLock->holds(F::numLock));
    EXPECT_FALSE(translator.translate(release(Qt::Key_NumLock, Qt::NoModifier, 69, 0xff7f, numLockBit)));
}

// A key is what the keyboard map says it types: Caps Lock made an Escape key is Escape (by its code
// too), the Escape key made Caps Lock toggles the lock, Caps Lock made a Control is a left Control.
TEST(KeyEventTranslator, RemappedKeysAreWhatTheyType) {
    const auto remapped = [](const char* option) {
        auto map = KeyboardLayout::fromNames("us", "", option);
        EXPECT_NE(map, nullptr) << option;
        return map;
    };
    KeyEventTranslator escape(remapped("caps:escape"));
    const auto caps = escape.translate(press(Qt::Key_Escape, Qt::NoModifier, 58, 0xff1b, 0, "\x1b"));
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->type, KeyEventType::keyDown);
    EXPECT_EQ(caps->keyCode, VirtualKeyCode::escape);
    EXPECT_EQ(caps->characters, "\x1b");

    KeyEventTranslator swapped(remapped("caps:swapescape"));
    const auto lock = swapped.translate(press(Qt::Key_CapsLock, Qt::NoModifier, 1, 0xffe5, 0));
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->type, KeyEventType::flagsChanged);
    EXPECT_EQ(lock->keyCode, VirtualKeyCode::capsLock);
    EXPECT_TRUE(lock->holds(F::capsLock));

    KeyEventTranslator backspace(remapped("caps:backspace"));
    const auto erase = backspace.translate(press(Qt::Key_Backspace, Qt::NoModifier, 58, 0xff08, 0, "\b"));
    ASSERT_TRUE(erase);
    EXPECT_EQ(erase->keyCode, VirtualKeyCode::deleteKey);
    EXPECT_EQ(erase->characters, "\x7f");

    KeyEventTranslator control(remapped("ctrl:nocaps"));
    const auto ctrl = control.translate(press(Qt::Key_Control, Qt::NoModifier, 58, 0xffe3, 0));
    ASSERT_TRUE(ctrl);
    EXPECT_EQ(ctrl->type, KeyEventType::flagsChanged);
    EXPECT_EQ(ctrl->keyCode, VirtualKeyCode::control);
    EXPECT_EQ(rawValue(ctrl->modifierFlags), rawValue(F::control | F::leftControl));
}

// Dead keys compose through the locale's compose table: the record says whether a key starts,
// ends or breaks off a composition.
TEST(KeyEventTranslator, DeadKeysCompose) {
    KeyEventTranslator translator(KeyboardLayout::fromNames("us", "intl"));
    const auto accent = translator.translate(press(Qt::Key_Dead_Acute, Qt::NoModifier, 40, 0xfe51, 0));
    ASSERT_TRUE(accent);
    EXPECT_EQ(accent->composition, KeyComposition::composing);
    EXPECT_EQ(accent->composedText, "\u00b4");
    ASSERT_TRUE(translator.translate(release(Qt::Key_Dead_Acute, Qt::NoModifier, 40, 0xfe51, 0)));
    const auto e = translator.translate(press(Qt::Key_E, Qt::NoModifier, 18, 'e', 0, "e"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->composition, KeyComposition::composed);
    EXPECT_EQ(e->composedText, "\u00e9");

    ASSERT_TRUE(translator.translate(press(Qt::Key_Dead_Acute, Qt::NoModifier, 40, 0xfe51, 0)));
    const auto back = translator.translate(press(Qt::Key_Backspace, Qt::NoModifier, 14, 0xff08, 0, "\b"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->composition, KeyComposition::cancelled);
    const auto plain = translator.translate(press(Qt::Key_E, Qt::NoModifier, 18, 'e', 0, "e"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->composition, KeyComposition::none);

    // Where an input method composes, the keys pass as they are.
    translator.setComposesDeadKeys(false);
    const auto passed = translator.translate(press(Qt::Key_Dead_Acute, Qt::NoModifier, 40, 0xfe51, 0));
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->composition, KeyComposition::none);
}

TEST(KeyEventTranslator, SidesQtNoLongerHoldsAreDropped) {
    KeyEventTranslator translator(layout("us"));
    ASSERT_TRUE(translator.translate(press(Qt::Key_Shift, Qt::NoModifier, 54, 0xffe2, 0)));
    const auto shifted = translator.translate(press(Qt::Key_A, Qt::ShiftModifier, 30, 'A', shiftBit, "A"));
    ASSERT_TRUE(shifted);
    EXPECT_EQ(rawValue(shifted->modifierFlags), rawValue(F::shift | F::rightShift));
    // The release went to another window.
    const auto plain = translator.translate(press(Qt::Key_A, Qt::NoModifier, 30, 'a', 0, "a"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->modifierFlags, F::none);
}

// X11 repeats a held key as release and press pairs, both marked as auto-repeat: the presses are
// repeats, the releases between them are no key-ups.
TEST(KeyEventTranslator, AutoRepeatGivesRepeatsAndNoKeyUp) {
    KeyEventTranslator translator(layout("us"));
    const auto first = translator.translate(nativeKey(QEvent::KeyPress, Qt::Key_A, {}, 30, 'a', 0, "a"));
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->isARepeat);
    EXPECT_FALSE(translator.translate(nativeKey(QEvent::KeyRelease, Qt::Key_A, {}, 30, 'a', 0, "a", true)));
    const auto repeat =
        translator.translate(nativeKey(QEvent::KeyPress, Qt::Key_A, {}, 30, 'a', 0, "a", true));
    ASSERT_TRUE(repeat);
    EXPECT_EQ(repeat->type, KeyEventType::keyDown);
    EXPECT_TRUE(repeat->isARepeat);
    const auto up = translator.translate(release(Qt::Key_A, {}, 30, 'a', 0, "a"));
    ASSERT_TRUE(up);
    EXPECT_EQ(up->type, KeyEventType::keyUp);
    EXPECT_EQ(up->keyCode, 0);
    // A held modifier key's repeats change nothing.
    ASSERT_TRUE(translator.translate(press(Qt::Key_Shift, {}, 42, 0xffe1, 0)));
    EXPECT_FALSE(translator.translate(
        nativeKey(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, 42, 0xffe1, shiftBit, {}, true)));
}

// A keysym that the map does not give for the key means the map changed: the translator takes a
// fresh one before it reads the levels.
TEST(KeyEventTranslator, ReloadsAMapThatNoLongerMatches) {
    int reloads = 0;
    KeyEventTranslator translator(layout("us"), [&reloads] {
        ++reloads;
        return KeyboardLayout::fromNames("fr");
    });
    const auto q = translator.translate(press(Qt::Key_Q, Qt::AltModifier, 30, 'q', mod1Bit, "q"));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->charactersIgnoringModifiers, "q");
    EXPECT_EQ(reloads, 1);
    ASSERT_TRUE(translator.translate(press(Qt::Key_Q, Qt::AltModifier, 30, 'q', mod1Bit, "q")));
    EXPECT_EQ(reloads, 1);
}

// Events made without a native key (by tests or accessibility tools) find their key from Qt's key or
// from the key that types their text.
TEST(KeyEventTranslator, FindsTheKeyOfSynthesizedEvents) {
    KeyEventTranslator translator(layout("us"));
    const auto b = translator.translate(QKeyEvent(QEvent::KeyPress, Qt::Key_B, Qt::AltModifier, "b"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->keyCode, 11);
    EXPECT_EQ(b->charactersIgnoringModifiers, "b");
    const auto up = translator.translate(QKeyEvent(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier));
    ASSERT_TRUE(up);
    EXPECT_EQ(up->keyCode, VirtualKeyCode::upArrow);
    const auto keypad = translator.translate(QKeyEvent(QEvent::KeyPress, Qt::Key_5, Qt::KeypadModifier, "5"));
    ASSERT_TRUE(keypad);
    EXPECT_EQ(keypad->keyCode, VirtualKeyCode::keypad5);
    EXPECT_EQ(keypad->characters, "5");
    // A character of a shifted level is typed on the main block's key with Shift, not on a
    // special key of its own that the keyboard map also lists (the map has a dollar key).
    const auto dollar = translator.translate(QKeyEvent(QEvent::KeyPress, Qt::Key_Dollar, Qt::NoModifier, "$"));
    ASSERT_TRUE(dollar);
    EXPECT_EQ(dollar->keyCode, 21); // the "4" key
    EXPECT_EQ(dollar->characters, "$");
    EXPECT_EQ(dollar->charactersIgnoringModifiers, "$");
    EXPECT_TRUE(dollar->holds(ModifierFlags::shift));
}

} // namespace
} // namespace platform
