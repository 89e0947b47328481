/*
 * Checks the list of synced settings against a defaults store kept in a temporary file. Each
 * setting is looked up by its name in the file, and its read or write function is called directly,
 * without a sync engine or a sync file. Tables of cases cover both directions: which file values
 * get stored and in what form, and what a stored value looks like on its way out. The last test
 * covers the step that follows an applied file.
 */
#include "app/settings/VelmSettingsSync.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include "app/settings/SettingsTestSupport.h"

namespace velm {
namespace {

using platform::DefaultsValue;

class VelmSettingsSyncTest : public ::testing::Test {
protected:
    // The fallbacks are registered as in the application, so a key with no stored value can still
    // answer with one. The write test below has to allow for that.
    VelmSettingsSyncTest() : defaults(dir.filePath("settings.ini"), {}) {
        Defaults::registerDefaults(defaults);
        list = VelmSettingsSync::settings(defaults);
    }
    const SyncedSetting& setting(const std::string& key) const {
        for (const SyncedSetting& s : list)
            if (s.key == key) return s;
        // A misspelt key ends the test with its name instead of passing unnoticed.
        throw std::runtime_error("no setting " + key);
    }

    // The order of these members matters: the settings in `list` refer to `defaults`, and
    // `defaults` works on a file in `dir`. Destruction runs the other way round, so nothing is
    // left pointing at something already gone.
    QTemporaryDir dir;
    platform::UserDefaults defaults;
    std::vector<SyncedSetting> list;
};

// The names are what other computers find in the file, so a renamed key would no longer match
// there. The order is checked too, because it is the order of applying.
TEST_F(VelmSettingsSyncTest, TheNineKeysInOrder) {
    std::vector<std::string> keys;
    for (const SyncedSetting& s : list) {
        keys.push_back(s.key);
        EXPECT_EQ(s.scope, SyncedSetting::Scope::shared) << s.key;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"appearance", "terminal.default_profile", "terminal.theme",
                                              "terminal.text_size", "updates.check_automatically",
                                              "profiles.claude-new.skip_permissions",
                                              "profiles.claude-resume.skip_permissions",
                                              "profiles.chatgpt-new.skip_permissions",
                                              "profiles.chatgpt-resume.skip_permissions"}));
}

// What each file value leaves in the store: the stored value, or none when it is refused and the
// earlier value stays.
TEST_F(VelmSettingsSyncTest, FileValuesAreCheckedBeforeTheyAreStored) {
    struct Case {
        const char* key;
        const char* defaultsKey;
        QJsonValue value;
        // None means that the value must be refused.
        std::optional<DefaultsValue> stored;
    };
    // The sizes show that the range is checked before rounding: 12.5 becomes 13, but 8.6 is
    // refused although it would round to 9. The expected sizes are written as doubles because
    // DefaultsValue tells a double from a whole number.
    const Case cases[] = {
        {"appearance", "appearance", "dark", std::string("dark")},
        {"appearance", "appearance", "Dark", std::nullopt},
        {"appearance", "appearance", 1, std::nullopt},
        {"terminal.default_profile", "defaultProfile", "claude-resume", std::string("claude-resume")},
        {"terminal.default_profile", "defaultProfile", "ssh", std::nullopt},
        {"terminal.default_profile", "defaultProfile", "sftp", std::nullopt},
        {"terminal.theme", "terminalTheme", "velm", std::string("velm")},
        {"terminal.theme", "terminalTheme", "Ion Storm", std::nullopt},
        {"terminal.text_size", "terminalFontSize", 12.5, 13.0},
        {"terminal.text_size", "terminalFontSize", 13.4, 13.0},
        {"terminal.text_size", "terminalFontSize", 24, 24.0},
        {"terminal.text_size", "terminalFontSize", 9, 9.0},
        {"terminal.text_size", "terminalFontSize", 24.5, std::nullopt},
        {"terminal.text_size", "terminalFontSize", 8, std::nullopt},
        {"terminal.text_size", "terminalFontSize", 8.6, std::nullopt},
        {"terminal.text_size", "terminalFontSize", true, std::nullopt},
        {"terminal.text_size", "terminalFontSize", "14", std::nullopt},
        {"updates.check_automatically", "checkForUpdates", false, false},
        {"updates.check_automatically", "checkForUpdates", 0, std::nullopt},
        {"updates.check_automatically", "checkForUpdates", "false", std::nullopt},
        // The agents' permission bypass comes from the file only as false.
        {"profiles.claude-new.skip_permissions", "profile.claude-new.skipPermissions", true, std::nullopt},
        {"profiles.chatgpt-resume.skip_permissions", "profile.chatgpt-resume.skipPermissions", 1, std::nullopt},
    };
    for (const Case& c : cases) {
        // Starts each case with an empty key; otherwise a value stored by an earlier case could
        // make a refused one look accepted.
        defaults.remove(c.defaultsKey);
        setting(c.key).write(c.value);
        // Used only in the failure message. QJsonValue::toString() would give an empty text for
        // numbers and booleans, while the variant can print them.
        const QVariant shown = c.value.toVariant();
        if (c.stored) {
            EXPECT_EQ(defaults.object(c.defaultsKey), c.stored) << c.key << " " << shown.toString().toStdString();
        } else {
            // Nothing was stored: the registered fallback (or nothing) answers.
            platform::UserDefaults fresh(dir.filePath("settings.ini"), {});
            // The second store reads the same file but has no registered fallbacks, so a value
            // found here would really have been written.
            EXPECT_EQ(fresh.object(c.defaultsKey), std::nullopt) << c.key << " " << shown.toString().toStdString();
        }
    }
}

TEST_F(VelmSettingsSyncTest, TheFileCanTurnTheBypassOffButNeverOn) {
    const std::string key = Defaults::skipPermissionsKey(ProfileID::claudeNew);
    // Starts from an explicit false, so the check after the write shows that the stored value
    // itself was kept.
    defaults.set(key, false);
    setting("profiles.claude-new.skip_permissions").write(true);
    EXPECT_EQ(defaults.object(key), DefaultsValue(false));
    // The other direction: this computer's own true has to give way to a false from the file.
    defaults.set(key, true);
    setting("profiles.claude-new.skip_permissions").write(false);
    EXPECT_EQ(defaults.object(key), DefaultsValue(false));
}

TEST_F(VelmSettingsSyncTest, LocalValuesReadAsTheFileShouldHoldThem) {
    struct Case {
        const char* key;
        const char* defaultsKey;
        std::optional<DefaultsValue> stored;
        QJsonValue read;
    };
    // Unusable values turn into valid ones before they go out: "sftp" becomes "shell", an unknown
    // theme becomes "default", and a size of 30 is brought down to 24. A valid fraction such as
    // 13.7 passes without rounding. For the booleans, a stored 0 counts as false, while the text
    // "NO" is ignored and the fallback true is used.
    const Case cases[] = {
        {"appearance", "appearance", std::nullopt, "system"},
        {"appearance", "appearance", std::string("Dark"), "system"},
        {"appearance", "appearance", std::string("light"), "light"},
        {"terminal.default_profile", "defaultProfile", std::string("sftp"), "shell"},
        {"terminal.default_profile", "defaultProfile", std::string("chatgpt-new"), "chatgpt-new"},
        {"terminal.theme", "terminalTheme", std::string("Phosphor"), "default"},
        {"terminal.theme", "terminalTheme", std::string("forest"), "forest"},
        {"terminal.text_size", "terminalFontSize", std::nullopt, 13.0},
        {"terminal.text_size", "terminalFontSize", 13.7, 13.7},
        {"terminal.text_size", "terminalFontSize", 30.0, 24.0},
        {"terminal.text_size", "terminalFontSize", std::string("14"), 13.0},
        {"updates.check_automatically", "checkForUpdates", std::nullopt, true},
        {"updates.check_automatically", "checkForUpdates", std::string("NO"), true},
        {"updates.check_automatically", "checkForUpdates", int64_t{0}, false},
        {"updates.check_automatically", "checkForUpdates", false, false},
        {"profiles.claude-new.skip_permissions", "profile.claude-new.skipPermissions", std::nullopt, false},
        {"profiles.claude-new.skip_permissions", "profile.claude-new.skipPermissions", std::string("yes"), false},
        {"profiles.claude-new.skip_permissions", "profile.claude-new.skipPermissions", true, true},
    };
    for (const Case& c : cases) {
        if (c.stored)
            defaults.set(c.defaultsKey, *c.stored);
        else
            defaults.remove(c.defaultsKey);
        // The read function returns an optional, so the expected value is wrapped too. This also
        // proves that a value comes back in every case, even with nothing stored.
        EXPECT_EQ(setting(c.key).read(), std::optional<QJsonValue>(c.read)) << c.key;
    }
}

TEST_F(VelmSettingsSyncTest, AfterApplyingTheAppearanceIsAppliedAtOnce) {
    std::vector<Appearance> applied;
    int reloads = 0;
    // The function is made once, before anything is stored, and then called four times. It passes
    // only if it reads the appearance anew on each call.
    const auto after = VelmSettingsSync::afterApply(defaults, [&](Appearance a) { applied.push_back(a); },
                                                    [&] { ++reloads; });
    // "Dark" with a capital is not a known value and has to be applied as the system appearance.
    for (const char* stored : {"dark", "light", "system", "Dark"}) {
        defaults.set("appearance", std::string(stored));
        after();
    }
    EXPECT_EQ(applied, (std::vector<Appearance>{Appearance::dark, Appearance::light, Appearance::system,
                                                Appearance::system}));
    // One reload for each call, also when the appearance was the same as the time before.
    EXPECT_EQ(reloads, 4);
}

} // namespace
} // namespace velm
