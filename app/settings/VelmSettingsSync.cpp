/*
 * Describes the application's synced settings as pairs of functions over the defaults store: one
 * gives the local value for the file, the other checks a value from the file and stores it.
 * Reading replaces an unusable local value with a valid one, so that it does not spread to other
 * computers. Writing drops a value of the wrong type or range without a message and leaves the
 * earlier one in place. afterApply() gives the step to run once a file's values have been stored.
 */
#include "app/settings/VelmSettingsSync.h"

#include <cmath>

#include "app/model/ProfileID.h"
#include "app/model/TerminalTheme.h"
#include "app/model/VelmSettings.h"

namespace velm::VelmSettingsSync {

namespace {

// The same limits as the text size buttons on the Terminal page; both places have to change
// together.
constexpr double kMinTextSize = 9;
constexpr double kMaxTextSize = 24;

// The length is passed along because a string_view need not end in a zero.
QJsonValue text(std::string_view value) {
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

// A stored boolean, or a stored number that is exactly 0 or 1; none for anything else.
std::optional<bool> storedBool(const platform::UserDefaults& defaults, const std::string& key) {
    const auto value = defaults.object(key);
    if (!value) return std::nullopt;
    if (const bool* b = std::get_if<bool>(&*value)) return *b;
    if (const int64_t* i = std::get_if<int64_t>(&*value); i && (*i == 0 || *i == 1)) return *i == 1;
    if (const double* d = std::get_if<double>(&*value); d && (*d == 0 || *d == 1)) return *d == 1;
    // A text such as "NO" or a number such as 2 ends here, and the caller uses its fallback.
    return std::nullopt;
}

// A text from the file that `accepted` takes, stored unchanged under `defaultsKey`.
SyncedSetting textSetting(std::string key, std::string defaultsKey, platform::UserDefaults& defaults,
                          std::function<QJsonValue()> read, std::function<bool(std::string_view)> accepted) {
    // The store is held by reference while the key and the check are moved into the function, so
    // the setting depends on nothing but the store staying alive.
    return {std::move(key), SyncedSetting::Scope::shared, std::move(read),
            [&defaults, defaultsKey = std::move(defaultsKey), accepted = std::move(accepted)](const QJsonValue& v) {
                if (!v.isString()) return;
                const std::string value = v.toString().toStdString();
                if (accepted(value)) defaults.set(defaultsKey, value);
            }};
}

} // namespace

// The read function always yields a value, so a switch the user has never touched goes out as
// `fallback`. The write side is stricter than the read side: a stored 0 counts as false, but a 0
// in the file is ignored.
SyncedSetting boolSetting(const std::string& key, const std::string& defaultsKey, platform::UserDefaults& defaults,
                          bool fallback) {
    return {key, SyncedSetting::Scope::shared,
            [&defaults, defaultsKey, fallback]() -> std::optional<QJsonValue> {
                return QJsonValue(storedBool(defaults, defaultsKey).value_or(fallback));
            },
            [&defaults, defaultsKey](const QJsonValue& v) {
                if (v.isBool()) defaults.set(defaultsKey, v.toBool());
            }};
}

SyncedSetting skipPermissionsSetting(const std::string& key, const std::string& defaultsKey,
                                     platform::UserDefaults& defaults) {
    // Reading stays that of boolSetting(); only the write function is replaced below.
    SyncedSetting setting = boolSetting(key, defaultsKey, defaults, false);
    setting.write = [&defaults, defaultsKey](const QJsonValue& v) {
        // A true from the file is dropped, so a local false stays false. A false is stored even
        // when this computer had true.
        if (v.isBool() && !v.toBool()) defaults.set(defaultsKey, false);
    };
    return setting;
}

// The order of the list is the order in which values are applied. The functions keep a reference
// to `defaults`, also after the list has been copied.
std::vector<SyncedSetting> settings(platform::UserDefaults& defaults) {
    std::vector<SyncedSetting> list;
    list.push_back(textSetting(
        "appearance", "appearance", defaults,
        [&defaults] {
            // Nothing stored, or an unknown text such as "Dark", goes out as the system
            // appearance.
            const auto stored = Appearances::fromRawValue(defaults.string("appearance").value_or(""));
            return text(Appearances::rawValue(stored.value_or(Appearance::system)));
        },
        [](std::string_view value) { return Appearances::fromRawValue(value).has_value(); }));
    list.push_back(textSetting(
        "terminal.default_profile", "defaultProfile", defaults,
        [&defaults] { return text(ProfileIDs::rawValue(VelmSettings::read(defaults).defaultProfile)); },
        [](std::string_view value) {
            // Only the profiles offered as a default are accepted. "ssh" is refused, even though
            // it looks like a profile name.
            for (ProfileID choice : ProfileIDs::defaultChoices)
                if (ProfileIDs::rawValue(choice) == value) return true;
            return false;
        }));
    list.push_back(textSetting(
        "terminal.theme", "terminalTheme", defaults,
        [&defaults] { return text(TerminalThemes::rawValue(VelmSettings::read(defaults).theme)); },
        [](std::string_view value) { return TerminalThemes::fromRawValue(value).has_value(); }));
    list.push_back({"terminal.text_size", SyncedSetting::Scope::shared,
                    [&defaults]() -> std::optional<QJsonValue> {
                        // Goes out without rounding: a local 13.7 is written as 13.7. Only values
                        // coming in are rounded.
                        return QJsonValue(VelmSettings::read(defaults).fontSize);
                    },
                    [&defaults](const QJsonValue& v) {
                        // The range is checked before rounding: 8.6 stays out, 24.4 too.
                        if (!v.isDouble()) return;
                        const double size = v.toDouble();
                        // The limits are whole numbers, so rounding cannot leave the range. 12.5
                        // is stored as 13, since std::round takes halves away from zero.
                        if (size >= kMinTextSize && size <= kMaxTextSize)
                            defaults.set("terminalFontSize", std::round(size));
                    }});
    list.push_back(boolSetting("updates.check_automatically", "checkForUpdates", defaults, true));
    // Each agent gets a key made from its raw value, for example
    // "profiles.claude-new.skip_permissions". Changing a raw value would therefore change the name
    // in the file as well.
    for (ProfileID agent : ProfileIDs::assistants)
        list.push_back(skipPermissionsSetting("profiles." + std::string(ProfileIDs::rawValue(agent)) +
                                                  ".skip_permissions",
                                              Defaults::skipPermissionsKey(agent), defaults));
    return list;
}

std::function<void()> afterApply(platform::UserDefaults& defaults, std::function<void(Appearance)> applyAppearance,
                                 std::function<void()> reloadUpdateSettings) {
    // The two callbacks move into the returned function, but the store is held by reference and
    // must outlive it.
    return [&defaults, applyAppearance = std::move(applyAppearance),
            reloadUpdateSettings = std::move(reloadUpdateSettings)] {
        // Read when the function runs, not when it is made, so the same function can be used after
        // each applied file.
        const auto stored = defaults.string("appearance").value_or("");
        const Appearance appearance = stored == "light"  ? Appearance::light
                                      : stored == "dark" ? Appearance::dark
                                                         : Appearance::system;
        // An empty callback is skipped; calling an empty std::function would throw.
        if (applyAppearance) applyAppearance(appearance);
        if (reloadUpdateSettings) reloadUpdateSettings();
    };
}

} // namespace velm::VelmSettingsSync
