#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velm {

// What resolving a profile needs of the user's login-shell environment: the login shell, the search
// for the agents' executables and the folders derived from the captured variables. The captured
// environment implements it; tests give their own.
class LaunchEnvironment {
public:
    virtual ~LaunchEnvironment() = default;

    // The user's login shell, an absolute path.
    virtual std::string loginShell() const = 0;
    // The first executable file among `candidates`, then the absolute entries of the captured PATH
    // and the environment's extra folders, each followed by "/" and `name`; none when there is none.
    virtual std::optional<std::string> find(const std::string& name,
                                            const std::vector<std::string>& candidates) const = 0;
    // Claude Code's configuration folder.
    virtual std::string claudeConfigDirectory() const = 0;
    // The captured HOME when there is one, else the user's home folder.
    virtual std::string home() const = 0;
};

} // namespace velm
