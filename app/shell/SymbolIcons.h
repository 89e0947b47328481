#pragma once

#include <QIcon>

namespace velm {

// The icon for one of the symbol names the views use ("terminal", "network", "xmark", ...): a
// theme icon of the desktop where one fits, else Qt's own standard icon; an empty icon for a name
// not in the table.
QIcon symbolIcon(const char* symbol);

} // namespace velm
