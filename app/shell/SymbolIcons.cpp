#include "app/shell/SymbolIcons.h"

#include <QApplication>
#include <QStyle>

#include <cstring>

namespace velm {

namespace {

struct SymbolEntry {
    const char* symbol;
    const char* themeName;
    QStyle::StandardPixmap standard;
};

// One row per symbol: the freedesktop icon name, and the style's icon when the theme has none.
constexpr SymbolEntry kSymbols[] = {
    {"terminal", "utilities-terminal", QStyle::SP_ComputerIcon},
    {"sparkle", "starred", QStyle::SP_DialogYesButton},
    {"chevron.left.forwardslash.chevron.right", "text-x-script", QStyle::SP_FileIcon},
    {"network", "network-workgroup", QStyle::SP_DriveNetIcon},
    {"arrow.left.arrow.right", "network-transmit-receive", QStyle::SP_BrowserReload},
    {"lock", "changes-prevent", QStyle::SP_DriveHDIcon},
    {"arrow.clockwise", "view-refresh", QStyle::SP_BrowserReload},
    {"xmark", "window-close", QStyle::SP_TitleBarCloseButton},
    {"plus", "list-add", QStyle::SP_FileDialogNewFolder},
};

} // namespace

QIcon symbolIcon(const char* symbol) {
    for (const auto& entry : kSymbols) {
        if (std::strcmp(entry.symbol, symbol) != 0) continue;
        QIcon icon = QIcon::fromTheme(QString::fromLatin1(entry.themeName));
        if (icon.isNull() && qApp) icon = QApplication::style()->standardIcon(entry.standard);
        return icon;
    }
    return {};
}

} // namespace velm
