#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <span>

#include "app/model/ProfileID.h"

namespace velm {

// The symbol names the views and menus use ("terminal", "network", "xmark", ...), in table order.
std::span<const char* const> symbolNames();

// The icon for one of the symbol names: the desktop theme's icon where one fits, else the
// application's own drawing of it (resources/icons); an empty icon for a name not in the table.
QIcon symbolIcon(const char* symbol);
// The application's own drawing of the symbol alone, without the theme; empty for an unknown name.
QIcon symbolFallbackIcon(const char* symbol);

// The symbol of a profile's icon in pane headers, tabs and profile menus.
const char* profileSymbol(ProfileID profile);

// The symbol at `size` logical pixels for `devicePixelRatio`, painted in one colour (its shape kept
// from the icon's alpha), as the chrome shows its symbols.
QPixmap symbolPixmap(const char* symbol, int size, QColor tint, qreal devicePixelRatio = 1);

} // namespace velm
