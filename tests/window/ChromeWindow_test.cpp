// The main window's chrome on an X server of its own (run by tests/window/run-under-xvfb): the tab
// strip's tabs, the toolbar's tab-position button and the sidebar's rows, clicked through the server
// with xdotool, select and move the session tabs.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSet>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>

#include "app/model/ModelTestSupport.h"
#include "app/shell/MainView.h"
#include "app/shell/MainWindow.h"
#include "app/shell/SessionStrip.h"
#include "app/shell/WorkspaceSidebar.h"
#include "tests/support/QtEventLoop.h"
#include "tests/window/WindowTestSupport.h"

namespace velm {
namespace {

using pallux::test_support::runUntil;
using test_support::shotFolder;
using test_support::xdotool;

class ChromeWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under an X server";
        first = f.model->launch(ProfileID::bash, {}, Placement::tab, nullptr)->tab();
        second = f.model->launch(ProfileID::ssh, {{"host", "devbox"}}, Placement::tab, nullptr)->tab();
        window = std::make_unique<MainWindow>(f.model, AppServices{}, f.clock);
        window->resize(MainWindow::kMinimumWidth, MainWindow::kMinimumHeight);
        window->show();
        ASSERT_TRUE(runUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    }

    // A click of `button` at the middle of `rect` in the widget, through the X server.
    bool click(QWidget& widget, QRect rect, int button = 1) {
        const QPoint at = widget.mapToGlobal(rect.center());
        return xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click",
                        QString::number(button)});
    }

    // The number of colours in a part of the window as the server shows it.
    int colours(QWidget& part) {
        QCoreApplication::processEvents();
        const QRect area(part.mapTo(window.get(), QPoint(0, 0)), part.size());
        const QImage shot = window->screen()->grabWindow(window->winId()).toImage().copy(area);
        QSet<QRgb> seen;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                seen.insert(shot.pixel(x, y));
        return int(seen.size());
    }

    test_support::ModelFixture f;
    std::shared_ptr<SessionTab> first;
    std::shared_ptr<SessionTab> second;
    std::unique_ptr<MainWindow> window;
};

TEST_F(ChromeWindow, TabsAreSelectedAndMovedWithThePointer) {
    MainView& view = window->mainView();
    ASSERT_TRUE(runUntil([&] { return view.strip().isVisible() && view.strip().tabViews().size() == 2; }));
    EXPECT_EQ(f.model->current()->selected(), second);
    // The strip shows its tabs: icons, names and outlines, not a blank bar.
    EXPECT_GT(colours(view.strip()), 8);

    SessionTabView& tab = *view.strip().tabViews()[0];
    ASSERT_TRUE(click(tab, QRect(QPoint(0, 0), tab.size())));
    ASSERT_TRUE(runUntil([&] { return f.model->current()->selected() == first; }));

    QToolButton& position = view.tabPositionButton();
    ASSERT_TRUE(click(position, position.rect()));
    ASSERT_TRUE(runUntil([&] { return f.model->verticalTabs() && view.sidebar().width() > 0; }));
    ASSERT_TRUE(runUntil([&] { return !view.strip().isVisible(); }));
    EXPECT_EQ(view.sidebar().width(), WorkspaceSidebar::kIdealWidth);
    if (const QString folder = shotFolder(); !folder.isEmpty()) {
        EXPECT_TRUE(window->screen()->grabWindow(window->winId()).save(folder + "/sidebar-window.png"));
    }

    QTreeWidget& list = view.sidebar().list();
    ASSERT_TRUE(runUntil([&] { return view.sidebar().row(0, 1) != nullptr; }));
    ASSERT_TRUE(click(*list.viewport(), list.visualItemRect(view.sidebar().row(0, 1))));
    ASSERT_TRUE(runUntil([&] { return f.model->current()->selected() == second; }));
    EXPECT_GT(colours(view.sidebar()), 8);

    // And back to the top.
    ASSERT_TRUE(click(position, position.rect()));
    ASSERT_TRUE(runUntil([&] { return !f.model->verticalTabs() && view.strip().isVisible(); }));
}

} // namespace
} // namespace velm
