#include "app/shell/PaneClickMonitor.h"

#include <QApplication>
#include <QFocusEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/model/ModelTestSupport.h"
#include "app/shell/MainView.h"
#include "app/shell/MainWindow.h"
#include "app/shell/PaneHostView.h"
#include "app/shell/ShellTestSupport.h"
#include "engine/view/TerminalView.h"

namespace velm {
namespace {

using test_support::ModelFixture;
using test_support::terminalView;

// The application's window over a started model that watches clicks as the application's does,
// with two panes side by side; the right one, opened last, is active and has the keyboard.
struct ClickedPanes {
    ModelFixture f{std::make_shared<WindowPaneTerminals>(),
                   [](VelmModelServices& services) { services.monitorClicks = monitorPaneClicks; }};
    VelmModel& m = *f.model;
    std::shared_ptr<Pane> left, right;
    std::unique_ptr<MainWindow> window;

    ClickedPanes() {
        m.start();
        left = m.launch(ProfileID::bash, {}, Placement::tab, nullptr);
        right = m.launch(ProfileID::bash, {}, Placement::right, left);
        window = std::make_unique<MainWindow>(f.model);
        window->show();
        QApplication::setActiveWindow(window.get());
        settle();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            window->refresh();
        }
    }
    static PaneHostView& host(Pane& pane) { return *paneHostView(pane); }
    // A press and release at `point` in `widget` (its middle without one), handed to the window as
    // the window system does.
    void press(QWidget& widget, Qt::MouseButton button, std::optional<QPointF> point = std::nullopt) {
        const QPointF at =
            widget.mapTo(window.get(), point.value_or(QPointF(widget.width() / 2.0, widget.height() / 2.0)));
        const QPointF global = window->mapToGlobal(at);
        QMouseEvent down(QEvent::MouseButtonPress, at, global, button, button, Qt::NoModifier);
        QApplication::sendEvent(window->windowHandle(), &down);
        QMouseEvent up(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window->windowHandle(), &up);
        settle();
    }
    // The pane the model holds active agrees with the border and the keyboard.
    void expectActive(const std::shared_ptr<Pane>& pane, const char* after) {
        const auto& other = pane == left ? right : left;
        EXPECT_EQ(m.activePane(), pane) << after;
        EXPECT_EQ(host(*pane).border().borderWidth(), 1.5) << after;
        EXPECT_EQ(host(*other).border().borderWidth(), 0) << after;
        EXPECT_EQ(QApplication::focusWidget(), terminalView(*pane)) << after;
    }
};

TEST(PaneClickMonitor, APressInAPaneMakesItTheActivePane) {
    ClickedPanes p;
    p.expectActive(p.right, "the split");

    struct Case {
        const char* what;
        std::function<QWidget&()> widget;
        Qt::MouseButton button;
        std::shared_ptr<Pane> active;
        std::optional<QPointF> point = std::nullopt;
    };
    const Case cases[] = {
        {"a left press on the left terminal", [&]() -> QWidget& { return *terminalView(*p.left); }, Qt::LeftButton,
         p.left},
        {"a right press on the right terminal", [&]() -> QWidget& { return *terminalView(*p.right); },
         Qt::RightButton, p.right},
        // Qt gives the keyboard to the pane for every button.
        {"a middle press on the left terminal", [&]() -> QWidget& { return *terminalView(*p.left); },
         Qt::MiddleButton, p.left},
        {"a left press on the right terminal", [&]() -> QWidget& { return *terminalView(*p.right); },
         Qt::LeftButton, p.right},
        {"a press on the status line", [&]() -> QWidget& { return p.window->mainView().statusLine(); },
         Qt::LeftButton, p.right},
        // The margin below the terminal, under the border.
        {"a left press in the left pane's margin", [&]() -> QWidget& { return p.host(*p.left); },
         Qt::LeftButton, p.left, QPointF(p.host(*p.left).width() / 2.0, p.host(*p.left).height() - 1)},
    };
    for (const auto& c : cases) {
        p.press(c.widget(), c.button, c.point);
        p.expectActive(c.active, c.what);
    }
    EXPECT_EQ(PaneClickMonitor::paneHolding(&p.window->mainView().statusLine()), nullptr);
    EXPECT_EQ(PaneClickMonitor::paneHolding(&p.host(*p.right).header().titleLabel()), p.right);
}

TEST(PaneClickMonitor, TabIntoAPaneMakesItTheActivePane) {
    ClickedPanes p;
    struct Case {
        Qt::FocusReason reason;
        std::shared_ptr<Pane> pane;
        std::shared_ptr<Pane> active;
    };
    const Case cases[] = {
        {Qt::TabFocusReason, p.left, p.left},
        {Qt::BacktabFocusReason, p.right, p.right},
        // The window hands the keyboard to the active pane for other reasons; those choose nothing.
        {Qt::OtherFocusReason, p.left, p.right},
    };
    for (const auto& c : cases) {
        terminalView(*c.pane)->setFocus(c.reason);
        p.settle();
        EXPECT_EQ(p.m.activePane(), c.active) << c.reason;
    }
}

TEST(PaneClickMonitor, CommandsActOnTheClickedPane) {
    ClickedPanes p;
    p.press(*terminalView(*p.left), Qt::LeftButton);
    // Close Pane of the File menu: nothing runs in the panes, so it closes at once.
    for (QAction* action : p.window->commands().fileMenu()->actions())
        if (action->text() == "Close Pane") action->trigger();
    EXPECT_EQ(p.right->tab()->root().panes(), (std::vector<std::shared_ptr<Pane>>{p.right}));
}

TEST(PaneClickMonitor, TheWatchEndsWithItsToken) {
    std::vector<std::shared_ptr<Pane>> clicked;
    auto token = monitorPaneClicks([&](const std::shared_ptr<Pane>& pane) { clicked.push_back(pane); });
    ClickedPanes p;
    p.press(*terminalView(*p.left), Qt::LeftButton);
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(clicked[0], p.left);
    token.reset();
    p.press(*terminalView(*p.right), Qt::LeftButton);
    EXPECT_EQ(clicked.size(), 1u);
}

} // namespace
} // namespace velm
