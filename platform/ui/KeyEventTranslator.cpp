#include "platform/ui/KeyEventTranslator.h"

#include <QKeyEvent>

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdlib>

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
        // The keypad with Num Lock on; `placeOfKeysym` has the keys it moves with when off.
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

// The place of a key by what the keyboard map says it is, for the keys whose keysym decides what
// they send (Escape, Backspace, Enter, Tab, the function keys, the navigation block and the keypad):
// a remapped key (Caps Lock made an Escape key) is the key it types. Keypad keys that X reports as
// navigation keys (Num Lock off, or Shift with a digit) are those navigation keys, marked as the
// keypad; the keypad's 5 is then its Begin key.
std::optional<KeyPlace> placeOfKeysym(uint32_t keysym) {
    if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F35) {
        const uint32_t index = keysym - XKB_KEY_F1;
        if (index < 10) return keyPlaces()[59 + index];
        if (index < 12) return keyPlaces()[87 + index - 10];
        if (index < 24) return keyPlaces()[183 + index - 12];
        return KeyPlace{Code::unknown, Fn::f1 + index};
    }
    struct KeysymPlace {
        uint32_t keysym;
        uint32_t evdev;
        bool keypad;
    };
    static constexpr KeysymPlace table[] = {
        {XKB_KEY_Escape, Evdev::escape, false},      {XKB_KEY_BackSpace, Evdev::backspace, false},
        {XKB_KEY_Tab, Evdev::tab, false},            {XKB_KEY_ISO_Left_Tab, Evdev::tab, false},
        {XKB_KEY_Return, Evdev::enter, false},       {XKB_KEY_KP_Enter, Evdev::keypadEnter, true},
        {XKB_KEY_Print, 99, false},                  {XKB_KEY_Scroll_Lock, 70, false},
        {XKB_KEY_Pause, 119, false},                 {XKB_KEY_Menu, 127, false},
        {XKB_KEY_Insert, 110, false},                {XKB_KEY_Delete, 111, false},
        {XKB_KEY_Home, 102, false},                  {XKB_KEY_End, 107, false},
        {XKB_KEY_Prior, 104, false},                 {XKB_KEY_Next, 109, false},
        {XKB_KEY_Up, 103, false},                    {XKB_KEY_Down, 108, false},
        {XKB_KEY_Left, 105, false},                  {XKB_KEY_Right, 106, false},
        {XKB_KEY_KP_Insert, 110, true},              {XKB_KEY_KP_Delete, 111, true},
        {XKB_KEY_KP_Home, 102, true},                {XKB_KEY_KP_End, 107, true},
        {XKB_KEY_KP_Prior, 104, true},               {XKB_KEY_KP_Next, 109, true},
        {XKB_KEY_KP_Up, 103, true},                  {XKB_KEY_KP_Down, 108, true},
        {XKB_KEY_KP_Left, 105, true},                {XKB_KEY_KP_Right, 106, true},
        {XKB_KEY_KP_0, Evdev::keypad0, true},        {XKB_KEY_KP_1, Evdev::keypad1, true},
        {XKB_KEY_KP_2, Evdev::keypad2, true},        {XKB_KEY_KP_3, Evdev::keypad3, true},
        {XKB_KEY_KP_4, Evdev::keypad4, true},        {XKB_KEY_KP_5, Evdev::keypad5, true},
        {XKB_KEY_KP_6, Evdev::keypad6, true},        {XKB_KEY_KP_7, Evdev::keypad7, true},
        {XKB_KEY_KP_8, Evdev::keypad8, true},        {XKB_KEY_KP_9, Evdev::keypad9, true},
        {XKB_KEY_KP_Decimal, Evdev::keypadDot, true}, {XKB_KEY_KP_Separator, Evdev::keypadDot, true},
        {XKB_KEY_KP_Multiply, 55, true},             {XKB_KEY_KP_Subtract, 74, true},
        {XKB_KEY_KP_Add, 78, true},                  {XKB_KEY_KP_Divide, 98, true},
        {XKB_KEY_KP_Equal, 117, true},
    };
    for (const KeysymPlace& entry : table) {
        if (entry.keysym != keysym) continue;
        KeyPlace place = keyPlaces()[entry.evdev];
        place.keypad = place.keypad || entry.keypad;
        return place;
    }
    if (keysym == XKB_KEY_KP_Begin) return KeyPlace{71, Fn::clearLine, true};
    return std::nullopt;
}

// The keypad's digits and decimal key, which move the cursor with Num Lock off.
bool isKeypadDigit(uint32_t evdev) {
    return (evdev >= Evdev::keypad7 && evdev <= Evdev::keypadDot && evdev != 74 && evdev != 78);
}

struct ModifierKey {
    ModifierFlags side;
    ModifierFlags flag;
    uint16_t keyCode;
};

// Which modifier a key is, and which side of it, by its keysym (so `ctrl:nocaps` makes Caps Lock a
// left Control).
std::optional<ModifierKey> modifierKey(uint32_t keysym) {
    using F = ModifierFlags;
    switch (keysym) {
    case XKB_KEY_Shift_L:
        return ModifierKey{F::leftShift, F::shift, Code::shift};
    case XKB_KEY_Shift_R:
        return ModifierKey{F::rightShift, F::shift, Code::rightShift};
    case XKB_KEY_Control_L:
        return ModifierKey{F::leftControl, F::control, Code::control};
    case XKB_KEY_Control_R:
        return ModifierKey{F::rightControl, F::control, Code::rightControl};
    case XKB_KEY_Alt_L:
    case XKB_KEY_Meta_L:
        return ModifierKey{F::leftOption, F::option, Code::option};
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_R:
        return ModifierKey{F::rightOption, F::option, Code::rightOption};
    case XKB_KEY_Super_L:
    case XKB_KEY_Hyper_L:
        return ModifierKey{F::leftCommand, F::command, Code::command};
    case XKB_KEY_Super_R:
    case XKB_KEY_Hyper_R:
        return ModifierKey{F::rightCommand, F::command, Code::rightCommand};
    default:
        return std::nullopt;
    }
}

// The spacing form of a dead key's accent, shown while the composition is pending.
std::string_view deadKeyAccent(uint32_t keysym) {
    switch (keysym) {
    case XKB_KEY_dead_grave:
        return "`";
    case XKB_KEY_dead_acute:
        return "\u00b4";
    case XKB_KEY_dead_circumflex:
        return "^";
    case XKB_KEY_dead_tilde:
        return "~";
    case XKB_KEY_dead_macron:
        return "\u00af";
    case XKB_KEY_dead_breve:
        return "\u02d8";
    case XKB_KEY_dead_abovedot:
        return "\u02d9";
    case XKB_KEY_dead_diaeresis:
        return "\u00a8";
    case XKB_KEY_dead_abovering:
        return "\u02da";
    case XKB_KEY_dead_doubleacute:
        return "\u02dd";
    case XKB_KEY_dead_caron:
        return "\u02c7";
    case XKB_KEY_dead_cedilla:
        return "\u00b8";
    case XKB_KEY_dead_ogonek:
        return "\u02db";
    default:
        // The Compose key and dead keys without a spacing form.
        return "\u00b7";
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

// Dead-key composition by the compose table of the user's locale (the table the X input method
// would use).
class KeyEventTranslator::ComposeState {
public:
    enum class Status { nothing, composing, composed, cancelled };

    static std::unique_ptr<ComposeState> forLocale() {
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (!context) return nullptr;
        const char* locale = nullptr;
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
            if (const char* value = std::getenv(name); value && *value) {
                locale = value;
                break;
            }
        xkb_compose_table* table =
            xkb_compose_table_new_from_locale(context, locale ? locale : "C", XKB_COMPOSE_COMPILE_NO_FLAGS);
        xkb_context_unref(context);
        if (!table) return nullptr;
        xkb_compose_state* state = xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS);
        xkb_compose_table_unref(table);
        if (!state) return nullptr;
        return std::unique_ptr<ComposeState>(new ComposeState(state));
    }

    ~ComposeState() { xkb_compose_state_unref(state_); }

    Status feed(uint32_t keysym) {
        // Keys that cannot take part in a sequence leave it alone.
        if (keysym == XKB_KEY_NoSymbol) return Status::nothing;
        if (xkb_compose_state_feed(state_, keysym) == XKB_COMPOSE_FEED_IGNORED) return Status::nothing;
        switch (xkb_compose_state_get_status(state_)) {
        case XKB_COMPOSE_COMPOSING:
            return Status::composing;
        case XKB_COMPOSE_COMPOSED:
            return Status::composed;
        case XKB_COMPOSE_CANCELLED:
            return Status::cancelled;
        case XKB_COMPOSE_NOTHING:
            break;
        }
        return Status::nothing;
    }

    std::string text() const {
        char buffer[64];
        const int length = xkb_compose_state_get_utf8(state_, buffer, sizeof buffer);
        if (length <= 0 || length >= int(sizeof buffer)) return {};
        return std::string(buffer, size_t(length));
    }

    void reset() { xkb_compose_state_reset(state_); }

private:
    explicit ComposeState(xkb_compose_state* state) : state_(state) {}
    xkb_compose_state* state_;
};

bool KeyEventTranslator::platformComposesDeadKeys() {
    // Qt's own compose input context is what X11 sessions get without an input method; it swallows
    // the dead key and cannot show the pending accent, so the view composes instead.
    const QByteArray module = qgetenv("QT_IM_MODULE");
    return !(module.isEmpty() || module == "compose");
}

void KeyEventTranslator::reset() {
    heldSides_ = ModifierFlags::none;
    if (composeState_) composeState_->reset();
}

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
            if (qtModifiers.testFlag(Qt::KeypadModifier) && isKeypadDigit(evdev))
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
    const uint32_t shortcutModifiers = layout_->controlMask() | layout_->altMask() | layout_->superMask();
    // What the keyboard map says the key is, at the level that Shift and the locks select.
    const uint32_t keysym = layout_->keysym(keyCode, state & ~shortcutModifiers);

    if (event.key() == Qt::Key_AltGr || isLevelKeysym(keysym) || isLevelKeysym(layout_->keysym(keyCode, 0)))
        return std::nullopt;

    KeyEvent out;
    out.isARepeat = event.isAutoRepeat();
    F flags = F::none;
    if (qtModifiers.testFlag(Qt::ShiftModifier) || synthesizedShift) flags |= F::shift;
    if (qtModifiers.testFlag(Qt::ControlModifier)) flags |= F::control;
    if (qtModifiers.testFlag(Qt::AltModifier)) flags |= F::option;
    if (qtModifiers.testFlag(Qt::MetaModifier)) flags |= F::command;
    if (state & layout_->capsLockMask()) flags |= F::capsLock;
    if (state & layout_->numLockMask()) flags |= F::numLock;

    // The native state is the one before the press, which toggles a lock.
    const auto toggledLock = [&](F lock, uint32_t mask) {
        return (state & mask) ? flags & ~lock : flags | lock;
    };
    if (const auto modifier = modifierKey(keysym)) {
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
        out.keyCode = modifier->keyCode;
    } else if (keysym == XKB_KEY_Caps_Lock) {
        if (!press || out.isARepeat) return std::nullopt;
        flags = toggledLock(F::capsLock, layout_->capsLockMask());
        out.type = KeyEventType::flagsChanged;
        out.keyCode = VirtualKeyCode::capsLock;
    } else if (keysym == XKB_KEY_Num_Lock || evdev == Evdev::numLock) {
        if (!press || out.isARepeat) return std::nullopt;
        flags = toggledLock(F::numLock, layout_->numLockMask());
        out.type = KeyEventType::flagsChanged;
        out.keyCode = VirtualKeyCode::numLock;
    } else {
        out.type = press ? KeyEventType::keyDown : KeyEventType::keyUp;
    }

    // Sides that Qt no longer counts as held were released while another window had the keyboard.
    for (const F flag : {F::shift, F::control, F::option, F::command})
        if (!contains(flags, flag)) heldSides_ &= ~sidesOf(flag);
    out.modifierFlags = flags | heldSides_;
    if (out.type == KeyEventType::flagsChanged) return out;

    if (out.type == KeyEventType::keyDown && event.type() == QEvent::KeyPress) compose(out, keysym);

    const std::optional<KeyPlace> functional = placeOfKeysym(keysym);
    KeyPlace placeOfKey = functional.value_or(keyPlaces()[evdev]);
    // A key whose place is a function key's but that types text now is a text key at that place.
    if (!functional) placeOfKey.function = 0;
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
    switch (keysym) {
    case XKB_KEY_Escape:
        fixed("\x1b", "\x1b", "\x1b");
        return out;
    case XKB_KEY_BackSpace:
        fixed("\x7f", "\x7f", "\x7f");
        return out;
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter:
        fixed("\r", "\r", "\r");
        return out;
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab:
        // Shift+Tab types the back-tab control character.
        fixed(out.holds(F::shift) ? "\x19" : "\t", "\t", "\x19");
        return out;
    default:
        break;
    }

    const uint32_t group = state & (3u << 13);
    const uint32_t locks = state & layout_->numLockMask();
    out.charactersIgnoringModifiers = layout_->text(keyCode, state & ~shortcutModifiers);
    out.charactersWithoutModifiers = layout_->text(keyCode, group | locks);
    out.charactersWithShift = layout_->text(keyCode, group | locks | layout_->shiftMask());
    out.characters = utf8(event.text());
    if (out.charactersIgnoringModifiers.empty()) out.charactersIgnoringModifiers = out.characters;
    if (out.characters.empty() && !out.holds(F::control) && !out.holds(F::option) && !out.holds(F::command))
        out.characters = out.charactersIgnoringModifiers;
    return out;
}

void KeyEventTranslator::compose(KeyEvent& out, uint32_t keysym) {
    if (!composesDeadKeys_) return;
    if (!composeState_) {
        if (composeUnavailable_) return;
        composeState_ = ComposeState::forLocale();
        if (!composeState_) {
            composeUnavailable_ = true;
            return;
        }
    }
    switch (composeState_->feed(keysym)) {
    case ComposeState::Status::composing:
        out.composition = KeyComposition::composing;
        out.composedText = deadKeyAccent(keysym);
        break;
    case ComposeState::Status::composed:
        out.composition = KeyComposition::composed;
        out.composedText = composeState_->text();
        composeState_->reset();
        break;
    case ComposeState::Status::cancelled:
        out.composition = KeyComposition::cancelled;
        composeState_->reset();
        break;
    case ComposeState::Status::nothing:
        break;
    }
}

} // namespace platform
