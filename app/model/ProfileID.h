#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// The program a pane runs. The raw values are what the layout file and the settings store.
enum class ProfileID { shell, bash, claudeResume, claudeNew, chatgptResume, chatgptNew, ssh, scp, sftp };

// One value a profile asks the user for before it launches.
struct ProfileField {
    // The key of the value in the request's `args`.
    std::string key;
    // The translated label.
    std::string title;
    // The example text of the input field.
    std::string placeholder;

    bool operator==(const ProfileField&) const = default;
};

// The menu groups of the profiles.
enum class ProfileGroup { localShells, claude, chatgpt, remoteShells, transfer };

namespace ProfileIDs {

inline constexpr std::array<ProfileID, 9> allCases = {
    ProfileID::shell,     ProfileID::bash,          ProfileID::claudeResume,
    ProfileID::claudeNew, ProfileID::chatgptResume, ProfileID::chatgptNew,
    ProfileID::ssh,       ProfileID::scp,           ProfileID::sftp};
// The agent profiles, each with a start folder and a skip-permissions switch in the settings.
inline constexpr std::array<ProfileID, 4> assistants = {ProfileID::claudeNew, ProfileID::claudeResume,
                                                        ProfileID::chatgptNew, ProfileID::chatgptResume};
// The profiles the user may choose as the default profile.
inline constexpr std::array<ProfileID, 6> defaultChoices = {ProfileID::shell,      ProfileID::bash,
                                                            ProfileID::claudeNew,  ProfileID::claudeResume,
                                                            ProfileID::chatgptNew, ProfileID::chatgptResume};

// Exactly one of the nine raw values, else none.
std::optional<ProfileID> fromRawValue(std::string_view rawValue);
std::string_view rawValue(ProfileID profile);
// The label in menus, pane headers and tab names (not translated); the shell profile is named after
// the last path component of `loginShell`.
std::string name(ProfileID profile, std::string_view loginShell);
ProfileGroup group(ProfileID profile);
bool isClaude(ProfileID profile);
bool isChatGPT(ProfileID profile);
bool isResume(ProfileID profile);
bool isTransfer(ProfileID profile);
// What the profile asks for before it launches, in order; most ask for nothing.
std::vector<ProfileField> fields(ProfileID profile);

} // namespace ProfileIDs

namespace ProfileGroups {

inline constexpr std::array<ProfileGroup, 5> allCases = {ProfileGroup::localShells, ProfileGroup::claude,
                                                         ProfileGroup::chatgpt, ProfileGroup::remoteShells,
                                                         ProfileGroup::transfer};
// The group's heading in the profile menus, translated where it is not a product name.
std::string title(ProfileGroup group);
// The group's profiles in menu order.
std::vector<ProfileID> profiles(ProfileGroup group);

} // namespace ProfileGroups

} // namespace velm
