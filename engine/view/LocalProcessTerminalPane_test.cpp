/*
 * Runs whole panes, either with a real shell or with text fed straight in, and compares what
 * reaches a recording events object. Reports arrive on later turns of the event loop, so the tests
 * wait with runUntil before they compare. The progress tests replace the view's timers with ones
 * fired by hand, so that a timeout takes no real time. A recorder must be taken off its pane
 * before it is destroyed.
 */
#include "engine/view/LocalProcessTerminalPane.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QWidget>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "engine/view/TerminalProgressBarView.h"
#include "engine/view/TerminalViewTimerTestSupport.h"
#include "tests/support/QtEventLoop.h"

namespace pallux {
namespace {

using test_support::runUntil;

// What the pane reported, in order of kind.
struct RecordedEvents final : TerminalPaneEvents {
    void titleChanged(const std::string& title) override { titles.push_back(title); }
    void directoryReported(const std::optional<std::string>& directory) override {
        directories.push_back(directory);
    }
    void processTerminated(std::optional<int32_t> exitCode) override { exits.push_back(exitCode); }
    void processFailedToStart(const std::string& description) override { failures.push_back(description); }
    // Gathers all calls in one string, so text that arrives in several parts can still be found
    // whole.
    void userTyped(std::span<const uint8_t> bytes) override { typed.append(bytes.begin(), bytes.end()); }
    void bell() override { ++bells; }
    void progressChanged(const std::optional<TerminalPaneProgress>& shown) override { progress.push_back(shown); }

    std::vector<std::string> titles;
    std::vector<std::optional<std::string>> directories;
    std::vector<std::optional<int32_t>> exits;
    std::vector<std::string> failures;
    std::string typed;
    int bells = 0;
    std::vector<std::optional<TerminalPaneProgress>> progress;
};

bool showsRow(TerminalPane& pane, const std::string& start) {
    // Looking backwards from position 0 can match only at the start of the row, so whatever
    // follows on the row does not matter.
    for (const std::string& row : pane.visibleRows())
        if (row.rfind(start, 0) == 0) return true;
    return false;
}

TEST(LocalProcessTerminalPane, AChildsTitleFolderBellAndExitReachTheEvents) {
    LocalProcessTerminalPane pane;
    RecordedEvents events;
    pane.setEvents(&events);
    // The first two \007 only end the title and folder sequences; the third stands alone and is
    // the bell. The shell then waits in read, which keeps it running for the checks until the
    // paste arrives, and leaves with a code that is easy to tell from success.
    pane.startProcess("/bin/sh",
                      {"-c", "printf '\\033]0;built\\007\\033]7;file://localhost/tmp\\007\\007ready\\n'; "
                             "read line; exit 3"},
                      {"PATH=/usr/bin:/bin", "TERM=xterm-256color"}, std::nullopt, "/tmp");
    ASSERT_TRUE(runUntil([&] { return showsRow(pane, "ready"); }));
    EXPECT_TRUE(pane.running());
    EXPECT_GT(pane.pid(), 0);
    // The text being on screen does not mean the reports have arrived, so they get a wait of their
    // own. The folder was printed between title and bell, so this wait covers it too.
    ASSERT_TRUE(runUntil([&] { return !events.titles.empty() && events.bells > 0; }));
    EXPECT_EQ(events.titles.back(), "built");
    ASSERT_FALSE(events.directories.empty());
    EXPECT_EQ(events.directories.back(), std::optional<std::string>("file://localhost/tmp"));

    // A paste goes to the child and is reported as typed; the child's read then ends it.
    QGuiApplication::clipboard()->setText(QStringLiteral("go\n"));
    pane.paste();
    ASSERT_TRUE(runUntil([&] { return !events.exits.empty(); }));
    EXPECT_EQ(events.exits.front(), std::optional<int32_t>(3));
    // Searches for the word only, since the terminal may encode what surrounds it in a paste.
    EXPECT_NE(events.typed.find("go"), std::string::npos);
    EXPECT_FALSE(pane.running());
    EXPECT_FALSE(pane.pending());
    EXPECT_EQ(pane.pid(), 0);
    // The recorder was declared after the pane and is destroyed first, so the pane has to let go
    // of it here.
    pane.setEvents(nullptr);
}

TEST(LocalProcessTerminalPane, ALaunchThatFailsIsReportedAndLeavesNothingPending) {
    TerminalPaneOptions options;
    // Fails the way the system does when a process has no descriptors left, so the launch breaks
    // without using any up.
    options.duplicateDescriptor = [](int32_t) {
        errno = EMFILE;
        return int32_t(-1);
    };
    LocalProcessTerminalPane pane(options);
    RecordedEvents events;
    pane.setEvents(&events);
    pane.startProcess("/bin/sh", {"-c", "true"}, {"PATH=/usr/bin:/bin"}, std::nullopt, "/tmp");
    ASSERT_TRUE(runUntil([&] { return !events.failures.empty(); }));
    EXPECT_FALSE(events.failures.front().empty());
    EXPECT_FALSE(pane.pending());
    // A failed start is reported in place of an exit, not in addition to one.
    EXPECT_TRUE(events.exits.empty());
    pane.setEvents(nullptr);
}

// A pane whose progress timeout runs on timers the test fires.
struct ProgressPane {
    ProgressPane() {
        pane.setEvents(&events);
        // Has to be in place before the first report, which would otherwise start a timer of the
        // view's own.
        pane.view().setProgressTimerSource(
            [this](int milliseconds, std::function<void()> fire) { return timers.start(milliseconds, std::move(fire)); });
    }
    // The members go in reverse order, the recorder before the pane, so the pane is detached
    // first.
    ~ProgressPane() { pane.setEvents(nullptr); }
    // Feeds OSC 9;4 with `payload` and then a title, and waits for the title: the report, which
    // travels the same way, has been told by then.
    void report(const std::string& payload) {
        // Each title is the same "t", so the wait counts titles instead of comparing them. The
        // count is taken before feeding, so that an earlier title cannot end the wait.
        const size_t titles = events.titles.size();
        // A payload of "1;40" is sent as 9;4;1;40. The title behind it marks the end even for
        // payloads that report nothing.
        pane.feed("\x1b]9;4;" + payload + "\x07\x1b]0;t\x07");
        ASSERT_TRUE(runUntil([&] { return events.titles.size() > titles; }));
    }

    LocalProcessTerminalPane pane;
    RecordedEvents events;
    test_support::FakeViewTimers timers;
};

TEST(LocalProcessTerminalPane, AProgressReportReachesTheEventsWithItsStateValueAndEnd) {
    using State = TerminalPaneProgress::State;
    // An empty optional is how the end of progress appears in the recorded list.
    const std::optional<TerminalPaneProgress> ended;
    // A payload is a state digit and, for some, a value. A value of 150 is held to 100. A set
    // without a number counts as 0, while an error without one keeps no value.
    struct Case {
        std::string payload;
        std::vector<std::optional<TerminalPaneProgress>> heard;
    };
    // Each case starts on a fresh pane; a removal with nothing shown has no end to tell, and a
    // payload that is no report tells nothing.
    const Case cases[] = {
        {"1;40", {TerminalPaneProgress{State::set, 40}}},
        {"1", {TerminalPaneProgress{State::set, 0}}},
        {"1;150", {TerminalPaneProgress{State::set, 100}}},
        {"2", {TerminalPaneProgress{State::error, std::nullopt}}},
        {"2;70", {TerminalPaneProgress{State::error, 70}}},
        {"3", {TerminalPaneProgress{State::indeterminate, std::nullopt}}},
        {"4;30", {TerminalPaneProgress{State::pause, 30}}},
        {"0", {}},
        {"5", {}},
        {"1;x", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        ProgressPane f;
        f.report(c.payload);
        EXPECT_EQ(f.events.progress, c.heard);
    }

    // A report, a new one, then the removal: the end comes once.
    ProgressPane f;
    f.report("1;10");
    f.report("1;20");
    f.report("0");
    // The second removal finds nothing shown and must add no second end.
    f.report("0");
    EXPECT_EQ(f.events.progress, (std::vector<std::optional<TerminalPaneProgress>>{
                                     TerminalPaneProgress{State::set, 10}, TerminalPaneProgress{State::set, 20}, ended}));
}

TEST(LocalProcessTerminalPane, AProgressReportNobodyRenewsEndsAtTheTimeout) {
    using State = TerminalPaneProgress::State;
    ProgressPane f;
    f.report("3");
    ASSERT_TRUE(f.timers.lastRunning());
    // 15 seconds without a new report.
    EXPECT_EQ(f.timers.last().milliseconds, 15000);
    // A new report starts the timeout again; the first timer no longer fires.
    f.report("1;60");
    // One timer for each report: the first, from "3", is cancelled and the second, from "1;60", is
    // still running.
    ASSERT_EQ(f.timers.started.size(), 2u);
    EXPECT_TRUE(f.timers.started[0]->cancelled);
    // Stands in for the 15 seconds passing. It adds the empty entry at the end of the list and
    // hides the bar.
    ASSERT_TRUE(f.timers.fireLast());
    EXPECT_EQ(f.events.progress,
              (std::vector<std::optional<TerminalPaneProgress>>{TerminalPaneProgress{State::indeterminate, std::nullopt},
                                                                TerminalPaneProgress{State::set, 60}, std::nullopt}));
    EXPECT_TRUE(f.pane.view().progressBarView()->isHidden());
    // The timeout must not start another timer once progress has ended.
    EXPECT_FALSE(f.timers.lastRunning());
}

TEST(LocalProcessTerminalPane, EditAndFindCommandsFollowTheSelection) {
    LocalProcessTerminalPane pane;
    pane.feed("left pane");
    ASSERT_TRUE(runUntil([&] { return showsRow(pane, "left pane"); }));
    // Nothing is selected yet, so both commands that need a selection are off, while opening the
    // find interface is not tied to one.
    EXPECT_FALSE(pane.canCopy());
    EXPECT_FALSE(pane.canPerform(TerminalFindCommand::useSelectionForFind));
    EXPECT_TRUE(pane.canPerform(TerminalFindCommand::showFind));
    pane.selectAll();
    EXPECT_TRUE(pane.canCopy());
    EXPECT_TRUE(pane.canPerform(TerminalFindCommand::useSelectionForFind));
    pane.copy();
    // Compares only the start, since selecting all may take in more than the fed text.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("left pane")));
}

TEST(LocalProcessTerminalPane, AWidgetLeadsBackToItsPane) {
    LocalProcessTerminalPane pane;
    LocalProcessTerminalPane other;
    // The pane's widget becomes the parent and deletes this child, so the test does not.
    QWidget* inside = new QWidget(pane.widget());
    QWidget unrelated;
    EXPECT_EQ(TerminalPane::of(pane.widget()), &pane);
    // With two panes alive, each view must lead to its own pane.
    EXPECT_EQ(TerminalPane::of(other.widget()), &other);
    // of() accepts only the pane's own widget. containing() climbs through the parents and so
    // finds the pane from a child.
    EXPECT_EQ(TerminalPane::of(inside), nullptr);
    EXPECT_EQ(TerminalPane::containing(inside), &pane);
    EXPECT_EQ(TerminalPane::containing(&unrelated), nullptr);
    EXPECT_EQ(TerminalPane::containing(nullptr), nullptr);
}

} // namespace
} // namespace pallux
