#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include "app/model/ProfileID.h"

namespace velm {

// The icon for one of the symbol names the views use ("terminal", "network", "xmark", ...): a
// theme icon of the desktop where one fits, else Qt's own standard icon; an empty icon for a name
// not in the table.
QIcon symbolIcon(const char* symbol);
// The symbol of a profile's icon in pane headers, tabs and profile menus.
const char* profileSymbol(ProfileID profile);

// The symbol at `size` logical pixels for `devicePixelRatio`, painted in one colour (its shape kept
// from the icon's alpha), as the chrome shows its symbols.
QPixmap symbolPixmap(const char* symbol, int size, QColor tint, qreal devicePixelRatio = 1);

} // namespace velm
