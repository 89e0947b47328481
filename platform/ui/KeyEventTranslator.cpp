#include "platform/ui/KeyEventTranslator.h"

#include <QKeyEvent>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <array>

#include "platform/ui/KeyboardLayout.h"
#include "platform/unicode/Utf8.h"

namespace platform {

namespace {

namespace Code = VirtualKeyCode;
namespace Fn = FunctionKeyCharacter;

// The xkb key code is the evdev code plus 8.
constexpr uint32_t evdevOffset = 8;

// Evdev codes the translation treats on their own.
namespace Evdev {
constexpr uint32_t escape = 1, backspace = 14, tab = 15, enter = 28, leftCtrl = 29, leftShift = 42,
                   rightShift = 54, leftAlt = 56, capsLock = 58, numLock = 69, keypad7 = 71, keypad8 = 72,
                   keypad9 = 73, keypad4 = 75, keypad5 = 76, keypad6 = 77, keypad1 = 79, keypad2 = 80,
                   keypad3 = 81, keypad0 = 82, keypadDot = 83, keypadEnter = 96, rightCtrl = 97,
                   rightAlt = 100, leftMeta = 125, rightMeta = 126;
} // namespace Evdev

struct KeyPlace {
    uint16_t keyCode = Code::unknown;
    // The function-key character the key types in place of text, or 0.
    char32_t function = 0;
    bool keypad = false;
};

// Evdev code to key code (and function-key character) by the key's place on the keyboard.
const std::array<KeyPlace, 256>& keyPlaces() {
    static const std::array<KeyPlace, 256> table = [] {
        std::array<KeyPlace, 256> t{};
        const auto place = [&t](uint32_t evdev, uint16_t code, char32_t function = 0, bool keypad = false) {
            t[evdev] = {code, function, keypad};
        };
        // The digit row, the letters and the punctuation between them.
        constexpr std::array<uint16_t, 12> digitRow = {18, 19, 20, 21, 23, 22, 26, 28, 25, 29, 27, 24};
        for (uint32_t i = 0; i < digitRow.size(); ++i)
            place(2 + i, digitRow[i]);
        constexpr std::array<uint16_t, 12> topRow = {12, 13, 14, 15, 17, 16, 32, 34, 31, 35, 33, 30};
        for (uint32_t i = 0; i < topRow.size(); ++i)
            place(16 + i, topRow[i]);
        constexpr std::array<uint16_t, 12> homeRow = {0, 1, 2, 3, 5, 4, 38, 40, 37, 41, 39, 50};
        for (uint32_t i = 0; i < homeRow.size(); ++i)
            place(30 + i, homeRow[i]);
        place(43, 42); // backslash
        constexpr std::array<uint16_t, 10> bottomRow = {6, 7, 8, 9, 11, 45, 46, 43, 47, 44};
        for (uint32_t i = 0; i < bottomRow.size(); ++i)
            place(44 + i, bottomRow[i]);
        place(Evdev::escape, Code::escape);
        place(Evdev::backspace, Code::deleteKey);
        place(Evdev::tab, Code::tab);
        place(Evdev::enter, Code::returnKey);
        place(57, Code::space);
        place(86, 10);  // the key beside left Shift on ISO keyboards
        place(89, 94);  // JIS underscore
        place(124, 93); // JIS yen
        place(121, 95); // keypad comma
        // Modifiers.
        place(Evdev::leftCtrl, Code::control);
        place(Evdev::rightCtrl, Code::rightControl);
        place(Evdev::leftShift, Code::shift);
        place(Evdev::rightShift, Code::rightShift);
        place(Evdev::leftAlt, Code::option);
        place(Evdev::rightAlt, Code::rightOption);
        place(Evdev::leftMeta, Code::command);
        place(Evdev::rightMeta, Code::rightCommand);
        place(Evdev::capsLock, Code::capsLock);
        // Function keys. F13 to F15 share their keys with Print Screen, Scroll Lock and Pause, whose
        // characters tell them apart.
        constexpr std::array<uint16_t, 12> f1to12 = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
        for (uint32_t i = 0; i < 10; ++i)
            place(59 + i, f1to12[i], Fn::f1 + i);
        place(87, f1to12[10], Fn::f1 + 10);
        place(88, f1to12[11], Fn::f1 + 11);
        constexpr std::array<uint16_t, 12> f13to24 = {
            105, 107, 113, 106, 64, 79, 80, 90, Code::unknown, Code::unknown, Code::unknown, Code::unknown};
        for (uint32_t i = 0; i < f13to24.size(); ++i)
            place(183 + i, f13to24[i], Fn::f1 + 12 + i);
        place(99, 105, Fn::printScreen);
        place(70, 107, Fn::scrollLock);
        place(119, 113, Fn::pause);
        place(127, 110, Fn::menu);
        // The navigation block; Insert sits where the Help key is.
        place(110, 114, Fn::insert);
        place(111, 117, Fn::deleteForward);
        place(102, 115, Fn::home);
        place(107, 119, Fn::end);
        place(104, 116, Fn::pageUp);
        place(109, 121, Fn::pageDown);
        place(103, Code::upArrow, Fn::upArrow);
        place(108, Code::downArrow, Fn::downArrow);
        place(105, Code::leftArrow, Fn::leftArrow);
        place(106, Code::rightArrow, Fn::rightArrow);
        // The keypad with Num Lock on; `keypadNavigation` has the keys it moves with when off.
        place(Evdev::keypad0, 82, 0, true);
        place(Evdev::keypad1, 83, 0, true);
        place(Evdev::keypad2, 84, 0, true);
        place(Evdev::keypad3, 85, 0, true);
        place(Evdev::keypad4, 86, 0, true);
        place(Evdev::keypad5, Code::keypad5, 0, true);
        place(Evdev::keypad6, 88, 0, true);
        place(Evdev::keypad7, 89, 0, true);
        place(Evdev::keypad8, 91, 0, true);
        place(Evdev::keypad9, 92, 0, true);
        place(Evdev::keypadDot, 65, 0, true);
        place(55, 67, 0, true);  // *
        place(74, 78, 0, true);  // -
        place(78, 69, 0, true);  // +
        place(98, 75, 0, true);  // /
        place(117, 81, 0, true); // =
        place(Evdev::keypadEnter, Code::keypadEnter, 0, true);
        // Volume keys.
        place(113, 74);
        place(114, 73);
        place(115, 72);
        return t;
    }();
    return table;
}

// The keypad's digit keys with Num Lock off move the cursor: the keys of the navigation block, marked
// as keypad keys. Keypad 5 has no such key; it is the keypad's Clear key.
std::optional<KeyPlace> keypadNavigation(uint32_t evdev) {
    switch (evdev) {
    case Evdev::keypad0:
        return KeyPlace{114, Fn::insert, true};
    case Evdev::keypadDot:
        return KeyPlace{117, Fn::deleteForward, true};
    case Evdev::keypad1:
        return KeyPlace{119, Fn::end, true};
    case Evdev::keypad2:
        return KeyPlace{Code::downArrow, Fn::downArrow, true};
    case Evdev::keypad3:
        return KeyPlace{121, Fn::pageDown, true};
    case Evdev::keypad4:
        return KeyPlace{Code::leftArrow, Fn::leftArrow, true};
    case Evdev::keypad5:
        return KeyPlace{71, Fn::clearLine, true};
    case Evdev::keypad6:
        return KeyPlace{Code::rightArrow, Fn::rightArrow, true};
    case Evdev::keypad7:
        return KeyPlace{115, Fn::home, true};
    case Evdev::keypad8:
        return KeyPlace{Code::upArrow, Fn::upArrow, true};
    case Evdev::keypad9:
        return KeyPlace{116, Fn::pageUp, true};
    default:
        return std::nullopt;
    }
}

struct ModifierKey {
    ModifierFlags side;
    ModifierFlags flag;
};

std::optional<ModifierKey> modifierKey(uint32_t evdev) {
    using F = ModifierFlags;
    switch (evdev) {
    case Evdev::leftShift:
        return ModifierKey{F::leftShift, F::shift};
    case Evdev::rightShift:
        return ModifierKey{F::rightShift, F::shift};
    case Evdev::leftCtrl:
        return ModifierKey{F::leftControl, F::control};
    case Evdev::rightCtrl:
        return ModifierKey{F::rightControl, F::control};
    case Evdev::leftAlt:
        return ModifierKey{F::leftOption, F::option};
    case Evdev::rightAlt:
        return ModifierKey{F::rightOption, F::option};
    case Evdev::leftMeta:
        return ModifierKey{F::leftCommand, F::command};
    case Evdev::rightMeta:
        return ModifierKey{F::rightCommand, F::command};
    default:
        return std::nullopt;
    }
}

ModifierFlags sidesOf(ModifierFlags flag) {
    using F = ModifierFlags;
    if (flag == F::shift) return F::leftShift | F::rightShift;
    if (flag == F::control) return F::leftControl | F::rightControl;
    if (flag == F::option) return F::leftOption | F::rightOption;
    if (flag == F::command) return F::leftCommand | F::rightCommand;
    return F::none;
}

// Evdev codes for Qt keys of events made without a native scan code (synthesized ones).
uint32_t evdevForQtKey(int key, Qt::KeyboardModifiers modifiers) {
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    if (keypad) {
        if (key >= Qt::Key_1 && key <= Qt::Key_9) {
            constexpr std::array<uint32_t, 9> digits = {Evdev::keypad1, Evdev::keypad2, Evdev::keypad3,
                                                        Evdev::keypad4, Evdev::keypad5, Evdev::keypad6,
                                                        Evdev::keypad7, Evdev::keypad8, Evdev::keypad9};
            return digits[key - Qt::Key_1];
        }
        if (key == Qt::Key_0) return Evdev::keypad0;
        if (key == Qt::Key_Period) return Evdev::keypadDot;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F10) return 59 + (key - Qt::Key_F1);
    if (key == Qt::Key_F11 || key == Qt::Key_F12) return 87 + (key - Qt::Key_F11);
    if (key >= Qt::Key_F13 && key <= Qt::Key_F24) return 183 + (key - Qt::Key_F13);
    switch (key) {
    case Qt::Key_Escape:
        return Evdev::escape;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return Evdev::tab;
    case Qt::Key_Backspace:
        return Evdev::backspace;
    case Qt::Key_Return:
        return Evdev::enter;
    case Qt::Key_Enter:
        return Evdev::keypadEnter;
    case Qt::Key_Insert:
        return 110;
    case Qt::Key_Delete:
        return 111;
    case Qt::Key_Home:
        return 102;
    case Qt::Key_End:
        return 107;
    case Qt::Key_Left:
        return 105;
    case Qt::Key_Up:
        return 103;
    case Qt::Key_Right:
        return 106;
    case Qt::Key_Down:
        return 108;
    case Qt::Key_PageUp:
        return 104;
    case Qt::Key_PageDown:
        return 109;
    case Qt::Key_Shift:
        return Evdev::leftShift;
    case Qt::Key_Control:
        return Evdev::leftCtrl;
    case Qt::Key_Alt:
        return Evdev::leftAlt;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
        return Evdev::leftMeta;
    case Qt::Key_Super_R:
        return Evdev::rightMeta;
    case Qt::Key_CapsLock:
        return Evdev::capsLock;
    case Qt::Key_NumLock:
        return Evdev::numLock;
    case Qt::Key_Space:
        return 57;
    case Qt::Key_Print:
        return 99;
    case Qt::Key_ScrollLock:
        return 70;
    case Qt::Key_Pause:
        return 119;
    case Qt::Key_Menu:
        return 127;
    default:
        return 0;
    }
}

bool isLevelKeysym(uint32_t keysym) {
    return keysym == XKB_KEY_ISO_Level3_Shift || keysym == XKB_KEY_ISO_Level5_Shift ||
           keysym == XKB_KEY_Mode_switch || keysym == XKB_KEY_ISO_Level3_Latch ||
           keysym == XKB_KEY_ISO_Level5_Latch;
}

std::string utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string utf8(char32_t scalar) {
    std::string out;
    Utf8::append(out, static_cast<uint32_t>(scalar));
    return out;
}

} // namespace

KeyEventTranslator::KeyEventTranslator(std::shared_ptr<const KeyboardLayout> layout,
                                       std::function<std::shared_ptr<const KeyboardLayout>()> reload)
    : layout_(std::move(layout)), reload_(std::move(reload)) {}

KeyEventTranslator::~KeyEventTranslator() = default;

std::optional<KeyEvent> KeyEventTranslator::translate(const QKeyEvent& event) {
    using F = ModifierFlags;
    // A shortcut override is the press about to be delivered, asked about first.
    const bool press = event.type() == QEvent::KeyPress || event.type() == QEvent::ShortcutOverride;
    if (!press && event.type() != QEvent::KeyRelease) return std::nullopt;
    // X11 repeats a held key as release and press pairs; only the presses are events of their own.
    if (!press && event.isAutoRepeat()) return std::nullopt;

    const Qt::KeyboardModifiers qtModifiers = event.modifiers();
    uint32_t keyCode = event.nativeScanCode();
    uint32_t state = event.nativeModifiers();
    bool synthesizedShift = false;
    if (keyCode < evdevOffset) {
        // No native key: a synthesized event. Find the key from Qt's key, or the key typing its text.
        state = 0;
        uint32_t evdev = evdevForQtKey(event.key(), qtModifiers);
        if (evdev != 0) {
            keyCode = evdev + evdevOffset;
            if (qtModifiers.testFlag(Qt::KeypadModifier) && keypadNavigation(evdev))
                state |= layout_->numLockMask();
        } else {
            const QString text = event.text();
            const char32_t typed = !text.isEmpty() && text.at(0).unicode() >= 0x20
                                       ? text.toUcs4().value(0)
                                       : QChar::toLower(static_cast<char32_t>(event.key()));
            keyCode = layout_->keyCodeTyping(typed);
            // A character of the key's shifted level ("$" on the "4" key) is typed with Shift.
            if (keyCode != 0 && xkb_keysym_to_utf32(layout_->keysym(keyCode, 0)) != uint32_t(typed))
                synthesizedShift = true;
        }
        if (synthesizedShift) state |= layout_->shiftMask();
        if (qtModifiers.testFlag(Qt::ShiftModifier)) state |= layout_->shiftMask();
    } else if (reload_ && event.nativeVirtualKey() != 0 && !qtModifiers.testFlag(Qt::ControlModifier) &&
               layout_->keysym(keyCode, state) != event.nativeVirtualKey()) {
        if (auto fresh = reload_()) layout_ = std::move(fresh);
    }
    const uint32_t evdev = keyCode >= evdevOffset ? keyCode - evdevOffset : 0;

    if (evdev == Evdev::numLock || event.key() == Qt::Key_AltGr || isLevelKeysym(layout_->keysym(keyCode, 0)))
        return std::nullopt;

    KeyEvent out;
    out.isARepeat = event.isAutoRepeat();
    F flags = F::none;
    if (qtModifiers.testFlag(Qt::ShiftModifier) || synthesizedShift) flags |= F::shift;
    if (qtModifiers.testFlag(Qt::ControlModifier)) flags |= F::control;
    if (qtModifiers.testFlag(Qt::AltModifier)) flags |= F::option;
    if (qtModifiers.testFlag(Qt::MetaModifier)) flags |= F::command;
    if (state & layout_->capsLockMask()) flags |= F::capsLock;
    const bool numLock = (state & layout_->numLockMask()) != 0;

    if (const auto modifier = modifierKey(evdev)) {
        if (out.isARepeat) return std::nullopt;
        if (press)
            heldSides_ |= modifier->side;
        else
            heldSides_ &= ~modifier->side;
        // Whether Qt counts the key itself in its modifiers differs between platforms and between
        // press and release; the held sides say it for certain.
        const F sides = sidesOf(modifier->flag);
        if ((heldSides_ & sides) != F::none)
            flags |= modifier->flag;
        else
            flags &= ~modifier->flag;
        out.type = KeyEventType::flagsChanged;
        out.keyCode = keyPlaces()[evdev].keyCode;
    } else if (evdev == Evdev::capsLock) {
        if (!press || out.isARepeat) return std::nullopt;
        // The native state is the one before the press, which toggles the lock.
        flags = (state & layout_->capsLockMask()) ? flags & ~F::capsLock : flags | F::capsLock;
        out.type = KeyEventType::flagsChanged;
        out.keyCode = VirtualKeyCode::capsLock;
    } else {
        out.type = press ? KeyEventType::keyDown : KeyEventType::keyUp;
    }

    // Sides that Qt no longer counts as held were released while another window had the keyboard.
    for (const F flag : {F::shift, F::control, F::option, F::command})
        if (!contains(flags, flag)) heldSides_ &= ~sidesOf(flag);
    out.modifierFlags = flags | heldSides_;
    if (out.type == KeyEventType::flagsChanged) return out;

    KeyPlace placeOfKey = keyPlaces()[evdev];
    if (placeOfKey.keypad && !numLock)
        if (const auto navigation = keypadNavigation(evdev)) placeOfKey = *navigation;
    out.keyCode = placeOfKey.keyCode;
    if (placeOfKey.keypad || (out.keyCode >= Code::leftArrow && out.keyCode <= Code::upArrow))
        out.modifierFlags |= F::numericPad;

    // Keys that type the same whatever the map: one string with the modifiers, one without, one with
    // Shift.
    const auto fixed = [&out](std::string_view characters, std::string_view unmodified,
                              std::string_view shifted) {
        out.characters = out.charactersIgnoringModifiers = characters;
        out.charactersWithoutModifiers = unmodified;
        out.charactersWithShift = shifted;
    };
    if (placeOfKey.function != 0) {
        out.modifierFlags |= F::function;
        const std::string function = utf8(placeOfKey.function);
        fixed(function, function, function);
        return out;
    }
    switch (evdev) {
    case Evdev::escape:
        fixed("\x1b", "\x1b", "\x1b");
        return out;
    case Evdev::backspace:
        fixed("\x7f", "\x7f", "\x7f");
        return out;
    case Evdev::enter:
    case Evdev::keypadEnter:
        fixed("\r", "\r", "\r");
        return out;
    case Evdev::tab:
        // Shift+Tab types the back-tab control character.
        fixed(out.holds(F::shift) ? "\x19" : "\t", "\t", "\x19");
        return out;
    default:
        break;
    }

    const uint32_t group = state & (3u << 13);
    const uint32_t locks = state & layout_->numLockMask();
    const uint32_t shortcutModifiers = layout_->controlMask() | layout_->altMask() | layout_->superMask();
    out.charactersIgnoringModifiers = layout_->text(keyCode, state & ~shortcutModifiers);
    out.charactersWithoutModifiers = layout_->text(keyCode, group | locks);
    out.charactersWithShift = layout_->text(keyCode, group | locks | layout_->shiftMask());
    out.characters = utf8(event.text());
    if (out.charactersIgnoringModifiers.empty()) out.charactersIgnoringModifiers = out.characters;
    if (out.characters.empty() && !out.holds(F::control) && !out.holds(F::option) && !out.holds(F::command))
        out.characters = out.charactersIgnoringModifiers;
    return out;
}

} // namespace platform
