#pragma once

#include <QKeyEvent>

#include <cstdint>

namespace platform::test_support {

// Core-state bits as X11 reports them beside a key event.
inline constexpr uint32_t shiftBit = 1, lockBit = 2, controlBit = 4, mod1Bit = 8, numLockBit = 16,
                          mod4Bit = 64, mod5Bit = 128;

// A key event as Qt's X11 backend makes it: the X key code (evdev + 8), the keysym, the core state
// before the event, and text with Control already applied.
inline QKeyEvent nativeKey(QEvent::Type type, int qtKey, Qt::KeyboardModifiers modifiers, uint32_t evdev,
                           uint32_t keysym, uint32_t state, const QString& text = {},
                           bool autoRepeat = false) {
    return QKeyEvent(type, qtKey, modifiers, evdev + 8, keysym, state, text, autoRepeat);
}

inline QKeyEvent press(int qtKey, Qt::KeyboardModifiers modifiers, uint32_t evdev, uint32_t keysym,
                       uint32_t state, const QString& text = {}) {
    return nativeKey(QEvent::KeyPress, qtKey, modifiers, evdev, keysym, state, text);
}

inline QKeyEvent release(int qtKey, Qt::KeyboardModifiers modifiers, uint32_t evdev, uint32_t keysym,
                         uint32_t state, const QString& text = {}) {
    return nativeKey(QEvent::KeyRelease, qtKey, modifiers, evdev, keysym, state, text);
}

} // namespace platform::test_support
