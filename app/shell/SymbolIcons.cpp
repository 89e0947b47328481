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
    {"square.stack.3d.up", "view-paged", QStyle::SP_FileDialogListView},
    {"rectangle.split.2x1", "view-dual", QStyle::SP_ToolBarHorizontalExtensionButton},
    {"rectangle.split.1x2", "view-split-top-bottom", QStyle::SP_ToolBarVerticalExtensionButton},
    {"sidebar.left", "sidebar-show", QStyle::SP_FileDialogDetailedView},
    {"rectangle.topthird.inset.filled", "view-top-pane", QStyle::SP_TitleBarShadeButton},
    {"info.circle.fill", "dialog-information", QStyle::SP_MessageBoxInformation},
};

} // namespace

QIcon symbolIcon(const char* symbol) {
    for (const auto& entry : kSymbols) {
        if (std::strcmp(entry.symbol, symbol) != 0) continue;
        // Outside a desktop session no theme is named: look in the one every Debian desktop has.
        static const bool themed = [] {
            if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
                QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
            return true;
        }();
        (void)themed;
        // The one-colour variant first: the views paint symbols in their own colour.
        const QString name = QString::fromLatin1(entry.themeName);
        QIcon icon = QIcon::fromTheme(name + QLatin1String("-symbolic"));
        if (icon.isNull()) icon = QIcon::fromTheme(name);
        if (icon.isNull() && qApp) icon = QApplication::style()->standardIcon(entry.standard);
        return icon;
    }
    return {};
}

const char* profileSymbol(ProfileID profile) {
    switch (profile) {
    case ProfileID::shell:
    case ProfileID::bash:
        return "terminal";
    case ProfileID::claudeResume:
    case ProfileID::claudeNew:
        return "sparkle";
    case ProfileID::chatgptResume:
    case ProfileID::chatgptNew:
        return "chevron.left.forwardslash.chevron.right";
    case ProfileID::ssh:
        return "network";
    case ProfileID::scp:
        return "arrow.left.arrow.right";
    case ProfileID::sftp:
        return "lock";
    }
    return "terminal";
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
