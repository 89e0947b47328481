/*
 * Turns the stored preferences into a checked settings value and works out the folder a new pane
 * starts in. Fallbacks are registered under the same key helpers that reading uses, so both sides
 * agree on the per-profile keys. Reading still checks each type and range itself and does not rely
 * on that registration. Folders are kept as typed and tested against the disk only when one is
 * asked for, so a folder created or deleted later is noticed without reading the settings again.
 */
#include "app/model/VelmSettings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <QDir>

#include "app/model/ClaudeSessions.h"

namespace velm {

namespace {

constexpr double kMinFontSize = 9;
constexpr double kMaxFontSize = 24;
constexpr double kDefaultFontSize = 13;

std::string home() {
    return QDir::homePath().toStdString();
}

} // namespace

namespace Defaults {

std::string directoryKey(ProfileID profile) {
    return "profile." + std::string(ProfileIDs::rawValue(profile)) + ".directory";
}

std::string skipPermissionsKey(ProfileID profile) {
    return "profile." + std::string(ProfileIDs::rawValue(profile)) + ".skipPermissions";
}

void registerDefaults(platform::UserDefaults& defaults) {
    std::map<std::string, platform::DefaultsValue> values = {
        {"appearance", std::string("system")},  {"defaultProfile", std::string("shell")},
        {"defaultDirectory", std::string()},    {"terminalTheme", std::string("default")},
        {"terminalFontSize", kDefaultFontSize},
    };
    for (ProfileID profile : ProfileIDs::assistants) {
        values[directoryKey(profile)] = std::string();
        values[skipPermissionsKey(profile)] = false;
    }
    defaults.registerDefaults(values);
}

} // namespace Defaults

VelmSettings VelmSettings::read(const platform::UserDefaults& defaults) {
    VelmSettings settings;
    const auto profile = ProfileIDs::fromRawValue(defaults.string("defaultProfile").value_or(""));
    // A known profile is not enough: it also has to be among the allowed default choices,
    // otherwise the shell default stays.
    if (profile &&
        std::ranges::find(ProfileIDs::defaultChoices, *profile) != ProfileIDs::defaultChoices.end())
        settings.defaultProfile = *profile;

    settings.fontSize = kDefaultFontSize;
    if (auto size = defaults.object("terminalFontSize")) {
        // NaN is no size and would pass the clamp unchanged.
        if (const double* d = std::get_if<double>(&*size); d && !std::isnan(*d)) settings.fontSize = *d;
        // Whole numbers may be stored as integers, so both number types are accepted. A value of
        // another type leaves 13, and the clamp then turns 30 into 24 and 5 into 9.
        if (const int64_t* i = std::get_if<int64_t>(&*size)) settings.fontSize = double(*i);
    }
    settings.fontSize = std::clamp(settings.fontSize, kMinFontSize, kMaxFontSize);

    for (ProfileID assistant : ProfileIDs::assistants) {
        settings.directories[assistant] = defaults.string(Defaults::directoryKey(assistant)).value_or("");
        // Only a stored boolean true turns the bypass on; a missing value or one of another type
        // leaves it off.
        const auto skip = defaults.object(Defaults::skipPermissionsKey(assistant));
        const bool* flag = skip ? std::get_if<bool>(&*skip) : nullptr;
        settings.skipPermissions[assistant] = flag && *flag;
    }

    settings.defaultDirectory = defaults.string("defaultDirectory").value_or("");
    settings.theme = TerminalThemes::fromRawValue(defaults.string("terminalTheme").value_or(""))
                         .value_or(TerminalTheme::standard);
    return settings;
}

std::optional<std::string> VelmSettings::existingFolder(const std::string& path) {
    const size_t start = path.find_first_not_of(" \t");
    // A path of blanks only ends here, which also guarantees that the search for the last
    // non-blank below finds one.
    if (start == std::string::npos) return std::nullopt;
    std::string trimmed = path.substr(start, path.find_last_not_of(" \t") - start + 1);
    // Dropping only the tilde keeps the slash, so "~/src" becomes the home path followed by
    // "/src". A form such as "~name" is not expanded.
    if (trimmed == "~" || trimmed.starts_with("~/")) trimmed = home() + trimmed.substr(1);
    const std::string clean = ClaudeSessions::normalize(trimmed);
    std::error_code error;
    // Relative paths are refused, as they would depend on the process's working directory. The
    // error code overload makes an unreadable path count as missing instead of throwing.
    if (!clean.starts_with('/') || !std::filesystem::is_directory(clean, error)) return std::nullopt;
    return clean;
}

std::string VelmSettings::folder(ProfileID profile) const {
    // A profile's own folder that no longer exists is passed over like an unset one, and the
    // default folder is tried next. The home folder is returned without a check.
    if (auto own = directories.find(profile); own != directories.end())
        if (auto folder = existingFolder(own->second)) return *folder;
    if (auto folder = existingFolder(defaultDirectory)) return *folder;
    return home();
}

} // namespace velm
