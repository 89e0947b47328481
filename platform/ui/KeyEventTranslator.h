#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/KeyEvent.h"

class QKeyEvent;

namespace platform {

class KeyboardLayout;

// Turns Qt's key events into key records, at the edge of a view that reads keys. The key comes from
// the native scan code (the xkb key code), the characters without modifiers from the keyboard map at
// that key's levels (Qt's text already has Control applied), Caps Lock and Num Lock from the native
// modifier state (Qt's modifiers leave them out). What a functional key is (Escape, Backspace, the
// function and navigation keys, the keypad) comes from its keysym, so remapped keys are what they type. Modifier keys become modifier changes; it keeps which
// side of each modifier is held, which Qt's modifiers do not tell.
class KeyEventTranslator {
public:
    // `reload` gives a fresh map when the one in use no longer matches the keys (the user switched
    // layouts, or a tool remapped keys); it may be empty.
    explicit KeyEventTranslator(std::shared_ptr<const KeyboardLayout> layout,
                                std::function<std::shared_ptr<const KeyboardLayout>()> reload = {});
    ~KeyEventTranslator();

    // Key presses, releases and shortcut overrides (the press about to come). None for events that
    // are no key event of their own: the release that X11's auto-repeat puts
    // between two repeats, a repeated modifier key, the release of Caps Lock (its press toggles the
    // lock), Num Lock, and AltGr, which selects what keys type.
    std::optional<KeyEvent> translate(const QKeyEvent& event);

    // Forgets the held modifier keys, for a view that loses focus and so misses their releases, and
    // a pending dead key.
    void reset();

    // Dead keys compose here (the record says how a key takes part in a composition) unless the
    // platform's input method composes them.
    void setComposesDeadKeys(bool composes) { composesDeadKeys_ = composes; }
    bool composesDeadKeys() const { return composesDeadKeys_; }
    // Whether an input method of the platform (not Qt's plain compose table) composes dead keys.
    static bool platformComposesDeadKeys();

    const KeyboardLayout& layout() const { return *layout_; }

private:
    class ComposeState;
    void compose(KeyEvent& out, uint32_t keysym);

    std::shared_ptr<const KeyboardLayout> layout_;
    std::function<std::shared_ptr<const KeyboardLayout>()> reload_;
    ModifierFlags heldSides_ = ModifierFlags::none;
    bool composesDeadKeys_ = true;
    bool composeUnavailable_ = false;
    std::unique_ptr<ComposeState> composeState_;
};

} // namespace platform
