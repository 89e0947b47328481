#include "engine/view/LocalProcessTerminalPane.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QWidget>

#include <cerrno>

#include "tests/support/QtEventLoop.h"

namespace pallux {
namespace {

using testing::runUntil;

// What the pane reported, in order of kind.
struct RecordedEvents final : TerminalPaneEvents {
    void titleChanged(const std::string& title) override { titles.push_back(title); }
    void directoryReported(const std::optional<std::string>& directory) override {
        directories.push_back(directory);
    }
    void processTerminated(std::optional<int32_t> exitCode) override { exits.push_back(exitCode); }
    void processFailedToStart(const std::string& description) override { failures.push_back(description); }
    void userTyped(std::span<const uint8_t> bytes) override { typed.append(bytes.begin(), bytes.end()); }
    void bell() override { ++bells; }

    std::vector<std::string> titles;
    std::vector<std::optional<std::string>> directories;
    std::vector<std::optional<int32_t>> exits;
    std::vector<std::string> failures;
    std::string typed;
    int bells = 0;
};

bool showsRow(TerminalPane& pane, const std::string& start) {
    for (const std::string& row : pane.visibleRows())
        if (row.rfind(start, 0) == 0) return true;
    return false;
}

TEST(LocalProcessTerminalPane, AChildsTitleFolderBellAndExitReachTheEvents) {
    LocalProcessTerminalPane pane;
    RecordedEvents events;
    pane.setEvents(&events);
    pane.startProcess("/bin/sh",
                      {"-c", "printf '\\033]0;built\\007\\033]7;file://localhost/tmp\\007\\007ready\\n'; "
                             "read line; exit 3"},
                      {"PATH=/usr/bin:/bin", "TERM=xterm-256color"}, std::nullopt, "/tmp");
    ASSERT_TRUE(runUntil([&] { return showsRow(pane, "ready"); }));
    EXPECT_TRUE(pane.running());
    EXPECT_GT(pane.pid(), 0);
    ASSERT_TRUE(runUntil([&] { return !events.titles.empty() && events.bells > 0; }));
    EXPECT_EQ(events.titles.back(), "built");
    ASSERT_FALSE(events.directories.empty());
    EXPECT_EQ(events.directories.back(), std::optional<std::string>("file://localhost/tmp"));

    // A paste goes to the child and is reported as typed; the child's read then ends it.
    QGuiApplication::clipboard()->setText(QStringLiteral("go\n"));
    pane.paste();
    ASSERT_TRUE(runUntil([&] { return !events.exits.empty(); }));
    EXPECT_EQ(events.exits.front(), std::optional<int32_t>(3));
    EXPECT_NE(events.typed.find("go"), std::string::npos);
    EXPECT_FALSE(pane.running());
    EXPECT_FALSE(pane.pending());
    EXPECT_EQ(pane.pid(), 0);
    pane.setEvents(nullptr);
}

TEST(LocalProcessTerminalPane, ALaunchThatFailsIsReportedAndLeavesNothingPending) {
    TerminalPaneOptions options;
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
    EXPECT_TRUE(events.exits.empty());
    pane.setEvents(nullptr);
}

TEST(LocalProcessTerminalPane, EditAndFindCommandsFollowTheSelection) {
    LocalProcessTerminalPane pane;
    pane.feed("left pane");
    ASSERT_TRUE(runUntil([&] { return showsRow(pane, "left pane"); }));
    EXPECT_FALSE(pane.canCopy());
    EXPECT_FALSE(pane.canPerform(TerminalFindCommand::useSelectionForFind));
    EXPECT_TRUE(pane.canPerform(TerminalFindCommand::showFind));
    pane.selectAll();
    EXPECT_TRUE(pane.canCopy());
    EXPECT_TRUE(pane.canPerform(TerminalFindCommand::useSelectionForFind));
    pane.copy();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("left pane")));
}

TEST(LocalProcessTerminalPane, AWidgetLeadsBackToItsPane) {
    LocalProcessTerminalPane pane;
    LocalProcessTerminalPane other;
    QWidget* inside = new QWidget(pane.widget());
    QWidget unrelated;
    EXPECT_EQ(TerminalPane::of(pane.widget()), &pane);
    EXPECT_EQ(TerminalPane::of(other.widget()), &other);
    EXPECT_EQ(TerminalPane::of(inside), nullptr);
    EXPECT_EQ(TerminalPane::containing(inside), &pane);
    EXPECT_EQ(TerminalPane::containing(&unrelated), nullptr);
    EXPECT_EQ(TerminalPane::containing(nullptr), nullptr);
}

} // namespace
} // namespace pallux
