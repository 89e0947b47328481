#pragma once

#include "app/model/Appearance.h"

class QPalette;

namespace velm::Appearances {

// Sets the look of the whole application: light and dark give the Fusion style with a light or dark
// palette, system gives back the style and palette the platform started with. Needs the
// application object; main thread.
void apply(Appearance appearance);

// Whether a palette is dark: the lightness of its window colour is below the middle.
bool isDark(const QPalette& palette);
// Whether the application's palette is dark.
bool isDark();

} // namespace velm::Appearances
