#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <QString>

namespace velm {

// The application's light or dark setting, stored as its raw value under "appearance".
enum class Appearance { system, light, dark };

namespace Appearances {

inline constexpr std::array<Appearance, 3> allCases = {Appearance::system, Appearance::light,
                                                       Appearance::dark};

// "system", "light" or "dark"; anything else is none.
std::optional<Appearance> fromRawValue(std::string_view rawValue);
std::string_view rawValue(Appearance appearance);
// The translated title in the appearance picker.
QString title(Appearance appearance);

} // namespace Appearances

} // namespace velm
