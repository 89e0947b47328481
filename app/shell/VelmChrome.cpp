/*
 * Derives the window's colours from one dark flag and carries them to the view kit and the
 * application palette. The label shades share one helper, and several chrome colours are aliases
 * of those shades, so changing a shade changes its aliases too. installInKit hands the colour
 * functions themselves to the kit, which can then ask for either appearance. AccentSelection works
 * on the palette instead: start writes the accent once, and the event filter writes it again when
 * the application palette is replaced.
 */
#include "app/shell/VelmChrome.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>

#include "app/kit/OVColors.h"
#include "app/kit/OVSymbols.h"
#include "app/shell/AppearanceLook.h"
#include "app/shell/SymbolIcons.h"

namespace velm {

namespace VelmChrome {

namespace {

// The label colours are the text colour at falling opacities: black on light, white on dark.
QColor ink(bool dark, double lightAlpha, double darkAlpha) {
    QColor c = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    c.setAlphaF(float(dark ? darkAlpha : lightAlpha));
    return c;
}

} // namespace

QColor label(bool dark) {
    return ink(dark, 0.85, 0.85);
}
QColor secondaryLabel(bool dark) {
    return ink(dark, 0.50, 0.55);
}
QColor tertiaryLabel(bool dark) {
    return ink(dark, 0.26, 0.25);
}
QColor quaternaryLabel(bool dark) {
    return ink(dark, 0.10, 0.10);
}

QColor separator(bool dark) {
    return ink(dark, 0.12, 0.16);
}

QColor icon(bool dark) {
    return secondaryLabel(dark);
}
QColor activePane(bool dark) {
    return secondaryLabel(dark);
}
QColor running(bool dark) {
    return label(dark);
}
QColor waiting(bool dark) {
    return secondaryLabel(dark);
}
QColor stopped(bool dark) {
    return tertiaryLabel(dark);
}
QColor selectedTab(bool dark) {
    return ink(dark, 0.09, 0.14);
}
QColor selectedTabEdge(bool dark) {
    return ink(dark, 0.24, 0.32);
}

QColor accent(bool dark) {
    return dark ? QColor(0x31, 0x41, 0x4e) : QColor(0x42, 0x54, 0x65);
}
QColor onAccent() {
    return QColor(Qt::white);
}
QColor accentText(bool dark) {
    return dark ? QColor(0x94, 0xa3, 0xb0) : QColor(0x42, 0x54, 0x65);
}

bool isDark(const QPalette& palette) {
    return Appearances::isDark(palette);
}

} // namespace VelmChrome

namespace VelmLook {

QColor kitOnAccent(bool dark) {
    return dark ? QColor(11, 17, 24) : QColor(Qt::white);
}

void installInKit() {
    OVColors::setAccent(VelmChrome::accentText);
    OVColors::setOnAccent(kitOnAccent);
    OVSymbols::setPainter([](const QString& symbol, int size, QColor tint, qreal devicePixelRatio) {
        // The UTF-8 bytes are a temporary that lives until symbolPixmap returns, so the pointer is
        // good for the call itself and must not be kept.
        return symbolPixmap(symbol.toUtf8().constData(), size, tint, devicePixelRatio);
    });
}

} // namespace VelmLook

AccentSelection& AccentSelection::shared() {
    // Allocated once and not deleted, so no static destructor runs on a QObject after the
    // application object is gone.
    static auto* instance = new AccentSelection;
    return *instance;
}

void AccentSelection::start() {
    // Returning before started_ is set lets a call made without an application object be repeated
    // later with effect.
    if (started_ || !qApp) return;
    started_ = true;
    qApp->installEventFilter(this);
    // The filter sees later palette changes; the palette already in force has to be handled here.
    applyToApplication();
}

bool AccentSelection::apply(QPalette& palette) {
    const QColor background = VelmChrome::accent(VelmChrome::isDark(palette));
    const QColor foreground = VelmChrome::onAccent();
    bool changed = false;
    // The Disabled group is not written, so disabled fields keep the palette's own highlight.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        if (palette.color(group, QPalette::Highlight) != background) {
            palette.setColor(group, QPalette::Highlight, background);
            changed = true;
        }
        if (palette.color(group, QPalette::HighlightedText) != foreground) {
            palette.setColor(group, QPalette::HighlightedText, foreground);
            changed = true;
        }
    }
    return changed;
}

void AccentSelection::applyToApplication() {
    QPalette palette = QApplication::palette();
    if (apply(palette)) QApplication::setPalette(palette);
}

bool AccentSelection::eventFilter(QObject* watched, QEvent* event) {
    // A new appearance replaces the whole palette: put the accent back into it.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) applyToApplication();
    return QObject::eventFilter(watched, event);
}

} // namespace velm
