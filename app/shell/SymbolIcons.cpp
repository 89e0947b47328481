#include "app/shell/SymbolIcons.h"

#include <QApplication>
#include <QPainter>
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
    {"checkmark", "object-select", QStyle::SP_DialogApplyButton},
    {"square.stack.3d.up", "view-list", QStyle::SP_FileDialogListView},
    {"rectangle.split.2x1", "view-split-left-right", QStyle::SP_ToolBarHorizontalExtensionButton},
    {"rectangle.split.1x2", "view-split-top-bottom", QStyle::SP_ToolBarVerticalExtensionButton},
    {"sidebar.left", "view-left-pane", QStyle::SP_FileDialogDetailedView},
    {"rectangle.topthird.inset.filled", "view-top-pane", QStyle::SP_TitleBarShadeButton},
    {"info.circle.fill", "dialog-information", QStyle::SP_MessageBoxInformation},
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

QPixmap symbolPixmap(const char* symbol, int size, QColor tint, qreal devicePixelRatio) {
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap = symbolIcon(symbol).pixmap(QSize(pixels, pixels));
    if (pixmap.isNull()) return pixmap;
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), tint);
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace velm
