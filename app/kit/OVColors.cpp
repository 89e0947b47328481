/*
 * Turns the dark flag into the kit's colours. Most are fixed light and dark pairs resolved by
 * dynamic; the accent and the colour on it first ask a replaceable function held for the whole
 * process.
 */
#include "app/kit/OVColors.h"

#include <QPalette>
#include <QWidget>

namespace velm::OVColors {

namespace {

// The static inside the function is built at first use, so it does not depend on the order in
// which globals are initialised.
Token& accentToken() {
    static Token token;
    return token;
}

Token& onAccentToken() {
    static Token token;
    return token;
}

} // namespace

QColor dynamic(uint32_t lightValue, uint32_t darkValue, bool dark) {
    const uint32_t v = dark ? darkValue : lightValue;
    // 0x64B0FF splits into 0x64, 0xB0 and 0xFF, which is 100, 176 and 255.
    return QColor(int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF));
}

bool isDark(const QPalette& palette) {
    // A window colour of 0x1C1C1E has lightness 29 and counts as dark; 0xF5F5F7 has 246 and counts
    // as light.
    return palette.color(QPalette::Window).lightness() < 128;
}

bool isDark(const QWidget& widget) {
    return isDark(widget.palette());
}

QColor accent(bool dark) {
    if (const auto& token = accentToken()) return token(dark);
    return dynamic(0x0066D6, 0x64B0FF, dark);
}

QColor onAccent(bool dark) {
    if (const auto& token = onAccentToken()) return token(dark);
    return dynamic(0xFFFFFF, 0x05172B, dark);
}

QColor background(bool dark) { return dynamic(0xF5F5F7, 0x1C1C1E, dark); }
QColor sidebar(bool dark) { return dynamic(0xEBEBF0, 0x232325, dark); }
QColor surface(bool dark) { return dynamic(0xFFFFFF, 0x2A2A2C, dark); }
QColor hover(bool dark) { return dynamic(0xECECF0, 0x38383A, dark); }
QColor text(bool dark) { return dynamic(0x1D1D1F, 0xF5F5F7, dark); }
QColor secondaryText(bool dark) { return dynamic(0x5B5B62, 0xA8A8AE, dark); }
QColor border(bool dark) { return dynamic(0xD8D8DE, 0x424245, dark); }
QColor danger(bool dark) { return dynamic(0xC4251C, 0xFF8F86, dark); }
QColor switchOff(bool dark) { return dynamic(0xA5A5A9, 0x6F6F73, dark); }
// The desktop's orange: the same in both looks.
QColor attention(bool dark) { return dynamic(0xFF9500, 0xFF9F0A, dark); }

void setAccent(Token token) {
    // This only stores the function: no widget is repainted here, and the new colour is seen when
    // accent is next called.
    accentToken() = std::move(token);
}

void setOnAccent(Token token) {
    onAccentToken() = std::move(token);
}

} // namespace velm::OVColors
