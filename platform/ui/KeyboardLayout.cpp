/*
 * Loads an xkb keymap from rule names or from the X server, then answers what a key types in a
 * given X11 core state, or which key types a character. The factories build the object only once
 * both context and keymap exist, so the queries check neither for null. The modifier masks are
 * worked out once, in the constructor, and keysym() uses them to split a state into held and
 * locked modifiers. Each keysym lookup builds its own xkb_state, so nothing carries over between
 * calls.
 */
#include "platform/ui/KeyboardLayout.h"

#include <QGuiApplication>

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

namespace platform {

namespace {

// Drops the pointer-button and group bits, which sit above the low eight bits of a core state.
constexpr uint32_t realModifiers = 0xFF;

// Zero-based, as xkb counts layouts: state 0x2001 (a group bit plus Shift) gives 1.
uint32_t groupOf(uint32_t state) {
    return (state >> 13) & 3;
}

struct StateDeleter {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};

} // namespace

// Takes over one reference to each argument, which the destructor gives back.
KeyboardLayout::KeyboardLayout(xkb_context* context, xkb_keymap* keymap)
    : context_(context), keymap_(keymap) {
    const auto mask = [this](const char* name) -> uint32_t {
        // A name the map lacks yields XKB_MOD_INVALID, which is far above 8 and so becomes mask 0;
        // index 2 becomes 4, the Control bit.
        const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_, name);
        // The eight real modifiers come first in every map, in core-state order.
        return index < 8 ? 1u << index : 0;
    };
    shiftMask_ = mask(XKB_MOD_NAME_SHIFT);
    capsLockMask_ = mask(XKB_MOD_NAME_CAPS);
    controlMask_ = mask(XKB_MOD_NAME_CTRL);
    altMask_ = mask(XKB_MOD_NAME_ALT);
    numLockMask_ = mask(XKB_MOD_NAME_NUM);
    superMask_ = mask(XKB_MOD_NAME_LOGO);
}

KeyboardLayout::~KeyboardLayout() {
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

std::shared_ptr<const KeyboardLayout> KeyboardLayout::fromNames(std::string_view layout,
                                                                std::string_view variant,
                                                                std::string_view options) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context) return nullptr;
    // The views may lack a terminating zero, and `names` only points at its strings, so these
    // copies must live until the keymap is compiled.
    const std::string layoutName(layout), variantName(variant), optionNames(options);
    const xkb_rule_names names{
        .rules = "evdev",
        .model = "pc105",
        .layout = layoutName.c_str(),
        .variant = variantName.empty() ? nullptr : variantName.c_str(),
        .options = optionNames.empty() ? nullptr : optionNames.c_str(),
    };
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        // No object owns the context yet, so it is released by hand.
        xkb_context_unref(context);
        return nullptr;
    }
    return std::shared_ptr<const KeyboardLayout>(new KeyboardLayout(context, keymap));
}

std::shared_ptr<const KeyboardLayout> KeyboardLayout::fromX11(xcb_connection_t* connection) {
    if (!connection) return nullptr;
    // The XKB extension has to be set up on the connection before the device and keymap requests
    // below.
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                     nullptr))
        return nullptr;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0) return nullptr;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context) return nullptr;
    xkb_keymap* keymap =
        xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return nullptr;
    }
    return std::shared_ptr<const KeyboardLayout>(new KeyboardLayout(context, keymap));
}

std::shared_ptr<const KeyboardLayout> KeyboardLayout::system() {
    // A source that fails falls through to the next one; the result is still null if even "us"
    // cannot be compiled.
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        if (auto layout = fromX11(x11->connection())) return layout;
    const char* layout = std::getenv("XKB_DEFAULT_LAYOUT");
    const char* variant = std::getenv("XKB_DEFAULT_VARIANT");
    if (layout && *layout)
        if (auto named = fromNames(layout, variant ? variant : "")) return named;
    return fromNames("us");
}

uint32_t KeyboardLayout::keysym(uint32_t keyCode, uint32_t state) const {
    std::unique_ptr<xkb_state, StateDeleter> xkb(xkb_state_new(keymap_));
    if (!xkb) return 0;
    // Locks are passed as locked and the rest as held, while Control is removed so it cannot
    // affect the level chosen. With the usual masks, state 0x2007 splits into locks 2, held 1 and
    // group 1.
    const uint32_t locks = state & (capsLockMask_ | numLockMask_);
    const uint32_t held = state & realModifiers & ~locks & ~controlMask_;
    xkb_state_update_mask(xkb.get(), held, 0, locks, 0, 0, groupOf(state));
    return xkb_state_key_get_one_sym(xkb.get(), keyCode);
}

std::string KeyboardLayout::text(uint32_t keyCode, uint32_t state) const {
    const uint32_t sym = keysym(keyCode, state);
    if (sym == XKB_KEY_NoSymbol) return {};
    char buffer[64];
    // The result is 0 for a keysym without a character and negative if the buffer is too small;
    // both end as an empty string. For "é" it is 3, and two bytes are kept.
    const int length = xkb_keysym_to_utf8(sym, buffer, sizeof buffer);
    // The length counts the terminating zero.
    if (length <= 1) return {};
    return std::string(buffer, static_cast<size_t>(length - 1));
}

uint32_t KeyboardLayout::keyCodeTyping(char32_t scalar) const {
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap_), last = xkb_keymap_max_keycode(keymap_);
    // The keys of the main block first (evdev codes below 128), so "$" is Shift+4 rather than a
    // media keyboard's dollar key; within them the unshifted level first, so "1" finds the digit
    // row rather than the keypad.
    const xkb_keycode_t mainBlockEnd = std::min<xkb_keycode_t>(last, 8 + 127);
    // With `last` at 255 the second range is 136 to 255; with `last` at 135 or less it is empty
    // and its loops do nothing.
    const std::pair<xkb_keycode_t, xkb_keycode_t> ranges[] = {{first, mainBlockEnd}, {mainBlockEnd + 1, last}};
    for (const auto& [from, to] : ranges) {
        for (xkb_level_index_t level = 0; level < 2; ++level) {
            for (xkb_keycode_t code = from; code <= to; ++code) {
                const xkb_keysym_t* syms = nullptr;
                // The count is 0 for an unused code or a level the key lacks, so gaps are passed
                // over.
                const int count = xkb_keymap_key_get_syms_by_level(keymap_, code, 0, level, &syms);
                for (int i = 0; i < count; ++i)
                    if (xkb_keysym_to_utf32(syms[i]) == static_cast<uint32_t>(scalar)) return code;
            }
        }
    }
    return 0;
}

} // namespace platform
