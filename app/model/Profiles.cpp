/*
 * Turns a launch request into the executable, arguments and process name of the child. resolve
 * chooses by profile: local shells need only a path, ssh, scp and sftp take their arguments
 * through field, and the assistant profiles are passed on to their own session code. A value that
 * field rejects throws LaunchError, so no half-filled command is returned.
 */
#include "app/model/Profiles.h"

#include <algorithm>

#include <QCoreApplication>

#include "app/model/ClaudeSessions.h"
#include "app/model/CodexSessions.h"
#include "app/model/TextScalars.h"

namespace velm::Profiles {

namespace {

// Falls back to the key itself when the profile has no such field, so the error message still
// names something.
std::string fieldTitle(ProfileID profile, const std::string& key) {
    for (const ProfileField& f : ProfileIDs::fields(profile))
        if (f.key == key) return f.title;
    return key;
}

} // namespace

std::string field(const LaunchRequest& request, const std::string& key) {
    const auto given = request.args.find(key);
    // A missing key counts as an empty value and ends in the same error as a blank one.
    const std::string value =
        given == request.args.end() ? std::string() : TextScalars::trimmed(given->second);
    // Checked by Unicode scalar and not by byte, so the bytes inside a multi-byte character are
    // not mistaken for controls.
    const std::u32string scalars = TextScalars::scalars(value);
    // The programs would read a value with a leading dash as an option. Trimming comes first, so "
    // -v" is refused as well.
    const bool valid = !value.empty() && value.front() != '-' &&
                       std::none_of(scalars.begin(), scalars.end(), TextScalars::isControl);
    if (valid) return value;
    throw LaunchError(
        QCoreApplication::translate("Profiles", "Enter a valid %1. Type options in a shell instead.",
                                    "Pane error; the placeholder is a field name such as Destination")
            .arg(QString::fromStdString(fieldTitle(request.profile, key)))
            .toStdString());
}

LaunchCommand resolve(const LaunchRequest& request, bool skipPermissions,
                      const LaunchEnvironment& environment) {
    switch (request.profile) {
    case ProfileID::shell: {
        const std::string shell = environment.loginShell();
        // By Unix convention a leading dash in the process name asks for a login shell: "/bin/zsh"
        // runs as "-zsh". The bash profile does the same with a fixed name.
        return {.executable = shell, .execName = "-" + ProfileIDs::name(ProfileID::shell, shell)};
    }
    case ProfileID::bash:
        return {.executable = "/bin/bash", .execName = "-bash"};
    case ProfileID::ssh:
        return {.executable = "/usr/bin/ssh", .arguments = {field(request, "host")}};
    case ProfileID::scp: {
        // The source first, so it is the one reported when both are wrong.
        std::string source = field(request, "source");
        return {.executable = "/usr/bin/scp",
                .arguments = {std::move(source), field(request, "destination")}};
    }
    case ProfileID::sftp:
        return {.executable = "/usr/bin/sftp", .arguments = {field(request, "host")}};
    case ProfileID::claudeResume:
    case ProfileID::claudeNew:
        // Only the assistant profiles make use of skipPermissions.
        return ClaudeSessions::resolve(request, skipPermissions, environment);
    case ProfileID::chatgptResume:
    case ProfileID::chatgptNew:
        return CodexSessions::resolve(request, skipPermissions, environment);
    }
    // Reached only when the profile holds a value outside the enum.
    throw LaunchError("unknown profile");
}

} // namespace velm::Profiles
