#pragma once

// What the shell's widget tests share: a model in testing mode whose close questions are recorded,
// mouse clicks sent to a widget, and reading and choosing menu items by their titles.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QRawFont>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/model/ModelTestSupport.h"
#include "app/shell/ViewPaneTerminal.h"
#include "engine/view/LocalProcessTerminalPane.h"

namespace velm::test_support {

// The engine's view behind a pane's terminal (made on first use), for tests that look at the screen
// or the widget; none when the pane's terminal is another kind.
inline pallux::LocalProcessTerminalView* terminalView(Pane& pane) {
    auto* terminal = dynamic_cast<pallux::LocalProcessTerminalPane*>(paneTerminal(pane));
    return terminal ? &terminal->view() : nullptr;
}

// The size a font is drawn at, in logical pixels, as the font engine Qt picks for it has it.
inline double drawnPixelSize(const QFont& font) {
    return QRawFont::fromFont(font).pixelSize();
}

struct ShellFixture {
    struct Question {
        std::string title;
        int64_t count;
        std::function<void()> close;
    };
    std::vector<Question> asked;
    ModelFixture f;
    VelmModel& m;

    explicit ShellFixture(std::shared_ptr<PaneTerminalFactory> terminals = std::make_shared<FakeTerminals>())
        : f(std::move(terminals),
            [this](VelmModelServices& services) {
                services.confirmClose = [this](const std::string& title, int64_t count,
                                               std::function<void()> close) {
                    asked.push_back({title, count, std::move(close)});
                };
            }),
          m(*f.model) {}
};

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

// The titles of a menu's items in order, "-" for a separator.
inline std::vector<QString> titles(const QMenu& menu) {
    std::vector<QString> list;
    for (const QAction* action : menu.actions())
        list.push_back(action->isSeparator() ? QStringLiteral("-") : action->text());
    return list;
}

namespace detail {
inline QAction* find(const QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions())
        if (!action->isSeparator() && action->text() == title) return action;
    for (QAction* action : menu.actions())
        if (const QMenu* sub = action->menu())
            if (QAction* found = find(*sub, title)) return found;
    return nullptr;
}
} // namespace detail

// The first item with that title, in `menu` or, after it, in its submenus; fails the test when
// there is none.
inline QAction* item(const QMenu& menu, const QString& title) {
    if (QAction* found = detail::find(menu, title)) return found;
    ADD_FAILURE() << "no item " << title.toStdString();
    static QAction none;
    return &none;
}

// The submenu with this title.
inline QMenu* submenuNamed(const QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions())
        if (action->menu() && action->text() == title) return action->menu();
    ADD_FAILURE() << "no submenu " << title.toStdString();
    return nullptr;
}

} // namespace velm::test_support
