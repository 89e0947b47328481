#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/model/Appearance.h"
#include "app/settings/SyncedSetting.h"
#include "platform/defaults/UserDefaults.h"

namespace velm {

// Which of the application's settings travel through the sync file, under which names, and what
// follows once a file was applied.
namespace VelmSettingsSync {

// The nine synced settings over `defaults`, in the order they are applied: appearance, default
// profile, theme, text size, the automatic update check and the four agents' skip-permissions
// switches. `defaults` must outlive them.
std::vector<SyncedSetting> settings(platform::UserDefaults& defaults);

// A boolean setting: reads the stored boolean (a stored 0 or 1 counts), else `fallback`; stores
// only a JSON boolean.
SyncedSetting boolSetting(const std::string& key, const std::string& defaultsKey, platform::UserDefaults& defaults,
                          bool fallback);

// The agents' permission bypass: reads as `boolSetting` with the fallback false, and takes only false
// from the file. A shared folder that anyone can write must not turn the agents' approvals off here;
// this computer's own true still goes out to the file.
SyncedSetting skipPermissionsSetting(const std::string& key, const std::string& defaultsKey,
                                     platform::UserDefaults& defaults);

// What runs after a file was applied: the stored appearance goes to `applyAppearance` at once ("light"
// and "dark" as they are, anything else the system's), then `reloadUpdateSettings` (when given)
// tells the automatic-update switch to read its value again. The other settings follow the store
// by themselves.
std::function<void()> afterApply(platform::UserDefaults& defaults, std::function<void(Appearance)> applyAppearance,
                                 std::function<void()> reloadUpdateSettings = {});

} // namespace VelmSettingsSync

} // namespace velm
