#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct xkb_context;
struct xkb_keymap;
struct xcb_connection_t;

namespace platform {

// A keyboard map (through libxkbcommon): what each key types at each level. Keys are named by their
// xkb key codes (the evdev code plus 8, which is also the X11 key code and Qt's native scan code);
// modifier masks are those of the X11 core state (Shift 1, Lock 2, Control 4, Mod1 to Mod5 8 to 128),
// with the layout group in bits 13 and 14 as X11 puts it there.
class KeyboardLayout {
public:
    // A map from the xkeyboard-config rules, for example ("us") or ("ru"). Null when it cannot be made.
    // `options` are xkb options, comma-separated ("caps:escape").
    static std::shared_ptr<const KeyboardLayout> fromNames(std::string_view layout,
                                                           std::string_view variant = {},
                                                           std::string_view options = {});
    // The X server's current map. Null when it cannot be read.
    static std::shared_ptr<const KeyboardLayout> fromX11(xcb_connection_t* connection);
    // The map of the running session: the X server's under X11, else the one the XKB_DEFAULT_*
    // variables name, else "us".
    static std::shared_ptr<const KeyboardLayout> system();

    ~KeyboardLayout();
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;

    // What the key types with the modifiers of `state` (an X11 core state: real modifiers and
    // group), with no Control transformation. Empty for a key that types nothing there.
    std::string text(uint32_t keyCode, uint32_t state) const;
    // The key's keysym with those modifiers, or 0.
    uint32_t keysym(uint32_t keyCode, uint32_t state) const;
    // A key code that types `scalar` at its first or its Shift level in group 1, or 0.
    uint32_t keyCodeTyping(char32_t scalar) const;

    // Masks of the named modifiers in the core state; 0 where the map has no such modifier.
    uint32_t shiftMask() const { return shiftMask_; }
    uint32_t capsLockMask() const { return capsLockMask_; }
    uint32_t controlMask() const { return controlMask_; }
    uint32_t altMask() const { return altMask_; }
    uint32_t numLockMask() const { return numLockMask_; }
    uint32_t superMask() const { return superMask_; }

private:
    KeyboardLayout(xkb_context* context, xkb_keymap* keymap);

    xkb_context* context_;
    xkb_keymap* keymap_;
    uint32_t shiftMask_ = 0;
    uint32_t capsLockMask_ = 0;
    uint32_t controlMask_ = 0;
    uint32_t altMask_ = 0;
    uint32_t numLockMask_ = 0;
    uint32_t superMask_ = 0;
};

} // namespace platform
