#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/LaunchEnvironment.h"

struct passwd;

namespace velm {

// The environment the user's login shell builds, captured once per launch, and what is made of it:
// each pane process's environment, the search for the agent executables and Claude's configuration
// folder. When the capture fails or takes too long, `fallback()` stands in, built from the
// application's own environment, so a pane always gets a usable environment.
struct ShellEnvironment {
    std::map<std::string, std::string> variables;

    // What a capture and the fallback read of the running application. `current()` takes them from
    // this process; tests give their own (a scratch home, a minimal environment, another shell).
    struct Origin {
        // The application's own environment.
        std::map<std::string, std::string> environment;
        // The user's home folder: the capture's working folder and the start of the fallback PATH.
        std::string home;
        // The program the capture runs.
        std::string shell;
        // How long a shell that is told to end may take before its process group is killed.
        std::chrono::milliseconds terminateGrace{250};
        // The most of the shell's output a capture reads. More is a failed capture, so a start-up
        // file that prints without end cannot use up the memory before the time-out.
        size_t outputLimit = size_t{64} << 20;

        static Origin current();
    };

    // The user's login shell, looked up once and kept for the life of the process.
    static const std::string& loginShell();
    // The login shell named by a password-database entry: its shell when that is an executable
    // file, otherwise "/bin/bash".
    static std::string loginShellOf(const passwd* entry);
    // The user's home folder: HOME when it is set and not empty, else the password database's.
    static std::string userHome();

    // Runs `resolveNow` on a thread of its own and hands the result to `completion` on the main
    // queue.
    static void resolve(double timeout, std::function<void(ShellEnvironment)> completion);
    static void resolve(double timeout, Origin origin, std::function<void(ShellEnvironment)> completion);
    // Runs the login shell as "-l -i -c" with a command that prints the environment between two
    // markers, and waits at most `timeout` seconds for both markers. The shell runs in a session of
    // its own and is ended, with all it started, before this returns. Never fails: any failure
    // answers the fallback.
    static ShellEnvironment resolveNow(double timeout);
    static ShellEnvironment resolveNow(double timeout, const Origin& origin);

    // The variables that `/usr/bin/env -0` printed between the first and the last occurrence of
    // `marker` in `bytes`; none when the bytes are not UTF-8 or the marker is not there twice.
    static std::optional<std::map<std::string, std::string>> parse(std::string_view bytes,
                                                                   std::string_view marker);

    // The application's own environment with the usual tool folders before its PATH.
    static ShellEnvironment fallback();
    static ShellEnvironment fallback(const Origin& origin);

    // The captured HOME, even an empty one, else the user's home folder.
    std::string home() const;
    // Folders searched for the agent executables besides PATH.
    std::vector<std::string> extraFolders() const;
    // The first executable file among the candidates, then `name` in each absolute PATH entry, then
    // in each of `extraFolders()`; none when there is none.
    std::optional<std::string> find(std::string_view name, const std::vector<std::string>& candidates) const;
    // Claude Code's configuration folder.
    std::string claudeConfigDirectory() const;
    // A pane process's environment, sorted NAME=VALUE texts: the variables with the terminal's own
    // and a locale, and `extra` on top.
    std::vector<std::string> forPane(const std::map<std::string, std::string>& extra) const;

    bool operator==(const ShellEnvironment&) const = default;
};

// A captured environment as resolving a profile sees it.
class ShellLaunchEnvironment final : public LaunchEnvironment {
public:
    explicit ShellLaunchEnvironment(ShellEnvironment environment) : environment_(std::move(environment)) {}

    std::string loginShell() const override { return ShellEnvironment::loginShell(); }
    std::optional<std::string> find(const std::string& name,
                                    const std::vector<std::string>& candidates) const override {
        return environment_.find(name, candidates);
    }
    std::string claudeConfigDirectory() const override { return environment_.claudeConfigDirectory(); }
    std::string home() const override { return environment_.home(); }

    const ShellEnvironment& environment() const { return environment_; }

private:
    ShellEnvironment environment_;
};

} // namespace velm
