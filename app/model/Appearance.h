#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <QString>

class QPalette;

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

// Sets the look of the whole application: light and dark give the Fusion style with a light or dark
// palette, system gives back the style and palette the platform started with. Needs the
// application object; main thread.
void apply(Appearance appearance);

// Whether a palette is dark: the lightness of its window colour is below the middle.
bool isDark(const QPalette& palette);
// Whether the application's palette is dark.
bool isDark();

} // namespace Appearances

} // namespace velm
