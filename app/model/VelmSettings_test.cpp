/*
 * Pins how settings are read out of a key-value store and how stored paths turn into folders a
 * session can start in. The store tests share a fixture on a temporary settings file: they
 * register the defaults, write one value at a time and compare the settings read back. The folder
 * tests build real directories, a file and a link on disk, because their results depend on what
 * exists there. The last test covers the text forms of the appearance values.
 */
#include "app/model/VelmSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include <QDir>
#include <QTemporaryDir>

#include "app/model/Appearance.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using platform::DefaultsValue;

class VelmSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { Defaults::registerDefaults(store); }
    // Reads the settings with one key changed. The key is removed again before returning, so a bad
    // value in one table row cannot leak into the next; the returned settings are a value of their
    // own.
    VelmSettings readWith(const std::string& key, const DefaultsValue& value) {
        store.set(key, value);
        VelmSettings settings = VelmSettings::read(store);
        store.remove(key);
        return settings;
    }

    // Declared before the store, which takes its file path from it. Members are destroyed in
    // reverse order, so the folder also outlives the store.
    QTemporaryDir dir;
    platform::UserDefaults store{dir.filePath("settings.ini"), {}};
};

TEST_F(VelmSettingsTest, AFreshStoreReadsAsTheRegisteredDefaults) {
    const VelmSettings settings = VelmSettings::read(store);
    EXPECT_EQ(settings.defaultProfile, ProfileID::shell);
    EXPECT_EQ(settings.defaultDirectory, "");
    EXPECT_EQ(settings.theme, TerminalTheme::standard);
    EXPECT_EQ(settings.fontSize, 13);
    // Only the assistant profiles have entries here, so a lookup with at() for a profile such as
    // ssh would throw on settings read from a store.
    ASSERT_EQ(settings.directories.size(), 4u);
    ASSERT_EQ(settings.skipPermissions.size(), 4u);
    for (ProfileID profile : ProfileIDs::assistants) {
        EXPECT_EQ(settings.directories.at(profile), "");
        // The permission bypass is off until the user turns it on.
        EXPECT_FALSE(settings.skipPermissions.at(profile)) << ProfileIDs::rawValue(profile);
        // Looks at the store itself: the registration supplies an explicit false, not an absent
        // value.
        EXPECT_EQ(store.object(Defaults::skipPermissionsKey(profile)), DefaultsValue(false));
    }
    EXPECT_EQ(store.string("appearance"), "system");
    EXPECT_EQ(store.string("profile.chatgpt-resume.directory"), "");
    // A store without registrations reads the same.
    QTemporaryDir other;
    // So the fallbacks must exist twice, in the registration and in read(), and this comparison
    // fails when they drift apart.
    EXPECT_EQ(VelmSettings::read(platform::UserDefaults(other.filePath("s.ini"), {})), settings);
}

TEST_F(VelmSettingsTest, StoredValuesAreCheckedOneByOne) {
    // Sizes are held to 9 through 24, so 4 gives 9, while 30 and infinity give 24. NaN and values
    // of the wrong type, such as the text "16" or true, give the default 13, but an integer 16 is
    // accepted as a number. Names must match exactly, so "Bash" falls back to the shell. The ssh
    // and scp profiles are refused as the default one too.
    const struct {
        std::string key;
        DefaultsValue value;
        // Takes the whole settings, so a row can check whichever field its key affects, or several
        // at once.
        std::function<bool(const VelmSettings&)> holds;
    } cases[] = {
        {"defaultProfile", std::string("ssh"), [](auto& s) { return s.defaultProfile == ProfileID::shell; }},
        {"defaultProfile", std::string("scp"), [](auto& s) { return s.defaultProfile == ProfileID::shell; }},
        {"defaultProfile", std::string("chatgpt-resume"),
         [](auto& s) { return s.defaultProfile == ProfileID::chatgptResume; }},
        {"defaultProfile", std::string("Bash"), [](auto& s) { return s.defaultProfile == ProfileID::shell; }},
        {"terminalFontSize", 4.0, [](auto& s) { return s.fontSize == 9; }},
        {"terminalFontSize", 30.0, [](auto& s) { return s.fontSize == 24; }},
        {"terminalFontSize", 12.5, [](auto& s) { return s.fontSize == 12.5; }},
        {"terminalFontSize", int64_t{16}, [](auto& s) { return s.fontSize == 16; }},
        // A file edited by hand can hold numbers that are no size at all.
        {"terminalFontSize", std::numeric_limits<double>::quiet_NaN(),
         [](auto& s) { return s.fontSize == 13; }},
        {"terminalFontSize", std::numeric_limits<double>::infinity(),
         [](auto& s) { return s.fontSize == 24; }},
        {"terminalFontSize", std::string("16"), [](auto& s) { return s.fontSize == 13; }},
        {"terminalFontSize", true, [](auto& s) { return s.fontSize == 13; }},
        {"terminalTheme", std::string("velm"), [](auto& s) { return s.theme == TerminalTheme::ionStorm; }},
        {"terminalTheme", std::string("Ion Storm"),
         [](auto& s) { return s.theme == TerminalTheme::standard; }},
        {"defaultDirectory", std::string("~/src"), [](auto& s) { return s.defaultDirectory == "~/src"; }},
        {"defaultDirectory", int64_t{3}, [](auto& s) { return s.defaultDirectory.empty(); }},
        {"profile.claude-new.skipPermissions", true,
         [](auto& s) { return s.skipPermissions.at(ProfileID::claudeNew); }},
        {"profile.claude-new.skipPermissions", std::string("true"),
         [](auto& s) { return !s.skipPermissions.at(ProfileID::claudeNew); }},
        {"profile.chatgpt-resume.skipPermissions", true,
         [](auto& s) {
             // The second half shows that the flag belongs to one profile and does not spread to
             // its sibling.
             return s.skipPermissions.at(ProfileID::chatgptResume) &&
                    !s.skipPermissions.at(ProfileID::chatgptNew);
         }},
        {"profile.claude-resume.directory", std::string("/tmp"),
         [](auto& s) { return s.directories.at(ProfileID::claudeResume) == "/tmp"; }},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(c.holds(readWith(c.key, c.value))) << c.key;
}

TEST(VelmSettingsFolders, ExistingFolderCleansAndChecks) {
    QTemporaryDir scratch;
    const std::string root = scratch.path().toStdString();
    fs::create_directories(root + "/real/inner");
    std::ofstream(root + "/file.txt") << "x";
    // The link must come back under its own path: the check follows it to a folder but does not
    // replace it by its target.
    fs::create_directory_symlink(root + "/real", root + "/link");
    const std::string home = QDir::homePath().toStdString();
    const struct {
        std::string path;
        // Empty when the text names no existing folder: a plain file, a missing path, a relative
        // path or blank text.
        std::optional<std::string> folder;
    } cases[] = {
        {" \t" + root + "/real/ \t", root + "/real"},
        {root + "/real/inner/../inner//", root + "/real/inner"},
        {root + "/link", root + "/link"},
        {root + "/file.txt", std::nullopt},
        {root + "/missing", std::nullopt},
        {"real", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {root + "/real\n", std::nullopt}, // line breaks are not trimmed
        {"/", "/"},
        {"  ~/ ", home},
        {"~", home},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VelmSettings::existingFolder(c.path), c.folder) << c.path;
}

TEST(VelmSettingsFolders, StartFolderFallsBackToTheDefaultFolderThenHome) {
    QTemporaryDir scratch;
    const std::string own = scratch.filePath("own").toStdString(),
                      fallback = scratch.filePath("default").toStdString();
    fs::create_directories(own);
    fs::create_directories(fallback);
    VelmSettings settings;
    // The trailing slash shows that the stored text is cleaned on use, since the expected result
    // lacks it.
    settings.directories[ProfileID::claudeNew] = own + "/";
    settings.defaultDirectory = fallback;
    EXPECT_EQ(settings.folder(ProfileID::claudeNew), own);
    EXPECT_EQ(settings.folder(ProfileID::ssh), fallback);
    // The folder goes away after it was set, so the next call has to look at the disk again and
    // move on to the default.
    fs::remove(own);
    EXPECT_EQ(settings.folder(ProfileID::claudeNew), fallback);
    // A relative path is no usable folder, so with both choices gone the home folder is what
    // remains.
    settings.defaultDirectory = "relative/path";
    EXPECT_EQ(settings.folder(ProfileID::claudeNew), QDir::homePath().toStdString());
}

TEST(Appearance, RawValuesAndTitles) {
    for (Appearance a : Appearances::allCases)
        EXPECT_EQ(Appearances::fromRawValue(Appearances::rawValue(a)), a);
    EXPECT_EQ(Appearances::rawValue(Appearance::dark), "dark");
    // The match is case-sensitive, and unknown or empty text gives no value instead of a default.
    for (std::string_view wrong : {"Dark", "auto", ""})
        EXPECT_EQ(Appearances::fromRawValue(wrong), std::nullopt);
    EXPECT_EQ(Appearances::title(Appearance::system), "System");
    EXPECT_EQ(Appearances::title(Appearance::light), "Light");
    EXPECT_EQ(Appearances::title(Appearance::dark), "Dark");
}

} // namespace
} // namespace velm
