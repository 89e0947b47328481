/*
 * Drives the settings pages through a fixture that holds a defaults store, scripted answers for
 * the folder chooser and a record of what the pages asked and applied. Each test checks both
 * directions: a click or pick must land in the store, and a value written straight to the store
 * must show on a page that is already open. The path text is tested on its own at the end. The
 * pages are never shown, so visibility is checked with isHidden(), the widget's own flag, because
 * isVisible() would be false for everything.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>

#include <cmath>
#include <limits>

#include "app/kit/OVSwitch.h"
#include "app/settings/AIProfilesPage.h"
#include "app/settings/GeneralPage.h"
#include "app/settings/PathText.h"
#include "app/settings/SettingsPageControls.h"
#include "app/settings/SettingsTestSupport.h"
#include "app/settings/TerminalPage.h"

namespace velm {
namespace {

using settingstest::SettingsFixture;

// Expected folder texts go through the same shortening as the page's, so the tests hold whether or
// not the fixture's folders lie under home.
QString abbreviated(const std::string& path) {
    return PathText::abbreviatingHome(QString::fromStdString(path));
}

// Reads the stored values behind a menu in item order, apart from the titles shown.
std::vector<QString> itemData(const QComboBox& picker) {
    std::vector<QString> values;
    for (int i = 0; i < picker.count(); ++i)
        values.push_back(picker.itemData(i).toString());
    return values;
}

// Nothing is written before the pages are made, so each value seen here is a default. An agent
// without its own folder names the startup folder in words and hides Clear, as there is nothing to
// drop.
TEST(SettingsPages, AFreshStoreShowsTheDefaultsWithTheBypassesOff) {
    SettingsFixture f;
    const auto services = f.services();
    GeneralSettings general(services);
    EXPECT_EQ(general.appearancePicker()->value(), "system");

    TerminalSettings terminal(services);
    EXPECT_EQ(terminal.profilePicker()->currentData().toString(), "shell");
    EXPECT_EQ(terminal.profilePicker()->currentText(), "zsh");
    EXPECT_EQ(terminal.startupFolder()->path(), "~");
    EXPECT_EQ(terminal.themePicker()->currentText(), "Default");
    EXPECT_EQ(terminal.textSizeLabel()->text(), "13 pt");

    ProfileSettings profiles(services);
    // The count is asserted first, because a loop over no rows would pass without checking
    // anything.
    ASSERT_EQ(profiles.rows().size(), 4u);
    for (const ProfileRows& r : profiles.rows()) {
        // Names the profile in a failure, since the checks are the same for each row.
        SCOPED_TRACE(std::string(ProfileIDs::rawValue(r.profile)));
        EXPECT_EQ(r.folder->path(), "Startup folder");
        EXPECT_TRUE(r.clear->isHidden());
        EXPECT_FALSE(r.skip->isChecked());
    }
}

// Values and titles are compared as whole ordered lists, so an extra, missing or moved item fails.
// The stored value and the title may differ: "shell" is shown as "zsh".
TEST(SettingsPages, TheDefaultConsoleOffersTheSixLocalAndAgentProfilesOnly) {
    SettingsFixture f;
    TerminalSettings page(f.services());
    const std::vector<QString> values = {"shell",       "bash",           "claude-new",
                                         "claude-resume", "chatgpt-new", "chatgpt-resume"};
    EXPECT_EQ(itemData(*page.profilePicker()), values);
    std::vector<QString> names;
    for (int i = 0; i < page.profilePicker()->count(); ++i)
        names.push_back(page.profilePicker()->itemText(i));
    const std::vector<QString> shown = {"zsh", "bash", "Claude-New", "Claude-Resume", "ChatGPT-New", "ChatGPT-Resume"};
    EXPECT_EQ(names, shown);
    const std::vector<QString> themes = {"default", "velm", "forest", "ember", "violet", "graphite"};
    EXPECT_EQ(itemData(*page.themePicker()), themes);
}

TEST(SettingsPages, PickersWriteAtOnceAndFollowWhatOthersStore) {
    SettingsFixture f;
    TerminalSettings page(f.services());
    // Emitting activated stands for the user's pick, since the pickers write on that signal;
    // setCurrentIndex() would not emit it. Index 2 is "forest", and index 4 of the profiles is
    // "chatgpt-new".
    page.themePicker()->activated(2);
    EXPECT_EQ(f.defaults->string("terminalTheme"), "forest");
    page.profilePicker()->activated(4);
    EXPECT_EQ(f.defaults->string("defaultProfile"), "chatgpt-new");

    // Another window or the sync writes: the page shows it; a value no item has shows none.
    f.defaults->set("terminalTheme", std::string("ember"));
    // The title is not the stored value here either: "ember" reads "Solar Flare".
    EXPECT_EQ(page.themePicker()->currentText(), "Solar Flare");
    f.defaults->set("terminalTheme", std::string("no-such-theme"));
    // Index -1 means no item is selected, so an unknown value isn't passed off as one of the
    // choices.
    EXPECT_EQ(page.themePicker()->currentIndex(), -1);
    f.defaults->set("defaultProfile", std::string("ssh"));
    EXPECT_EQ(page.profilePicker()->currentIndex(), -1);
}

// Fractions are cut, not rounded: 13.7 shows 13 and 24.9 shows 24. A stored integer counts as a
// number, but the text "14" does not and gives the default 13.
TEST(SettingsPages, TheTextSizeLabelShowsTheWholeStoredSize) {
    struct Case {
        platform::DefaultsValue stored;
        QString shown;
    };
    const Case cases[] = {
        {13.7, "13 pt"},
        {9.0, "9 pt"},
        {int64_t{20}, "20 pt"},
        {24.9, "24 pt"},
        // No finite number: the size the panes use (they take infinity for the largest).
        {std::numeric_limits<double>::quiet_NaN(), "13 pt"},
        {std::numeric_limits<double>::infinity(), "24 pt"},
        {std::string("14"), "13 pt"},
    };
    SettingsFixture f;
    // One page lives through all the cases, so each also checks that the label follows a write
    // made after the page was built.
    TerminalSettings page(f.services());
    for (const Case& c : cases) {
        f.defaults->set("terminalFontSize", c.stored);
        EXPECT_EQ(page.textSizeLabel()->text(), c.shown) << c.shown.toStdString();
    }
}

// A step starts from the whole size shown: 13.7 counts as 13, so one step up stores 14.0, and two
// steps down from there store 12.0.
TEST(SettingsPages, TheStepperMovesByWholePointsWithinNineToTwentyFour) {
    SettingsFixture f;
    TerminalSettings page(f.services());
    f.defaults->set("terminalFontSize", 13.7);
    page.largerButton()->click();
    // Comparing the stored object, not only the label, also pins that the size is kept as a
    // double.
    EXPECT_EQ(f.defaults->object("terminalFontSize"), platform::DefaultsValue(14.0));
    EXPECT_EQ(page.textSizeLabel()->text(), "14 pt");
    page.smallerButton()->click();
    page.smallerButton()->click();
    EXPECT_EQ(f.defaults->object("terminalFontSize"), platform::DefaultsValue(12.0));

    f.defaults->set("terminalFontSize", 24.0);
    EXPECT_FALSE(page.largerButton()->isEnabled());
    EXPECT_TRUE(page.smallerButton()->isEnabled());
    f.defaults->set("terminalFontSize", 9.0);
    EXPECT_FALSE(page.smallerButton()->isEnabled());
    // click() does nothing on a disabled button, so the size stays at the lower limit.
    page.smallerButton()->click();
    EXPECT_EQ(f.defaults->object("terminalFontSize"), platform::DefaultsValue(9.0));
}

TEST(SettingsPages, TheAppearanceIsStoredAndPutOnTheApplicationWhenItChanges) {
    SettingsFixture f;
    GeneralSettings page(f.services());
    // Showing the page applies nothing: the stored appearance is on the application already.
    EXPECT_TRUE(f.applied.empty());
    // The third option is the dark one; the click must store it, apply it once and leave its
    // button pressed.
    page.appearancePicker()->buttons()[2]->click();
    EXPECT_EQ(f.defaults->string("appearance"), "dark");
    EXPECT_EQ(f.applied, std::vector<Appearance>{Appearance::dark});
    EXPECT_EQ(page.appearancePicker()->value(), "dark");

    // Written elsewhere (the sync), the page follows and the application with it; an unknown text
    // is the system's appearance.
    f.defaults->set("appearance", std::string("light"));
    f.defaults->set("appearance", std::string("sepia"));
    // A change to another key must not apply the appearance again, so the expected list has three
    // entries for the four changes made.
    f.defaults->set("terminalTheme", std::string("forest"));
    const std::vector<Appearance> expected = {Appearance::dark, Appearance::light, Appearance::system};
    EXPECT_EQ(f.applied, expected);
    // "sepia" puts the system's appearance on the application, yet no option is pressed, because
    // the picker matches the stored text itself.
    EXPECT_EQ(page.appearancePicker()->value(), "");
}

TEST(SettingsPages, TheSyncPlaceOnTheGeneralPageStaysHiddenUntilItHoldsTheGroup) {
    SettingsFixture f;
    GeneralSettings page(f.services());
    EXPECT_TRUE(page.syncSlot()->isHidden());
    // No delete is needed: the page takes the label as a child and deletes it with itself.
    auto* group = new QLabel(QStringLiteral("Sync Settings"));
    page.setSyncSection(group);
    EXPECT_FALSE(page.syncSlot()->isHidden());
    EXPECT_EQ(group->parentWidget(), page.syncSlot());
}

TEST(SettingsPages, TheStartupFolderIsChosenFromHomeOrTheStoredFolder) {
    SettingsFixture f;
    TerminalSettings page(f.services());
    const std::string work = f.folder("work");

    // An empty answer plays the user cancelling the chooser, which must leave the stored folder
    // untouched.
    f.answers = {std::nullopt};
    page.chooseButton()->click();
    ASSERT_EQ(f.asked.size(), 1u);
    EXPECT_EQ(f.asked[0].start, QDir::homePath().toStdString());
    EXPECT_EQ(f.asked[0].message, "Choose the folder new terminals start in.");
    EXPECT_EQ(f.defaults->string("defaultDirectory"), "");

    f.answers = {work};
    page.chooseButton()->click();
    EXPECT_EQ(f.defaults->string("defaultDirectory"), work);
    EXPECT_EQ(page.startupFolder()->path(), abbreviated(work));
    page.chooseButton()->click();
    // Once a folder is stored and exists, the chooser opens there instead of at home.
    EXPECT_EQ(f.asked.back().start, work);

    // A stored folder that is gone shows as home.
    f.defaults->set("defaultDirectory", work + "/gone");
    EXPECT_EQ(page.startupFolder()->path(), "~");
}

// The chooser's start falls back in steps: the agent's own folder, then the startup folder, then
// home. The steps below take each in turn by storing folders that exist or don't.
TEST(SettingsPages, AnAgentsFolderIsChosenClearedAndShownAsTheStartupFolderWhenGone) {
    SettingsFixture f;
    ProfileSettings page(f.services());
    const ProfileRows& claude = page.rowsOf(ProfileID::claudeNew);
    const std::string project = f.folder("project");
    const std::string startup = f.folder("startup");

    // No folder of its own: the chooser starts at home, or in the startup folder once one exists.
    f.answers = {std::nullopt};
    claude.choose->click();
    EXPECT_EQ(f.asked.back().start, QDir::homePath().toStdString());
    EXPECT_EQ(f.asked.back().message, "Choose the folder Claude-New starts in.");
    f.defaults->set("defaultDirectory", startup);
    f.answers = {project};
    claude.choose->click();
    EXPECT_EQ(f.asked.back().start, startup);
    EXPECT_EQ(f.defaults->string("profile.claude-new.directory"), project);
    EXPECT_EQ(claude.folder->path(), abbreviated(project));
    EXPECT_FALSE(claude.clear->isHidden());
    // The other profiles keep theirs.
    EXPECT_EQ(page.rowsOf(ProfileID::chatgptNew).folder->path(), "Startup folder");
    claude.choose->click();
    EXPECT_EQ(f.asked.back().start, project);

    // Gone, it reads as the startup folder but stays stored, so Clear stays to drop it.
    f.defaults->set("profile.claude-new.directory", project + "/gone");
    EXPECT_EQ(claude.folder->path(), "Startup folder");
    EXPECT_FALSE(claude.clear->isHidden());
    // Clear has to empty the stored text; only then does the button hide, since it follows what is
    // stored and not whether the folder exists.
    claude.clear->click();
    EXPECT_EQ(f.defaults->string("profile.claude-new.directory"), "");
    EXPECT_EQ(claude.folder->path(), "Startup folder");
    EXPECT_TRUE(claude.clear->isHidden());

    // A startup folder that is gone is no start either.
    f.defaults->set("defaultDirectory", startup + "/gone");
    claude.choose->click();
    EXPECT_EQ(f.asked.back().start, QDir::homePath().toStdString());
}

// The switches are keyed by profile, so turning on one must leave the other three both unchecked
// and false in the store.
TEST(SettingsPages, EachBypassSwitchWritesItsOwnProfile) {
    SettingsFixture f;
    ProfileSettings page(f.services());
    page.rowsOf(ProfileID::chatgptResume).skip->click();
    EXPECT_EQ(f.defaults->object("profile.chatgpt-resume.skipPermissions"), platform::DefaultsValue(true));
    for (const ProfileID other : {ProfileID::claudeNew, ProfileID::claudeResume, ProfileID::chatgptNew}) {
        EXPECT_FALSE(page.rowsOf(other).skip->isChecked());
        EXPECT_EQ(f.defaults->object(Defaults::skipPermissionsKey(other)), platform::DefaultsValue(false));
    }
    // Only a stored true turns a switch on.
    f.defaults->set("profile.claude-new.skipPermissions", std::string("true"));
    EXPECT_FALSE(page.rowsOf(ProfileID::claudeNew).skip->isChecked());
    // A second click must store false as a boolean, the same type the first one stored.
    page.rowsOf(ProfileID::chatgptResume).skip->click();
    EXPECT_EQ(f.defaults->object("profile.chatgpt-resume.skipPermissions"), platform::DefaultsValue(false));
}

// The third case shares home's text but is a sibling folder: with home /home/u, /home/u-other/x
// must stay whole.
TEST(PathText, HomeIsWrittenAsATildeOnlyAtAWholeFolder) {
    const QString home = QDir::homePath();
    EXPECT_EQ(PathText::abbreviatingHome(home), "~");
    EXPECT_EQ(PathText::abbreviatingHome(home + "/src/velm"), "~/src/velm");
    EXPECT_EQ(PathText::abbreviatingHome(home + "-other/x"), home + "-other/x");
    EXPECT_EQ(PathText::abbreviatingHome("/tmp/x"), "/tmp/x");
}

TEST(PathText, ALongPathIsCutInTheMiddleAtItsWidth) {
    const QString path = QStringLiteral("/home/someone/projects/a-rather-long-folder-name/and-one-more/src");
    PathText text(path);
    EXPECT_LE(text.sizeHint().width(), 220);
    // The hint is at most 220, but the cut follows the actual width, so the widget is narrowed to
    // 120 to force one.
    text.resize(120, text.sizeHint().height());
    const QString shown = text.shownText();
    EXPECT_TRUE(shown.startsWith("/home")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("src")) << shown.toStdString();
    // U+2026 is the ellipsis Qt puts where text was cut; start and end survive because the cut is
    // in the middle.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(text.toolTip(), path);
}

} // namespace
} // namespace velm
