/*
 * Drives a Pane through the calls its terminal, its owner and the user make, then checks the
 * state, titles and paths that result and how often a save was asked for. The panes come from
 * makePane, which gives each one its own fake terminals; fake() then reads back what the pane
 * wrote to its terminal or how it styled it. Tests that care about saves or titles attach a
 * CountingOwner before sending any report, since they compare totals.
 */
#include "app/model/Pane.h"

#include <gtest/gtest.h>

#include "app/model/ModelTestSupport.h"
#include "app/model/UUIDText.h"

namespace velm {
namespace {

using test_support::fake;

// An owner that counts what its panes ask of it.
struct CountingOwner final : PaneOwner {
    // Compared with the number of real changes, so a report that changes nothing must not raise
    // it.
    int saves = 0;
    std::vector<std::string> titles;
    void scheduleSave() override { ++saves; }
    void codexTitle(Pane&, const std::string& title) override { titles.push_back(title); }
};

// The directory passed in is fixed at "/given", which lets a test tell it from one found in the
// saved record.
std::shared_ptr<Pane> makePane(ProfileID profile, const std::optional<PaneSnapshot>& saved = std::nullopt,
                               std::map<std::string, std::string> args = {}) {
    return std::make_shared<Pane>(profile, std::move(args), "/given", saved,
                                  std::make_shared<test_support::FakeTerminals>());
}

TEST(Pane, CreationFromProfileOrRecord) {
    const auto fresh = makePane(ProfileID::claudeNew);
    EXPECT_TRUE(UUIDText::isUUID(fresh->paneKey()));
    EXPECT_TRUE(UUIDText::isUUID(fresh->sessionID()));
    EXPECT_EQ(fresh->directory(), "/given");
    EXPECT_FALSE(fresh->restoring());
    // Waiting depends on the profile and on the record: a resume pane waits even when fresh, a
    // fresh scp pane does not.
    EXPECT_TRUE(makePane(ProfileID::claudeResume)->waitsForUser());
    EXPECT_TRUE(makePane(ProfileID::chatgptNew)->untouchedChat());
    EXPECT_FALSE(makePane(ProfileID::scp)->waitsForUser());

    // Record and arguments disagree on purpose. The record's key and its host "devbox" win over
    // what is passed beside it, but the directory stays "/given" although the record holds "/srv".
    PaneSnapshot record{"k", ProfileID::ssh, {{"host", "devbox"}}, "", "/srv", "", "", "name", true};
    const auto restored = makePane(ProfileID::ssh, record, {{"host", "other"}});
    EXPECT_EQ(restored->paneKey(), "k");
    EXPECT_EQ(restored->args().at("host"), "devbox");
    EXPECT_EQ(restored->directory(), "/given");
    EXPECT_FALSE(restored->untouchedChat());
    EXPECT_TRUE(restored->restoring());
    EXPECT_EQ(restored->title(), "SSH · devbox");
    // The same record under scp now makes the pane wait, unlike the fresh scp pane above.
    record.profile = ProfileID::scp;
    EXPECT_TRUE(makePane(ProfileID::scp, record)->waitsForUser());
}

// Five assignments give two notifications. The directory and the starting state are already in
// place, and the last exited(0) repeats the one before it. An exit without a status differs from
// exit status 0, so going from one to the other does notify.
TEST(Pane, EqualAssignmentsDoNotNotify) {
    const auto pane = makePane(ProfileID::bash);
    std::vector<PaneField> told;
    pane->observers().add([&](PaneField f) { told.push_back(f); });
    pane->setDirectory("/given");
    pane->setState(PaneState::starting());
    pane->setState(PaneState::exited(std::nullopt));
    pane->setState(PaneState::exited(0));
    pane->setState(PaneState::exited(0));
    EXPECT_EQ(told, (std::vector<PaneField>{PaneField::state, PaneField::state}));
}

TEST(Pane, FailShowsControlsAsSpacesAndKeepsTheMessage) {
    const auto pane = makePane(ProfileID::bash);
    pane->fail("bad\tthing");
    EXPECT_EQ(pane->state(), PaneState::failed("bad\tthing"));
    // The tab reaches the screen as a space, and the line breaks around the message set it apart
    // from the child's output. The state above keeps the tab.
    EXPECT_EQ(fake(*pane).fed, "\r\nbad thing\r\n");
}

TEST(Pane, EndReportsMoveOnlyALivePane) {
    auto owner = std::make_shared<CountingOwner>();
    const auto pane = makePane(ProfileID::bash);
    pane->setOwner(owner);
    pane->processEnded(std::nullopt);
    EXPECT_EQ(pane->state(), PaneState::exited(std::nullopt));
    // The pane has already ended, so status 3 must neither replace the first result nor ask for a
    // second save.
    pane->processEnded(3);
    EXPECT_EQ(pane->state(), PaneState::exited(std::nullopt));
    EXPECT_EQ(owner->saves, 1);

    // A launch failure the terminal has shown already: the state takes its text, nothing more is written.
    const auto failing = makePane(ProfileID::bash);
    // A pane's terminal is made on first use, so it is requested here, as a launch would have done
    // before it could fail.
    failing->terminal();
    failing->processFailedToStart("forkFailed(11)");
    EXPECT_EQ(failing->state(), PaneState::failed("forkFailed(11)"));
    EXPECT_EQ(fake(*failing).fed, "");
}

TEST(Pane, RemoteFolderReports) {
    struct Case {
        std::string report;
        std::string remotePath;
    };
    const Case cases[] = {
        {"file:///Users/me/src", "/Users/me/src"},
        {"file://server/tmp", "/tmp"},
        {"file:///a%20b", "/a b"},
        {"sftp:///tmp", ""},
        {"file:relative/path", ""},
        {"file:///tmp/%1Bx", ""},
    };
    for (const auto& c : cases) {
        auto owner = std::make_shared<CountingOwner>();
        const auto pane = makePane(ProfileID::ssh);
        pane->setOwner(owner);
        pane->directoryReported(c.report);
        // Sent twice so that the count below proves a repeated folder asks for no further save.
        pane->directoryReported(c.report);
        EXPECT_EQ(pane->remotePath(), c.remotePath) << c.report;
        EXPECT_EQ(owner->saves, c.remotePath.empty() ? 0 : 1) << c.report;
    }
    // A bash pane runs locally, so even a well-formed report leaves its remote path empty.
    const auto local = makePane(ProfileID::bash);
    local->directoryReported("file:///tmp");
    EXPECT_EQ(local->remotePath(), "");
}

TEST(Pane, FirstLineEndingClearsTheUntouchedChat) {
    auto owner = std::make_shared<CountingOwner>();
    const auto pane = makePane(ProfileID::chatgptNew);
    pane->setOwner(owner);
    const auto bytes = [](std::string_view s) {
        // The span only views the characters; the string literals passed below outlive every call.
        return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    // Text without a line ending leaves the chat untouched. "go\r" clears the flag and asks for a
    // save, and "again\r" finds it cleared, so the total stays at one.
    pane->userTyped(bytes("hello"));
    EXPECT_TRUE(pane->untouchedChat());
    pane->userTyped(bytes("go\r"));
    pane->userTyped(bytes("again\r"));
    EXPECT_FALSE(pane->untouchedChat());
    EXPECT_EQ(owner->saves, 1);

    pane->titleChanged("a title");
    makePane(ProfileID::bash)->titleChanged("ignored");
    EXPECT_EQ(owner->titles, (std::vector<std::string>{"a title"}));
}

TEST(Pane, StyleInstallsTheThemesPalette) {
    const auto pane = makePane(ProfileID::bash);
    pane->style(TerminalTheme::standard, true, 15);
    // An ASSERT and not an EXPECT, because front() on an empty vector would be undefined; the size
    // check on ansi guards its first element in the same way.
    ASSERT_EQ(fake(*pane).styles.size(), 1u);
    const PaneStyle& style = fake(*pane).styles.front();
    // Looked up with the same theme and flag as the style call, so the test checks the conversion
    // from hex text to Rgb and keeps passing when a theme's colours change.
    const TerminalPalette palette = TerminalThemes::palette(TerminalTheme::standard, true);
    EXPECT_EQ(style.fontSize, 15);
    ASSERT_EQ(style.ansi.size(), 16u);
    const Rgb first = Hex::rgb(palette.ansi[0]);
    EXPECT_EQ(style.ansi[0], first);
    EXPECT_EQ(style.background, Hex::rgb(palette.background));
    EXPECT_EQ(style.caret, Hex::rgb(palette.cursor));
}

} // namespace
} // namespace velm
