/*
 * Answers what a profile is called, how it is stored, where it belongs and what it must ask for.
 * One constant table holds a row per profile; entry() indexes it by enum value, while fromRawValue
 * searches it by stored text. Launch fields and menu groups come from switches instead. Translated
 * labels are looked up on each call and not cached, so they follow the translators installed at
 * that moment.
 */
#include "app/model/ProfileID.h"

#include <QCoreApplication>

namespace velm {

namespace {

// The name is empty for the shell profile, whose label name() takes from the login shell's path.
struct ProfileEntry {
    ProfileID profile;
    std::string_view rawValue;
    std::string_view name;
    ProfileGroup group;
};

// The rows must keep the order of the ProfileID enumerators: ssh has value 6 and so must be row 6,
// or entry() would return another profile's data. Layout files and settings store the raw values,
// so a changed one would no longer be recognised there.
constexpr ProfileEntry kProfiles[] = {
    {ProfileID::shell, "shell", "", ProfileGroup::localShells},
    {ProfileID::bash, "bash", "bash", ProfileGroup::localShells},
    {ProfileID::claudeResume, "claude-resume", "Claude-Resume", ProfileGroup::claude},
    {ProfileID::claudeNew, "claude-new", "Claude-New", ProfileGroup::claude},
    {ProfileID::chatgptResume, "chatgpt-resume", "ChatGPT-Resume", ProfileGroup::chatgpt},
    {ProfileID::chatgptNew, "chatgpt-new", "ChatGPT-New", ProfileGroup::chatgpt},
    {ProfileID::ssh, "ssh", "SSH", ProfileGroup::remoteShells},
    {ProfileID::scp, "scp", "SCP", ProfileGroup::transfer},
    {ProfileID::sftp, "sftp", "SFTP", ProfileGroup::transfer},
};

// The index is not checked, so the profile must be one of the declared enumerators.
const ProfileEntry& entry(ProfileID profile) {
    return kProfiles[static_cast<size_t>(profile)];
}

// Qt uses the comment to tell equal source texts apart, so it belongs to the lookup and should
// change together with the translation files.
std::string tr(const char* text, const char* comment) {
    return QCoreApplication::translate("Profiles", text, comment).toStdString();
}

ProfileField destinationField(const char* placeholder) {
    return {"destination", tr("Destination", "SSH and SFTP: the field for user@hostname"), placeholder};
}

} // namespace

namespace ProfileIDs {

std::optional<ProfileID> fromRawValue(std::string_view rawValue) {
    // The match is exact and case-sensitive: "ssh" is found, "SSH" gives none.
    for (const ProfileEntry& e : kProfiles)
        if (e.rawValue == rawValue) return e.profile;
    return std::nullopt;
}

std::string_view rawValue(ProfileID profile) {
    return entry(profile).rawValue;
}

std::string name(ProfileID profile, std::string_view loginShell) {
    if (profile != ProfileID::shell) return std::string(entry(profile).name);
    // "/bin/zsh" gives "zsh", and a path without a slash is used whole. A path ending in a slash
    // gives an empty name.
    const size_t slash = loginShell.rfind('/');
    return std::string(slash == std::string_view::npos ? loginShell : loginShell.substr(slash + 1));
}

ProfileGroup group(ProfileID profile) {
    return entry(profile).group;
}

bool isClaude(ProfileID profile) {
    return profile == ProfileID::claudeResume || profile == ProfileID::claudeNew;
}

bool isChatGPT(ProfileID profile) {
    return profile == ProfileID::chatgptResume || profile == ProfileID::chatgptNew;
}

bool isResume(ProfileID profile) {
    return profile == ProfileID::claudeResume || profile == ProfileID::chatgptResume;
}

bool isTransfer(ProfileID profile) {
    return profile == ProfileID::scp || profile == ProfileID::sftp;
}

std::vector<ProfileField> fields(ProfileID profile) {
    switch (profile) {
    case ProfileID::ssh:
    case ProfileID::sftp: {
        ProfileField host = destinationField("user@hostname");
        // Shares the label with scp's destination but not the key: launching ssh or sftp reads
        // "host", so the key is replaced here.
        host.key = "host";
        return {host};
    }
    case ProfileID::scp:
        // Source comes before destination, the order in which scp takes its arguments.
        return {{"source", tr("Source", "SCP: the field for the path to copy from"), "~/report.csv"},
                destinationField("user@host:/path/")};
    default:
        return {};
    }
}

} // namespace ProfileIDs

namespace ProfileGroups {

std::string title(ProfileGroup group) {
    // Shared by the translated titles; the product names below skip translation.
    const char* comment = "Profile menu: group title";
    switch (group) {
    case ProfileGroup::localShells:
        return tr("Local Shells", comment);
    case ProfileGroup::claude:
        return "Claude Code";
    case ProfileGroup::chatgpt:
        // The escaped bytes are a middle dot in UTF-8, written so that the result does not depend
        // on the source file's encoding.
        return "ChatGPT \xc2\xb7 Codex CLI";
    case ProfileGroup::remoteShells:
        return tr("Remote Shells", comment);
    case ProfileGroup::transfer:
        return tr("File Transfer", comment);
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new group is left out.
    return {};
}

// Repeats the group column of kProfiles in the other direction, so a profile that changes group
// must be changed in both places.
std::vector<ProfileID> profiles(ProfileGroup group) {
    switch (group) {
    case ProfileGroup::localShells:
        return {ProfileID::shell, ProfileID::bash};
    case ProfileGroup::claude:
        return {ProfileID::claudeResume, ProfileID::claudeNew};
    case ProfileGroup::chatgpt:
        return {ProfileID::chatgptResume, ProfileID::chatgptNew};
    case ProfileGroup::remoteShells:
        return {ProfileID::ssh};
    case ProfileGroup::transfer:
        return {ProfileID::scp, ProfileID::sftp};
    }
    return {};
}

} // namespace ProfileGroups

} // namespace velm
