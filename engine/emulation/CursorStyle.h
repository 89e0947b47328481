#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pallux {

enum class CursorStyle : uint8_t {
    blinkBlock,
    steadyBlock,
    blinkUnderline,
    steadyUnderline,
    blinkBar,
    steadyBar,
};

namespace CursorStyles {

// Every style, in the order menus list them.
const std::array<CursorStyle, 6>& allCases();
// The stable name settings store, e.g. "steadyBar".
std::string_view tagName(CursorStyle style);
// The name shown to people, e.g. "Steady Bar".
std::string_view displayName(CursorStyle style);
// The style whose tag name is exactly `text` (letter case counts), or none.
std::optional<CursorStyle> fromTagName(std::string_view text);
std::optional<CursorStyle> fromString(std::string_view text);

} // namespace CursorStyles

} // namespace pallux
