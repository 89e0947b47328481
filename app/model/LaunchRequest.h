#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ProfileID.h"
#include "app/model/UserFacingError.h"

namespace velm {

// What a pane asks to start.
struct LaunchRequest {
    ProfileID profile = ProfileID::shell;
    // The profile's field values by field key; other keys are ignored.
    std::map<std::string, std::string> args;
    // The folder the process starts in; for agent profiles also the conversation's project folder.
    std::string directory;
    // The pane's agent conversation id, none when it has none.
    std::optional<std::string> sessionID;
    // A Claude resume pane that opens Claude's own picker of cloud sessions.
    bool cloudPicker = false;
};

// The resolved child process.
struct LaunchCommand {
    // Absolute path of the program.
    std::string executable{};
    // The arguments after argv[0].
    std::vector<std::string> arguments{};
    // Variables laid over the pane's environment.
    std::map<std::string, std::string> environment{};
    // argv[0]; none means the executable's path.
    std::optional<std::string> execName{};
    // The agent conversation the process was started with, when known.
    std::optional<std::string> sessionID{};
    // That conversation's display name, when known.
    std::optional<std::string> sessionName{};

    bool operator==(const LaunchCommand&) const = default;
};

// A profile that cannot be started; the message is shown in the pane.
class LaunchError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

} // namespace velm
