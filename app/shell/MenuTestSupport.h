#pragma once

// Helpers of the window's widget tests: mouse clicks sent to a widget, and reading and choosing
// menu items by their text.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QStringList>
#include <QWidget>

namespace velm {

// A left click (or a double click) at `at` in the widget, as the window system delivers it.
inline void click(QWidget& widget, QPoint at, bool twice = false) {
    const QPointF local(at);
    const QPointF global(widget.mapToGlobal(at));
    const auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        QMouseEvent event(type, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&widget, &event);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    if (!twice) return;
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
}

// The texts of a menu's items in order; a separator reads "", a section its title after "§".
inline QStringList actionTexts(const QMenu& menu) {
    QStringList texts;
    for (const auto* action : menu.actions())
        texts << (action->isSeparator() ? (action->text().isEmpty() ? QString() : "§" + action->text())
                                        : action->text());
    return texts;
}

// The item with this text, in the menu or any of its submenus, or none.
inline QAction* actionNamed(const QMenu& menu, const QString& text) {
    for (auto* action : menu.actions()) {
        if (!action->isSeparator() && action->text() == text) return action;
        if (auto* sub = action->menu())
            if (auto* found = actionNamed(*sub, text)) return found;
    }
    return nullptr;
}

// The submenu with this title.
inline QMenu* submenuNamed(const QMenu& menu, const QString& text) {
    for (auto* action : menu.actions())
        if (action->menu() && action->text() == text) return action->menu();
    return nullptr;
}

} // namespace velm
