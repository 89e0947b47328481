#include "app/shell/SymbolIcons.h"

#include <QPainter>

#include <array>
#include <cstring>

namespace velm {

namespace {

struct SymbolEntry {
    const char* symbol;
    // The freedesktop icon name, "" where none fits.
    const char* themeName;
};

// One row per symbol. The fallback drawing of each is resources/icons/<symbol>.svg.
constexpr SymbolEntry kSymbols[] = {
    {"terminal", "utilities-terminal"},
    {"sparkle", "starred"},
    // Three stars: the theme has none, its starred is one.
    {"sparkles", ""},
    {"chevron.left.forwardslash.chevron.right", "text-x-script"},
    {"network", "network-workgroup"},
    {"arrow.left.arrow.right", "network-transmit-receive"},
    {"lock", "changes-prevent"},
    {"arrow.clockwise", "view-refresh"},
    // The About window's "opens again" line; the theme's undo arrow is another shape.
    {"arrow.counterclockwise", ""},
    {"xmark", "window-close"},
    {"plus", "list-add"},
    {"checkmark", "object-select"},
    {"chevron.left", "go-previous"},
    {"chevron.right", "go-next"},
    // The theme's go-jump is a bent arrow; a link that opens outside wants the straight one.
    {"arrow.up.right", ""},
    {"sidebar.left", ""},
    {"rectangle.topthird.inset.filled", ""},
    {"rectangle.split.2x1", ""},
    {"rectangle.split.1x2", ""},
    {"square.stack.3d.up", ""},
    {"info.circle.fill", "dialog-information"},
    // The outlined circle; the theme's information icon is the filled one.
    {"info.circle", ""},
    {"hand.raised", ""},
    {"exclamationmark.triangle", "dialog-warning"},
    {"doc.on.doc", "edit-copy"},
    {"doc.on.clipboard", "edit-paste"},
    {"magnifyingglass", "edit-find"},
    {"gearshape", "preferences-system"},
    {"questionmark.circle", "help-contents"},
    {"power", "application-exit"},
    // The coffee link's cup with a heart in it; no theme has one.
    {"mug", ""},
};

constexpr auto kNames = [] {
    std::array<const char*, std::size(kSymbols)> names{};
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = kSymbols[i].symbol;
    return names;
}();

const SymbolEntry* entry(const char* symbol) {
    for (const auto& e : kSymbols)
        if (std::strcmp(e.symbol, symbol) == 0) return &e;
    return nullptr;
}

QIcon fallback(const SymbolEntry& e) {
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(e.symbol)));
}

} // namespace

std::span<const char* const> symbolNames() {
    return kNames;
}

QIcon symbolIcon(const char* symbol) {
    const auto* e = entry(symbol);
    if (!e) return {};
    if (!*e->themeName) return fallback(*e);
    // Outside a desktop session no theme is named: look in the one every Debian desktop has.
    static const bool themed = [] {
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)themed;
    // The one-colour variant first: the views paint symbols in their own colour.
    const QString name = QString::fromLatin1(e->themeName);
    QIcon icon = QIcon::fromTheme(name + QLatin1String("-symbolic"));
    if (icon.isNull()) icon = QIcon::fromTheme(name);
    return icon.isNull() ? fallback(*e) : icon;
}

QIcon symbolFallbackIcon(const char* symbol) {
    const auto* e = entry(symbol);
    return e ? fallback(*e) : QIcon();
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
