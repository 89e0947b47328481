#include "app/shell/StatusLineView.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "app/model/ModelTestSupport.h"
#include "app/shell/EmptyWindowView.h"
#include "app/shell/ShellTestSupport.h"

namespace velm {
namespace {

using test_support::fake;
using test_support::ModelFixture;

std::shared_ptr<Pane> bash(VelmModel& model, Placement placement = Placement::tab,
                           std::shared_ptr<Pane> anchor = nullptr) {
    return model.launch(ProfileID::bash, {}, placement, std::move(anchor));
}

TEST(StatusLineView, StateWordsAndDots) {
    const QColor running = StatusLineView::dotColor(PaneState::running(), false);
    const QColor waiting = StatusLineView::dotColor(PaneState::starting(), false);
    const QColor stopped = StatusLineView::dotColor(std::nullopt, false);
    EXPECT_NE(running, waiting);
    EXPECT_NE(waiting, stopped);
    EXPECT_NE(running, stopped);
    struct Case {
        std::optional<PaneState> state;
        QString word;
        QColor dot;
    };
    const Case cases[] = {
        {std::nullopt, "Idle", stopped},
        {PaneState::starting(), "Starting", waiting},
        {PaneState::running(), "Running", running},
        {PaneState::paused(), "Ready", waiting},
        // The status line never shows the code or the message.
        {PaneState::exited(1), "Exited", stopped},
        {PaneState::exited(std::nullopt), "Exited", stopped},
        // A failed launch takes the running colour.
        {PaneState::failed("Enter a valid Destination."), "Could not start", running},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusLineView::stateText(c.state), c.word);
        EXPECT_EQ(StatusLineView::dotColor(c.state, false), c.dot) << c.word.toStdString();
    }
    // Dark: light dots on a dark bar.
    EXPECT_GT(StatusLineView::dotColor(PaneState::running(), true).lightness(), 200);
    EXPECT_LT(running.lightness(), 50);
}

TEST(StatusLineView, FollowsTheActivePaneAndTheCounts) {
    ModelFixture f;
    VelmModel& m = *f.model;
    StatusLineView line(f.model, nullptr);
    // What the line shows once the event loop has had its turn after a change.
    const auto shown = [&]() -> StatusLineView& {
        QCoreApplication::processEvents();
        return line;
    };
    EXPECT_EQ(line.height(), 22);
    EXPECT_EQ(shown().stateWord(), "Idle");
    EXPECT_EQ(shown().countsText(), "0 tabs, 0 panes");
    EXPECT_EQ(shown().shownDotColor(), StatusLineView::dotColor(std::nullopt, false));

    const auto a = bash(m);
    EXPECT_EQ(shown().stateWord(), "Starting");
    f.drain();
    EXPECT_EQ(shown().stateWord(), "Running");
    EXPECT_EQ(shown().countsText(), "1 tab, 1 pane");
    const auto b = bash(m, Placement::right, a);
    const auto c = bash(m, Placement::down, b);
    f.drain();
    EXPECT_EQ(shown().countsText(), "1 tab, 3 panes");
    m.close(b);
    EXPECT_EQ(shown().countsText(), "1 tab, 2 panes");

    // The state of whichever pane is active.
    fake(*c).exit(1);
    EXPECT_EQ(shown().stateWord(), "Exited");
    m.setActive(a);
    EXPECT_EQ(shown().stateWord(), "Running");
    // A second tab: counted in the workspace, its own panes counted.
    const auto d = bash(m);
    f.drain();
    EXPECT_EQ(shown().countsText(), "2 tabs, 1 pane");
    d->fail("no");
    EXPECT_EQ(shown().stateWord(), "Could not start");
    EXPECT_EQ(shown().shownDotColor(), StatusLineView::dotColor(PaneState::running(), false));
    // The pane left behind no longer moves the line.
    m.select(a->tab());
    EXPECT_EQ(shown().stateWord(), "Running");
    d->setState(PaneState::exited(0));
    EXPECT_EQ(shown().stateWord(), "Running");
    m.setDark(true);
    EXPECT_EQ(shown().shownDotColor(), StatusLineView::dotColor(PaneState::running(), true));

    // The workspace's last tab closed.
    m.close(a->tab());
    m.close(d->tab());
    EXPECT_EQ(shown().stateWord(), "Idle");
    EXPECT_EQ(shown().countsText(), "0 tabs, 0 panes");
}

TEST(EmptyWindowView, OffersWhatIsMissing) {
    ModelFixture f;
    VelmModel& m = *f.model;
    EmptyWindowView empty(f.model, nullptr);
    // Not before the model has loaded, so it does not flash at start.
    EXPECT_FALSE(EmptyWindowView::wanted(m));
    m.start();
    f.drain();
    ASSERT_TRUE(m.isLoaded());
    // The start adds a workspace with a shell tab.
    ASSERT_TRUE(m.current());
    EXPECT_FALSE(EmptyWindowView::wanted(m));

    const auto workspace = m.current();
    m.close(workspace->selected());
    EXPECT_TRUE(EmptyWindowView::wanted(m));
    EXPECT_EQ(empty.titleLabel().text(), "No open tabs");
    EXPECT_EQ(empty.button().text(), "New Tab");
    empty.button().click();
    ASSERT_EQ(workspace->tabs().size(), 1u);
    EXPECT_EQ(m.current(), workspace);
    EXPECT_EQ(workspace->selected()->active()->profile(), m.settings().defaultProfile);
    EXPECT_FALSE(EmptyWindowView::wanted(m));

    m.close(workspace);
    EXPECT_TRUE(EmptyWindowView::wanted(m));
    EXPECT_EQ(empty.titleLabel().text(), "No open workspaces");
    EXPECT_EQ(empty.button().text(), "New Workspace");
    empty.button().click();
    ASSERT_EQ(m.workspaces().size(), 1u);
    ASSERT_TRUE(m.current());
    EXPECT_EQ(m.current()->tabs().size(), 1u);
    EXPECT_EQ(empty.titleLabel().text(), "No open tabs");
    EXPECT_FALSE(EmptyWindowView::wanted(m));
}

// Sizes in logical pixels, as on the desktop the sizes come from, whatever the screen's dpi.
TEST(StatusLineView, TextSizesAreLogicalPixels) {
    ModelFixture f;
    StatusLineView line(f.model, nullptr);
    EmptyWindowView empty(f.model, nullptr);
    EXPECT_NEAR(test_support::drawnPixelSize(line.font()), 11, 0.01);
    EXPECT_NEAR(test_support::drawnPixelSize(empty.titleLabel().font()), 17, 0.01);
    EXPECT_EQ(empty.titleLabel().font().weight(), QFont::Medium);
    EXPECT_NEAR(test_support::drawnPixelSize(empty.button().font()), 13, 0.01);
}

} // namespace
} // namespace velm
