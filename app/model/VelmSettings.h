#pragma once

#include <map>
#include <optional>
#include <string>

#include "app/model/ProfileID.h"
#include "app/model/TerminalTheme.h"
#include "platform/defaults/UserDefaults.h"

namespace velm {

// The terminal and profile preferences as the workspace model keeps them, read from the settings
// store with every value checked. Compared as a whole to notice changes.
struct VelmSettings {
    ProfileID defaultProfile = ProfileID::shell;
    // The default start folder as the user typed it; may be empty.
    std::string defaultDirectory;
    TerminalTheme theme = TerminalTheme::standard;
    // Text size of every pane, 9 to 24.
    double fontSize = 13;
    // For each agent profile: its own start folder as typed, empty when not set.
    std::map<ProfileID, std::string> directories;
    // For each agent profile: start the agent with its permission-bypass option.
    std::map<ProfileID, bool> skipPermissions;

    bool operator==(const VelmSettings&) const = default;

    // Never fails: a missing or wrong value gives its default.
    static VelmSettings read(const platform::UserDefaults& defaults);
    // The cleaned absolute path of an existing folder (a link to one counts): spaces and tabs
    // trimmed, a leading "~" expanded, the path standardised without trailing "/". None otherwise.
    static std::optional<std::string> existingFolder(const std::string& path);
    // The folder a new pane of `profile` starts in: its own folder, else the default folder, else
    // home.
    std::string folder(ProfileID profile) const;
};

namespace Defaults {

// The store's keys of one agent profile's settings.
std::string directoryKey(ProfileID profile);
std::string skipPermissionsKey(ProfileID profile);

// Registers the fallbacks of every preference key in one call. The agents' permission bypass is
// registered off: it lets an agent run any command and change any file without asking, so the user
// has to turn it on.
void registerDefaults(platform::UserDefaults& defaults);

} // namespace Defaults

} // namespace velm
