#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include <QString>

#include "app/kit/OVSection.h"

namespace velm {

// The pages of the settings window, in the order of its sidebar.
enum class SettingsSection { general, terminal, profiles, privacy, about };

namespace SettingsSections {

inline constexpr std::array<SettingsSection, 5> allCases = {SettingsSection::general, SettingsSection::terminal,
                                                            SettingsSection::profiles, SettingsSection::privacy,
                                                            SettingsSection::about};

// The key the sidebar selects the section by ("general", "terminal", ...).
QString key(SettingsSection section);
// The section of a key, none for any other text.
std::optional<SettingsSection> fromKey(const QString& key);
// The translated title in the sidebar and the header.
QString title(SettingsSection section);
// The symbol drawn before the title.
QString symbol(SettingsSection section);
// The sidebar's entry of a section; no section asks for attention.
OVSection entry(SettingsSection section);
// Every section's entry, in order.
std::vector<OVSection> entries();

} // namespace SettingsSections

} // namespace velm
