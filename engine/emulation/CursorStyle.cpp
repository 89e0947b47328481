/*
 * Maps cursor styles to their two names and back. One table, indexed by the enumeration's value,
 * supplies both names, and the reverse lookup compares against that same table, so the two
 * directions cannot disagree. A new style needs a row at its value's index and a place in the case
 * list.
 */
#include "engine/emulation/CursorStyle.h"

namespace pallux::CursorStyles {

namespace {

struct Names {
    std::string_view tag;
    std::string_view display;
};

// Indexed by the enumeration's value.
constexpr std::array<Names, 6> names{{
    {"blinkBlock", "Blinking Block"},
    {"steadyBlock", "Steady Block"},
    {"blinkUnderline", "Blinking Underline"},
    {"steadyUnderline", "Steady Underline"},
    {"blinkBar", "Blinking Bar"},
    {"steadyBar", "Steady Bar"},
}};

} // namespace

const std::array<CursorStyle, 6>& allCases() {
    static constexpr std::array<CursorStyle, 6> cases{
        CursorStyle::blinkBlock,      CursorStyle::steadyBlock, CursorStyle::blinkUnderline,
        CursorStyle::steadyUnderline, CursorStyle::blinkBar,    CursorStyle::steadyBar,
    };
    return cases;
}

std::string_view tagName(CursorStyle style) {
    // at() throws std::out_of_range for a value cast from outside 0 to 5.
    return names.at(static_cast<size_t>(style)).tag;
}

std::string_view displayName(CursorStyle style) {
    return names.at(static_cast<size_t>(style)).display;
}

std::optional<CursorStyle> fromTagName(std::string_view text) {
    for (CursorStyle style : allCases())
        if (tagName(style) == text) return style;
    return std::nullopt;
}

std::optional<CursorStyle> fromString(std::string_view text) {
    return fromTagName(text);
}

} // namespace pallux::CursorStyles
