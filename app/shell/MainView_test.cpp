#include "app/shell/MainView.h"

#include <QApplication>
#include <QImage>
#include <QSplitter>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/model/ModelTestSupport.h"
#include "app/shell/AppearanceLook.h"
#include "app/shell/ShellTestSupport.h"
#include "app/shell/PromptSheets.h"
#include "app/shell/SessionStrip.h"
#include "app/shell/VelmChrome.h"
#include "app/shell/WorkspaceSidebar.h"

namespace velm {
namespace {

using namespace std::chrono_literals;
using test_support::ModelFixture;
using test_support::click;
using test_support::item;

struct ViewFixture {
    ModelFixture f;
    VelmModel& m = *f.model;
    MainView view{f.model, f.clock};
    ViewFixture() {
        view.resize(900, 500);
        view.show();
        settle();
    }
    void settle() { QApplication::processEvents(); }
    bool shown(QWidget& w) { return w.isVisibleTo(&view); }
    bool sidebarOpen() { return view.columns().sizes().value(0) > 0; }
    // Drags the divider beside the sidebar `by` points sideways.
    void dragSidebarEdge(int by) {
        auto* handle = view.columns().handle(1);
        const auto send = [&](QEvent::Type type, QPoint to, Qt::MouseButtons buttons) {
            QMouseEvent event(type, QPointF(to), QPointF(handle->mapToGlobal(to)), Qt::LeftButton, buttons,
                              Qt::NoModifier);
            QApplication::sendEvent(handle, &event);
        };
        send(QEvent::MouseButtonPress, QPoint(0, 10), Qt::LeftButton);
        send(QEvent::MouseMove, QPoint(by, 10), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, QPoint(by, 10), Qt::NoButton);
        settle();
    }
};

TEST(MainView, ShowsTheSidebarOrTheStripByTheTabPosition) {
    ViewFixture v;
    // No workspace: neither the strip nor, before the model has loaded, the empty window.
    EXPECT_FALSE(v.m.verticalTabs());
    EXPECT_FALSE(v.sidebarOpen());
    EXPECT_FALSE(v.shown(v.view.strip()));
    EXPECT_FALSE(v.shown(v.view.emptyWindow()));
    EXPECT_TRUE(v.shown(v.view.statusLine()));

    v.m.launch(ProfileID::bash, {}, Placement::tab, nullptr);
    v.settle();
    EXPECT_TRUE(v.shown(v.view.strip()));
    EXPECT_FALSE(v.sidebarOpen());

    v.view.tabPositionButton().click();
    v.settle();
    EXPECT_TRUE(v.m.verticalTabs());
    EXPECT_TRUE(v.sidebarOpen());
    EXPECT_FALSE(v.shown(v.view.strip()));
    EXPECT_EQ(v.view.sidebar().width(), WorkspaceSidebar::kIdealWidth);
    EXPECT_EQ(v.view.tabPositionButton().toolTip(), "Move Session Tabs to the Top");

    // Dragging the sidebar shut moves the tabs to the top, dragging its edge open again to the left.
    v.dragSidebarEdge(-400);
    EXPECT_FALSE(v.m.verticalTabs());
    EXPECT_TRUE(v.shown(v.view.strip()));
    EXPECT_FALSE(v.sidebarOpen());
    v.dragSidebarEdge(300);
    EXPECT_TRUE(v.m.verticalTabs());
    EXPECT_FALSE(v.shown(v.view.strip()));
    // The width the drag left, not the ideal one.
    EXPECT_NEAR(v.view.sidebar().width(), 300, 2);
}

TEST(MainView, EmptyWindowShowsOnceLoadedWithoutATab) {
    ViewFixture v;
    v.m.start();
    v.f.drain();
    v.settle();
    ASSERT_TRUE(v.m.isLoaded());
    ASSERT_EQ(v.m.current()->tabs().size(), 1u);
    EXPECT_FALSE(v.shown(v.view.emptyWindow()));
    const auto tab = v.m.current()->tabs()[0];
    v.m.close(tab);
    v.settle();
    EXPECT_TRUE(v.shown(v.view.emptyWindow()));
    EXPECT_TRUE(v.shown(v.view.strip()));
}

TEST(MainView, ToolbarSplitsNeedAnActivePaneAndNewTabAlwaysWorks) {
    ViewFixture v;
    EXPECT_EQ(v.view.workspaceButton().text(), "No open workspaces");
    EXPECT_FALSE(v.view.splitRightButton().isEnabled());
    EXPECT_FALSE(v.view.splitDownButton().isEnabled());
    EXPECT_EQ(v.view.splitRightButton().toolTip(), "Split the active pane to the right (Ctrl+Shift+D)");
    v.view.newTabButton().click();
    ASSERT_EQ(v.m.workspaces().size(), 1u);
    ASSERT_TRUE(v.m.activePane());
    EXPECT_EQ(v.m.activePane()->profile(), v.m.settings().defaultProfile);
    v.settle();
    EXPECT_TRUE(v.view.splitRightButton().isEnabled());
    EXPECT_EQ(v.view.workspaceButton().text(), "Workspace 1");
    // The split menus place beside the active pane.
    item(*v.view.splitDownButton().menu(), "bash")->trigger();
    EXPECT_EQ(v.m.current()->selected()->root().panes().size(), 2u);
    // An empty workspace has no active pane.
    v.m.addWorkspace(false);
    v.settle();
    EXPECT_FALSE(v.view.splitDownButton().isEnabled());
    EXPECT_TRUE(v.view.newTabButton().isEnabled());
}

TEST(MainView, NoticeStaysSixSecondsPerTextAndGoesOnAClick) {
    ViewFixture v;
    v.m.setNotice("The layout could not be saved.");
    v.settle();
    ASSERT_TRUE(v.shown(v.view.notice()));
    EXPECT_EQ(v.view.notice().text(), "The layout could not be saved.");
    v.f.clock->advance(4s);
    v.m.setNotice("Second");
    v.settle();
    EXPECT_EQ(v.view.notice().text(), "Second");
    // The first text's time is up; the second has its own six seconds.
    v.f.clock->advance(5s);
    EXPECT_EQ(v.m.notice(), "Second");
    v.f.clock->advance(1500ms);
    EXPECT_FALSE(v.m.notice());
    v.settle();
    EXPECT_FALSE(v.shown(v.view.notice()));

    v.m.setNotice("Third");
    v.settle();
    click(v.view.notice(), QPoint(5, 5));
    EXPECT_FALSE(v.m.notice());
    v.settle();
    EXPECT_EQ(v.f.clock->pending(), 0u);
}

TEST(MainView, ShownUnderTestsItSetsTheAppearanceButDoesNotStartTheModel) {
    ViewFixture v;
    EXPECT_EQ(v.m.dark(), VelmChrome::isDark(v.view.palette()));
    EXPECT_FALSE(v.m.isReady());
    // A dark palette reaches the model.
    QPalette dark = v.view.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    v.view.setPalette(dark);
    EXPECT_TRUE(v.m.dark());
}

// The workspace title is the one label of the toolbar drawn as text: it has to follow the look that
// the user picks, as the tinted symbols do.
TEST(MainView, TheWorkspaceTitleTakesTheTextColourOfEachLook) {
    ViewFixture v;
    v.m.launch(ProfileID::bash, {}, Placement::tab, nullptr);
    v.settle();
    QToolButton& title = v.view.workspaceButton();
    ASSERT_EQ(title.text(), "Workspace 1");
    // The lightness of the title's ink: the pixel of its label that differs most from the toolbar behind
    // it, left of the menu arrow and right of the symbol.
    const auto ink = [&] {
        v.settle();
        const QImage image = title.grab().toImage();
        const int background = image.pixelColor(1, 1).lightness();
        int best = background;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 22; x < image.width() - 16; ++x) {
                const int l = image.pixelColor(x, y).lightness();
                if (std::abs(l - background) > std::abs(best - background)) best = l;
            }
        return std::pair{background, best};
    };
    const struct {
        Appearance look;
        bool dark;
    } looks[] = {{Appearance::dark, true}, {Appearance::light, false}, {Appearance::dark, true}};
    for (const auto& c : looks) {
        Appearances::apply(c.look);
        const auto [background, text] = ink();
        SCOPED_TRACE(c.dark ? "dark" : "light");
        EXPECT_EQ(background < 128, c.dark);
        EXPECT_EQ(text > 128, c.dark) << "background " << background << ", text " << text;
        EXPECT_GT(std::abs(text - background), 100);
    }
    Appearances::apply(Appearance::system);
}

TEST(WorkspaceRename, CleansAndCutsTheName) {
    struct Case {
        std::string text;
        std::string name;
    };
    const Case cases[] = {
        {"  Build  ", "Build"},      {"\x01Re\x7fmote\t", "Remote"},
        {" \t\x02 ", "Workspace 1"}, {std::string(150, 'x'), std::string(100, 'x')},
        {"", "Workspace 1"},
    };
    for (const auto& c : cases) {
        ModelFixture f;
        const auto workspace = f.model->addWorkspace(false);
        renameWorkspace(*f.model, *workspace, c.text);
        EXPECT_EQ(workspace->name(), c.name) << c.text;
    }
}

} // namespace
} // namespace velm
