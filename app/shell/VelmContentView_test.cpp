/*
 * Tests the pane area and the widgets inside it: rebuilding of the split tree, the active-pane
 * border, the layout of a pane, and the header's text, shortening and buttons. Most cases make
 * panes directly from a terminal factory and look at the host view that belongs to each. The last
 * one goes through a model fixture, where launches complete when its queue is drained, so the
 * order of click, drain and check matters there.
 */
#include "app/shell/VelmContentView.h"

#include <gtest/gtest.h>

#include <QMouseEvent>

#include "app/model/ModelTestSupport.h"
#include "app/model/Pane.h"
#include "app/shell/PaneHostView.h"
#include "app/shell/PaneSplitView.h"
#include "app/shell/ShellTestSupport.h"
#include "engine/view/LocalProcessViewTestSupport.h"

namespace velm {
namespace {

using test_support::terminalView;

// Three panes sharing one terminal factory. Members are initialised in the order they are
// declared, and make() passes terminals on, so the factory has to stand above the panes.
struct Panes {
    std::shared_ptr<WindowPaneTerminals> terminals = std::make_shared<WindowPaneTerminals>();
    std::shared_ptr<Pane> make() {
        return std::make_shared<Pane>(ProfileID::bash, std::map<std::string, std::string>{}, "/tmp",
                                      std::nullopt, terminals);
    }
    std::shared_ptr<Pane> a = make(), b = make(), c = make();
};

PaneHostView& hostOf(Pane& pane) {
    return *paneHostView(pane);
}

// Counts the descendants of root that are a View; root itself is not among them. The type is
// tested with dynamic_cast on each widget, so View needs no Qt meta-object of its own.
template <class View> size_t countOf(QWidget& root) {
    size_t n = 0;
    for (auto* child : root.findChildren<QWidget*>())
        n += dynamic_cast<View*>(child) != nullptr;
    return n;
}

TEST(VelmContentView, RebuildsOnlyForANewTreeAndKeepsTheHostViews) {
    Panes p;
    // The root node is a split with a on the left and b on the right, so the view's root must be a
    // PaneSplitView and both hosts its direct children.
    auto tab = std::make_shared<SessionTab>("t", "tab", false, ProfileID::bash,
                                            PaneNode(p.a).inserting(p.b, *p.a, SplitDirection::right));
    tab->setActive(p.a);
    VelmContentView view;
    view.resize(600, 400);
    view.show(tab, TerminalTheme::standard, false);
    QWidget* const first = view.root();
    ASSERT_TRUE(dynamic_cast<PaneSplitView*>(first));
    EXPECT_EQ(hostOf(*p.a).parentWidget(), first);
    EXPECT_EQ(view.shownRevision(), tab->revision());

    // The same tree again: nothing is rebuilt.
    view.show(tab, TerminalTheme::standard, true);
    // The dark flag differs from the first call, yet it is not part of the rebuild condition: it
    // changes colours on the existing views.
    EXPECT_EQ(view.root(), first);

    // A third pane below the second: new split views around the same host views.
    PaneHostView* const hostA = &hostOf(*p.a);
    // show compares revisions and not trees, so this passes only if setRoot moves the tab's
    // revision.
    tab->setRoot(tab->root().inserting(p.c, *p.b, SplitDirection::down));
    view.show(tab, TerminalTheme::standard, false);
    EXPECT_EQ(&hostOf(*p.a), hostA);
    EXPECT_EQ(countOf<PaneHostView>(*view.root()), 3u);
    // Two split views exist now, one for a beside the rest and one for b above c. The outer one is
    // the root, which countOf leaves out, so the count is 1.
    EXPECT_EQ(countOf<PaneSplitView>(*view.root()), 1u);

    // A pane that leaves the tree is handed back untouched, with its terminal.
    tab->setRoot(*tab->root().removing(*p.c));
    view.show(tab, TerminalTheme::standard, false);
    // Taking the old tree down detaches the hosts in it, c's included; the new tree has no place
    // for c, so its host stays without a parent.
    EXPECT_EQ(hostOf(*p.c).parentWidget(), nullptr);
    EXPECT_EQ(terminalView(*p.c)->parentWidget(), &hostOf(*p.c));

    // No tab: empty.
    view.show(nullptr, TerminalTheme::standard, false);
    EXPECT_EQ(view.root(), nullptr);
    EXPECT_EQ(view.shownRevision(), -1);
    // Deleting the split view would have deleted the host inside it. That a's host can still be
    // reached, without a parent, shows it was detached first.
    EXPECT_EQ(hostOf(*p.a).parentWidget(), nullptr);
}

TEST(VelmContentView, LetsGoOfAHostViewThatWentWithItsPane) {
    Panes p;
    VelmContentView view;
    {
        // A tab whose only pane is closed: the pane, and its host view at the root, are deleted.
        const auto lone = p.make();
        auto tab = std::make_shared<SessionTab>("l", "lone", false, ProfileID::bash, PaneNode(lone));
        view.show(tab, TerminalTheme::standard, false);
        // A tree of one leaf has no split view: build returns the host itself, so the root is a
        // widget whose lifetime the view does not control.
        ASSERT_EQ(view.root(), &hostOf(*lone));
    }
    // The view holds the tab by a weak pointer, so leaving the block releases tab and pane. The
    // host goes with them and the QPointer to it becomes null.
    EXPECT_EQ(view.root(), nullptr);
    auto next = std::make_shared<SessionTab>("n", "next", false, ProfileID::bash, PaneNode(p.a));
    // Taking down starts from a null root here and must return without touching the deleted host.
    view.show(next, TerminalTheme::standard, false);
    EXPECT_EQ(view.root(), &hostOf(*p.a));
}

TEST(VelmContentView, MarksTheActivePaneOnlyWhenTheTabHasSeveral) {
    Panes p;
    auto single = std::make_shared<SessionTab>("s", "one", false, ProfileID::bash, PaneNode(p.c));
    single->setActive(p.c);
    auto pair = std::make_shared<SessionTab>("t", "two", false, ProfileID::bash,
                                             PaneNode(p.a).inserting(p.b, *p.a, SplitDirection::down));
    pair->setActive(p.b);
    VelmContentView view;
    view.show(single, TerminalTheme::standard, false);
    // Pane c is active, but one pane is below the two that a border needs.
    EXPECT_EQ(hostOf(*p.c).border().borderWidth(), 0);
    view.show(pair, TerminalTheme::standard, false);
    EXPECT_EQ(hostOf(*p.a).border().borderWidth(), 0);
    EXPECT_EQ(hostOf(*p.b).border().borderWidth(), 1.5);
    pair->setActive(p.a);
    // Borders are set for both panes on each call, so b loses its mark in the same pass in which a
    // gains it.
    view.show(pair, TerminalTheme::standard, false);
    EXPECT_EQ(hostOf(*p.a).border().borderWidth(), 1.5);
    EXPECT_EQ(hostOf(*p.b).border().borderWidth(), 0);
}

TEST(PaneHostView, PlacesHeaderAboveTheTerminalWithItsMinimum) {
    struct Case {
        QSize size;
        QRect header;
        QRect terminal;
    };
    // At 100 by 60 the terminal starts below the 26-pixel header with 4 pixels free on each side
    // and 2 at the bottom: 100 - 8 = 92 wide, 60 - 28 = 32 high. At 12 by 20 the same sums give 4
    // and -8, so the minimum of 10 applies to both.
    const Case cases[] = {
        {{100, 60}, {0, 0, 100, 26}, {4, 26, 92, 32}},
        {{12, 20}, {0, 0, 12, 26}, {4, 26, 10, 10}},
    };
    Panes p;
    auto& host = hostOf(*p.a);
    for (const auto& c : cases) {
        host.resize(c.size);
        // A hidden widget receives its resize event only when it is shown, so the layout is
        // requested directly.
        host.arrange();
        EXPECT_EQ(host.header().geometry(), c.header);
        EXPECT_EQ(terminalView(*p.a)->geometry(), c.terminal);
        EXPECT_EQ(host.border().geometry(), QRect(QPoint(0, 0), c.size));
    }
}

// The active pane's border lies over the terminal. A repaint inside the terminal (a step of the
// caret's blink) must not have to paint the border again; one along the edge it covers does.
TEST(PaneHostView, BorderIsPaintedOnlyForRepaintsAlongItsRing) {
    // Counts paint events on their way to the watched widget. Returning false lets each event
    // through, so the border still paints as usual.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    };
    Panes p;
    auto& host = hostOf(*p.a);
    host.resize(300, 200);
    host.arrange();
    host.show();
    host.border().setBorder(1.5, Qt::blue);
    PaintCounter counter;
    host.border().installEventFilter(&counter);
    QWidget& terminal = *terminalView(*p.a);
    // Handles waiting events before the counter is reset, so paints left over from showing or
    // resizing are not charged to the repaint under test. The second pass collects paints that the
    // repaint put in the queue.
    const auto paintsAfter = [&](QRect dirty) {
        QCoreApplication::processEvents();
        counter.paints = 0;
        terminal.repaint(dirty);
        QCoreApplication::processEvents();
        return counter.paints;
    };
    // The rectangle is in the terminal's coordinates, 40 pixels in from its top left corner and
    // far from the pane's edges.
    EXPECT_EQ(paintsAfter(QRect(40, 40, 8, 16)), 0) << "a repaint inside the pane";
    EXPECT_GT(paintsAfter(QRect(0, terminal.height() - 1, terminal.width(), 1)), 0)
        << "a repaint of the terminal's last row, which the border's ring covers";
    host.border().setBorder(0, Qt::blue);
    // A width of 0 has to hide the border widget, not merely draw nothing.
    EXPECT_FALSE(host.border().isVisible());
}

TEST(PaneHeader, StateTextAndActionFollowTheState) {
    struct Case {
        PaneState state;
        ProfileID profile;
        QString text;
        std::optional<QString> action;
    };
    // The text depends on the profile as well as the state: paused reads differently for a
    // transfer and for a conversation. An exit without a known code drops the number, and a
    // missing action means no button.
    const Case cases[] = {
        {PaneState::running(), ProfileID::bash, "", std::nullopt},
        {PaneState::starting(), ProfileID::bash, "Starting", std::nullopt},
        {PaneState::exited(0), ProfileID::bash, "Exited with code 0", "Restart"},
        {PaneState::exited(std::nullopt), ProfileID::bash, "Exited", "Restart"},
        {PaneState::failed("no"), ProfileID::ssh, "Could not start", "Restart"},
        {PaneState::paused(), ProfileID::scp, "Transfer ready to run", "Run Transfer"},
        {PaneState::paused(), ProfileID::claudeResume, "Choose a conversation", "Choose Conversation"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paneStateText(c.state, c.profile), c.text);
        EXPECT_EQ(paneActionTitle(c.state, c.profile), c.action);
    }
    // The header shows what the pane's state says, and follows it.
    Panes p;
    auto& header = hostOf(*p.a).header();
    p.a->setState(PaneState::failed("no"));
    EXPECT_EQ(header.stateLabel().text(), "Could not start");
    // isHidden() reports the button's own flag. isVisible() would be false in any case, because
    // the host view is not shown in this test.
    EXPECT_FALSE(header.actionButton().isHidden());
    EXPECT_EQ(header.actionButton().text(), "Restart");
    p.a->setState(PaneState::running());
    EXPECT_EQ(header.stateLabel().text(), "");
    EXPECT_TRUE(header.actionButton().isHidden());
}

TEST(PaneHeader, DrawsItsTextAtElevenAndAHalfPixelsAndShortensItInANarrowPane) {
    Panes p;
    const auto pane = std::make_shared<Pane>(
        ProfileID::ssh, std::map<std::string, std::string>{{"host", "deploy@build-server.example.com"}}, "/tmp",
        std::nullopt, p.terminals);
    auto& host = hostOf(*pane);
    auto& header = host.header();
    // Qt's font matching draws whole pixels here: 11.5 becomes 12, where 11.5 points were 15.3.
    EXPECT_NEAR(test_support::drawnPixelSize(header.font()), 11.5, 0.5);
    EXPECT_NEAR(test_support::drawnPixelSize(header.titleLabel().font()), 11.5, 0.5);
    // An ended pane has both a state text and an action button, so the title has to share the bar
    // with them.
    pane->setState(PaneState::exited(std::nullopt));
    const QString title = QStringLiteral("SSH \u00b7 deploy@build-server.example.com");

    struct Case {
        int width;
        bool whole;
    };
    // 600 pixels leave room for the whole title; 240 and 190 do not, and there the title must give
    // way and not the button.
    for (const Case c : {Case{600, true}, Case{240, false}, Case{190, false}}) {
        host.resize(c.width, 80);
        host.show();
        // Layout after a resize runs through events, so they are handled before any geometry is
        // read.
        QCoreApplication::processEvents();
        ASSERT_EQ(header.width(), c.width);
        const QRect titleBox = header.titleLabel().geometry();
        // The title ends before the state, and the buttons keep their whole width inside the bar.
        EXPECT_LE(titleBox.right(), header.stateLabel().geometry().left()) << c.width;
        EXPECT_LE(header.stateLabel().geometry().right(), header.actionButton().geometry().left()) << c.width;
        EXPECT_LE(header.closeButton().geometry().right(), c.width) << c.width;
        EXPECT_GE(header.actionButton().width(), header.actionButton().sizeHint().width()) << c.width;
        // text() keeps the full title at each width; shownText() is the part that is drawn and may
        // end in an ellipsis.
        EXPECT_EQ(header.titleLabel().text(), title);
        const QString shown = header.titleLabel().shownText();
        if (c.whole) {
            EXPECT_EQ(shown, title);
        } else {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << c.width << " " << shown.toStdString();
            EXPECT_LE(header.titleLabel().fontMetrics().horizontalAdvance(shown), titleBox.width()) << c.width;
        }
    }
}

// A pane whose launch the model refuses, in the engine's real view: the header says so and its
// buttons and clicks reach the model.
TEST(PaneHeader, AFailedPaneRestartsClosesAndActivatesThroughTheModel) {
    auto terminals = std::make_shared<WindowPaneTerminals>();
    test_support::ModelFixture f(terminals);
    VelmModel& m = *f.model;
    // The actions need the model, and the model is made with the factory, so they are filled in
    // afterwards but before the first pane is launched.
    terminals->actions = paneHeaderActions(f.model);
    // A host that begins with a dash would read as an option to ssh, and the launch is refused
    // because of it.
    const std::map<std::string, std::string> option = {{"host", "-oProxyCommand=true"}};
    const auto a = m.launch(ProfileID::ssh, option, Placement::tab, nullptr);
    const auto b = m.launch(ProfileID::ssh, {{"host", "<b>box</b>"}}, Placement::right, a);
    f.drain();
    auto& header = hostOf(*a).header();
    EXPECT_EQ(header.titleLabel().text(), "SSH \u00b7 -oProxyCommand=true");
    // Titles are shown as they are, never as markup.
    EXPECT_EQ(hostOf(*b).header().titleLabel().textFormat(), Qt::PlainText);
    EXPECT_FALSE(header.iconLabel().pixmap().isNull());
    const std::string message = "Enter a valid Destination. Type options in a shell instead.";
    EXPECT_EQ(a->state(), PaneState::failed(message));
    EXPECT_EQ(header.stateLabel().text(), "Could not start");
    EXPECT_FALSE(header.actionButton().isHidden());
    EXPECT_EQ(header.actionButton().text(), "Restart");
    EXPECT_EQ(header.actionButton().toolTip(), "Restart");
    EXPECT_TRUE(pallux::test_support::screenText(*terminalView(*a)).find(message) != std::string::npos);
    EXPECT_FALSE(a->terminal().processPending());

    // Restart: the terminal is reset and the launch refused again.
    header.actionButton().click();
    // The click moves the state at once; the refusal arrives with the next drain, so the starting
    // state can be seen in between.
    EXPECT_EQ(a->state(), PaneState::starting());
    EXPECT_TRUE(header.actionButton().isHidden());
    f.drain();
    EXPECT_EQ(a->state(), PaneState::failed(message));
    EXPECT_EQ(header.actionButton().text(), "Restart");
    // b was launched after a, so using a's button is expected to make a the active pane.
    EXPECT_EQ(m.activePane(), a);

    // A click between the title and the buttons makes the pane active.
    auto& other = hostOf(*b).header();
    // A fixed width of 400 puts x = 200 in the free part of the bar, so the press lands on the
    // header and not on a button.
    other.resize(400, 26);
    const QPointF gap(200, 13);
    QMouseEvent press(QEvent::MouseButtonPress, gap, other.mapToGlobal(gap), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&other, &press);
    EXPECT_EQ(m.activePane(), b);

    // Nothing runs in a failed pane: its close button closes at once.
    EXPECT_EQ(other.closeButton().toolTip(), "Close Pane");
    other.closeButton().click();
    // The tree is checked without a drain, as the close takes effect within the click.
    EXPECT_EQ(a->tab()->root().panes(), (std::vector<std::shared_ptr<Pane>>{a}));
}

} // namespace
} // namespace velm
