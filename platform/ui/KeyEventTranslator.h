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
// modifier state (Qt's modifiers leave them out). Modifier keys become modifier changes; it keeps which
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

    // Forgets the held modifier keys, for a view that loses focus and so misses their releases.
    void reset() { heldSides_ = ModifierFlags::none; }

    const KeyboardLayout& layout() const { return *layout_; }

private:
    std::shared_ptr<const KeyboardLayout> layout_;
    std::function<std::shared_ptr<const KeyboardLayout>()> reload_;
    ModifierFlags heldSides_ = ModifierFlags::none;
};

} // namespace platform
