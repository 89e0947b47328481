/*
 * Starts the user's login shell, has it print its environment between two markers, and turns that
 * text into a map that panes and executable searches read. A capture runs on the calling thread in
 * resolveNow, while resolve moves it to a thread of its own and posts the result to the main
 * queue. CaptureChild owns the shell process; a detached reader thread fills a shared buffer and
 * signals a semaphore once it stops reading. The shell is ended before the buffer is parsed, and a
 * failed launch, a time-out or unusable output leads to the fallback.
 */
#include "app/model/ShellEnvironment.h"

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <utility>

#include "app/model/AppVariant.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/unicode/Utf8.h"

extern char** environ;

namespace velm {

namespace {

using Variables = std::map<std::string, std::string>;

// Never taken from a capture: they describe the capturing shell, not the user's environment.
constexpr std::string_view kNeverCaptured[] = {
    "_", "SHLVL", "PWD", "OLDPWD", "TERM", "XPC_SERVICE_NAME", "XPC_FLAGS", "__CFBundleIdentifier"};
// Shorter than the list above because the fallback starts from the application's own variables:
// its PWD, SHLVL and TERM stay, and only these three are removed.
constexpr std::string_view kNotInFallback[] = {"XPC_SERVICE_NAME", "XPC_FLAGS", "__CFBundleIdentifier"};

// Symbolic links are followed, so a link to a program counts. The regular-file test is needed
// because a folder with search permission also passes X_OK.
bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// A variable that is set but empty is returned as empty; `otherwise` is used only when the name is
// absent.
std::string lookup(const Variables& variables, const std::string& name, std::string otherwise) {
    const auto it = variables.find(name);
    return it == variables.end() ? std::move(otherwise) : it->second;
}

// A leading "~" or "~name" becomes that user's home folder; anything else stays as it is.
std::string expandTilde(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    const size_t slash = path.find('/');
    // For "~ann/x" the slash is at 4, so three characters from 1 give "ann". "~" and "~/x" both
    // give an empty name, meaning the current user.
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string home;
    if (user.empty()) {
        // This is the home of the running application's user, not the captured HOME.
        home = ShellEnvironment::userHome();
    } else {
        const passwd* entry = getpwnam(user.c_str());
        // An unknown user leaves the text unchanged, tilde included.
        if (!entry || !entry->pw_dir) return path;
        home = entry->pw_dir;
    }
    return slash == std::string::npos ? home : home + path.substr(slash);
}

// The locale a pane gets when the shell set none: "en_US.UTF-8" where it is installed, else the
// C library's own UTF-8 locale.
const std::string& defaultLocale() {
    static const std::string name = [] {
        // The locale object is only a probe for whether the name is installed, so it is freed at
        // once. The static initialiser runs this a single time, even when several threads ask.
        const locale_t english = newlocale(LC_ALL_MASK, "en_US.UTF-8", locale_t{});
        if (!english) return std::string("C.UTF-8");
        freelocale(english);
        return std::string("en_US.UTF-8");
    }();
    return name;
}

// A marker looks like "__ORVANE_VELM_0A1B2C3D__". The random digits make it unlikely that a
// start-up file prints the same text, and with no quote or space in it, it can stand between
// single quotes in the shell command.
std::string makeMarker() {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return "__ORVANE_VELM_" + uuid.left(8).toStdString() + "__";
}

// What the reader thread and the capture share; whichever lets go last frees it.
struct Collected {
    std::mutex lock;
    std::string buffer;
    // Where the first marker ends, once it has arrived.
    size_t firstEnd = std::string::npos;
};

// Appends `data` and answers whether the marker has now arrived twice. Only the tail that may hold
// a marker across the old end is searched again.
bool appendAndLook(Collected& collected, std::string_view data, std::string_view marker) {
    std::lock_guard guard(collected.lock);
    const size_t oldSize = collected.buffer.size();
    collected.buffer.append(data);
    // With a marker of 24 bytes and 100 bytes already held, the search starts at 77: the 23 old
    // bytes from there can hold all of a marker but its last byte.
    const size_t from = oldSize >= marker.size() ? oldSize - marker.size() + 1 : 0;
    // Once the first marker is found its end is remembered, and the second search never starts
    // before it, so one occurrence is not counted twice. Both markers may arrive in the same
    // chunk, hence no return after the first is found.
    if (collected.firstEnd == std::string::npos) {
        const size_t first = collected.buffer.find(marker, from);
        if (first == std::string::npos) return false;
        collected.firstEnd = first + marker.size();
    }
    return collected.buffer.find(marker, std::max(from, collected.firstEnd)) != std::string::npos;
}

// The capturing shell: spawned in a session of its own, so that its process group is exactly what
// it started and no terminal of ours becomes its controlling terminal.
class CaptureChild {
public:
    // The child and the reading end of its standard output; none when it could not be started.
    static std::optional<std::pair<CaptureChild, int>> launch(const ShellEnvironment::Origin& origin,
                                                              const std::string& command);

    // The moved-from object is left with -1 in both fields, so its destructor closes nothing.
    // Copying is deleted because two owners would close the same descriptor.
    CaptureChild(CaptureChild&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}
    CaptureChild(const CaptureChild&) = delete;
    // Only the descriptor is released here. The process is neither ended nor reaped, so `end()`
    // must be called on a launched child.
    ~CaptureChild() {
        if (pidfd_ >= 0) close(pidfd_);
    }

    // Ends the shell and everything in its process group, and reaps it. A shell still running is
    // asked to end (an interactive bash ignores SIGTERM, hence SIGHUP too); after the grace the
    // group is killed, and the leader on its own as well, so the wait for it cannot hang. The leader
    // is reaped last, so the group id stays ours until then.
    void end(std::chrono::milliseconds grace) {
        // A shell that has already exited skips the signals and the grace, but the group is still
        // killed below, since background processes can outlive their leader.
        if (!waitForExit(std::chrono::milliseconds(0))) {
            // A negative pid addresses the whole process group. The shell was started with
            // POSIX_SPAWN_SETSID, so its group id equals its pid.
            kill(-pid_, SIGTERM);
            kill(-pid_, SIGHUP);
            waitForExit(grace);
        }
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        int status = 0;
        // A signal may interrupt the wait, so it is repeated; the exit status itself is not used.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }

private:
    // Where the system call fails the descriptor is -1, and `waitForExit` sleeps in short steps
    // instead of polling it.
    explicit CaptureChild(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}

    // Whether the leader has exited within `timeout`, without reaping it.
    bool waitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            siginfo_t info{};
            // With WNOHANG the call also succeeds when nothing has exited, and si_pid then stays
            // 0, so both conditions are needed. WNOWAIT leaves the zombie in place for `end()` to
            // reap.
            if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid_)
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Tested after the exit check, so a timeout of 0 still looks once.
            if (left.count() <= 0) return false;
            if (pidfd_ >= 0) {
                // The descriptor becomes readable when the process exits. The result of the poll
                // is ignored, because the loop asks waitid again whether it woke for an exit, a
                // signal or the time-out.
                pollfd entry{pidfd_, POLLIN, 0};
                poll(&entry, 1, static_cast<int>(left.count()));
            } else {
                std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
            }
        }
    }

    pid_t pid_;
    int pidfd_;
};

// On success the caller owns the returned descriptor and must close it; `resolveNow` passes it to
// its reader thread. A failed pipe or spawn leaves nothing open.
std::optional<std::pair<CaptureChild, int>> CaptureChild::launch(const ShellEnvironment::Origin& origin,
                                                                 const std::string& command) {
    int pipeEnds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile. A stray copy of the
    // writing end would keep the reader from seeing the end of the pipe.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;

    Variables environment = origin.environment;
    // This replaces the application's TERM for the capture only; `parse` drops TERM again, so
    // "dumb" does not reach a pane.
    environment["TERM"] = "dumb";
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment)
        entries.push_back(name + "=" + value);
    // The pointers are taken only after `entries` is complete, because growing that vector moves
    // the strings and would leave them dangling.
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string shell = origin.shell;
    // argv needs writable characters, so the words are local strings that live until the spawn
    // returns.
    std::string login = "-l", interactive = "-i", run = "-c", text = command;
    char* argv[] = {shell.data(), login.data(), interactive.data(), run.data(), text.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they are added. A start-up file that reads standard input gets
    // an immediate end of file, and the pipe must be copied to standard output before the last
    // action closes its original descriptor.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, origin.home.c_str());
    // Closes everything from descriptor 3 up, so files this process holds open do not leak into
    // the shell and what it starts.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    // Blocked and ignored signals would otherwise be inherited. The shell starts with an empty
    // mask and default actions, leaving out the two signals whose action cannot be changed.
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // The path is used as given, without a PATH search. The result is an error number, not -1 with
    // errno.
    const int failed = posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // Closed whether or not the spawn worked: while this process holds a writing end, the reader
    // would never see the end of the pipe.
    close(pipeEnds[1]);
    if (failed != 0) {
        close(pipeEnds[0]);
        return std::nullopt;
    }
    return std::make_pair(CaptureChild(pid), pipeEnds[0]);
}

} // namespace

// The split is at the first "=", so "A=b=c" gives A the value "b=c". When a name is repeated,
// emplace keeps its first value.
ShellEnvironment::Origin ShellEnvironment::Origin::current() {
    Origin origin;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        origin.environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    origin.home = userHome();
    origin.shell = loginShell();
    return origin;
}

const std::string& ShellEnvironment::loginShell() {
    static const std::string shell = loginShellOf(getpwuid(getuid()));
    return shell;
}

std::string ShellEnvironment::loginShellOf(const passwd* entry) {
    // A null entry, as for a user id without a database record, ends in the default too.
    if (entry && entry->pw_shell && isExecutableFile(entry->pw_shell)) return entry->pw_shell;
    return "/bin/bash";
}

std::string ShellEnvironment::userHome() {
    const char* home = getenv("HOME");
    if (home && *home) return home;
    const passwd* entry = getpwuid(getuid());
    if (entry && entry->pw_dir && *entry->pw_dir) return entry->pw_dir;
    return "/";
}

void ShellEnvironment::resolve(double timeout, std::function<void(ShellEnvironment)> completion) {
    // The origin is read here, on the caller's thread, before the new thread starts.
    resolve(timeout, Origin::current(), std::move(completion));
}

void ShellEnvironment::resolve(double timeout, Origin origin,
                               std::function<void(ShellEnvironment)> completion) {
    // The thread owns its origin and completion and is detached, so nobody waits for it. The
    // lambda is mutable so that the completion can be moved on to the queue.
    std::thread([timeout, origin = std::move(origin), completion = std::move(completion)]() mutable {
        ShellEnvironment result = resolveNow(timeout, origin);
        platform::DispatchQueue::main().async(
            [completion = std::move(completion), result = std::move(result)]() mutable {
                completion(std::move(result));
            });
    }).detach();
}

ShellEnvironment ShellEnvironment::resolveNow(double timeout) {
    return resolveNow(timeout, Origin::current());
}

ShellEnvironment ShellEnvironment::resolveNow(double timeout, const Origin& origin) {
    const std::string marker = makeMarker();
    // printf adds no line break, so only env's output lies between the markers. The -0 ends
    // entries with a NUL, which keeps values with line breaks whole, and the full path avoids
    // aliases and PATH.
    const std::string command = "printf '%s' '" + marker + "'; /usr/bin/env -0; printf '%s' '" + marker + "'";
    auto launched = CaptureChild::launch(origin, command);
    if (!launched) return fallback(origin);
    auto& [child, readEnd] = *launched;

    // The buffer and the semaphore are shared because the reader may still be running when this
    // function returns after a time-out.
    auto collected = std::make_shared<Collected>();
    auto arrived = std::make_shared<std::binary_semaphore>(0);
    // The reader is never waited for: it ends at the end of the pipe, which comes at the latest when
    // the shell's process group has been killed.
    std::thread([fd = readEnd, collected, marker, arrived, limit = origin.outputLimit] {
        char chunk[16384];
        size_t received = 0;
        for (;;) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // Past the limit the markers count as missing.
            received += static_cast<size_t>(n);
            // Checked before appending, so the chunk that crosses the limit is never stored.
            if (received > limit) break;
            if (appendAndLook(*collected, std::string_view(chunk, static_cast<size_t>(n)), marker)) break;
        }
        close(fd);
        // Released on each way out of the loop, so a pipe that ends early is noticed at once. It
        // means reading has stopped, not that both markers came; `parse` decides that.
        arrived->release();
    }).detach();

    // A negative or NaN timeout becomes 0.
    const auto wait = std::chrono::duration<double>(timeout > 0 ? timeout : 0);
    const bool complete = arrived->try_acquire_for(wait);
    // Comes before both the time-out return and the parsing, so neither path leaves the shell
    // running.
    child.end(origin.terminateGrace);
    if (!complete) return fallback(origin);

    std::string bytes;
    {
        std::lock_guard guard(collected->lock);
        bytes = collected->buffer;
    }
    auto variables = parse(bytes, marker);
    // If env could not run, the markers enclose nothing and the map is empty. A map without PATH
    // is of no use for finding programs and is refused as well.
    if (!variables || variables->empty() || !variables->contains("PATH")) return fallback(origin);
    return ShellEnvironment{std::move(*variables)};
}

std::optional<std::map<std::string, std::string>> ShellEnvironment::parse(std::string_view bytes,
                                                                          std::string_view marker) {
    // The whole output is checked, so an invalid byte in a banner outside the markers also rejects
    // the capture.
    if (marker.empty() || !platform::Utf8::isValid(bytes)) return std::nullopt;
    const size_t first = bytes.find(marker);
    const size_t last = bytes.rfind(marker);
    // A single marker gives last == first and is refused. Two adjacent markers give last == first
    // + size, which is accepted as an empty map.
    if (first == std::string_view::npos || last < first + marker.size()) return std::nullopt;
    std::string_view body = bytes.substr(first + marker.size(), last - first - marker.size());
    Variables variables;
    while (!body.empty()) {
        const size_t end = std::min(body.find('\0'), body.size());
        const std::string_view piece = body.substr(0, end);
        // The step over the NUL is clamped, because a last piece without one has nothing to skip
        // and removing more than the size is undefined.
        body.remove_prefix(std::min(end + 1, body.size()));
        const size_t equals = piece.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = piece.substr(0, equals);
        if (std::find(std::begin(kNeverCaptured), std::end(kNeverCaptured), name) != std::end(kNeverCaptured))
            continue;
        // A repeated name keeps its last value.
        variables[std::string(name)] = std::string(piece.substr(equals + 1));
    }
    return variables;
}

ShellEnvironment ShellEnvironment::fallback() {
    return fallback(Origin::current());
}

ShellEnvironment ShellEnvironment::fallback(const Origin& origin) {
    Variables variables = origin.environment;
    // With home "/home/u" and PATH "/usr/bin" this gives
    // "/home/u/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin". The system folders are used
    // only when PATH is absent.
    variables["PATH"] = origin.home + "/.local/bin:/opt/homebrew/bin:/usr/local/bin:" +
                        lookup(origin.environment, "PATH", "/usr/bin:/bin:/usr/sbin:/sbin");
    for (std::string_view name : kNotInFallback)
        variables.erase(std::string(name));
    return ShellEnvironment{std::move(variables)};
}

std::string ShellEnvironment::home() const {
    return lookup(variables, "HOME", userHome());
}

// The order counts: `find` returns the first match.
std::vector<std::string> ShellEnvironment::extraFolders() const {
    const std::string home = this->home();
    return {home + "/.local/bin", "/opt/homebrew/bin",  "/usr/local/bin",    home + "/.npm-global/bin",
            home + "/.bun/bin",   home + "/.volta/bin", home + "/.cargo/bin"};
}

std::optional<std::string> ShellEnvironment::find(std::string_view name,
                                                  const std::vector<std::string>& candidates) const {
    // Candidates are complete paths; `name` is not appended to them.
    for (const auto& candidate : candidates)
        if (isExecutableFile(candidate)) return candidate;
    const std::string suffix = "/" + std::string(name);
    std::string_view path;
    const auto it = variables.find("PATH");
    if (it != variables.end()) path = it->second;
    while (!path.empty()) {
        const size_t end = std::min(path.find(':'), path.size());
        const std::string_view entry = path.substr(0, end);
        path.remove_prefix(std::min(end + 1, path.size()));
        // Relative and empty entries are skipped, since what they find would depend on the
        // application's working folder.
        if (entry.starts_with('/') && isExecutableFile(std::string(entry) + suffix))
            return std::string(entry) + suffix;
    }
    for (const auto& folder : extraFolders())
        if (isExecutableFile(folder + suffix)) return folder + suffix;
    return std::nullopt;
}

std::string ShellEnvironment::claudeConfigDirectory() const {
    const std::string configured = lookup(variables, "CLAUDE_CONFIG_DIR", "");
    // An empty variable counts as unset.
    if (!configured.empty()) return expandTilde(configured);
    return home() + "/.claude";
}

std::vector<std::string> ShellEnvironment::forPane(const std::map<std::string, std::string>& extra) const {
    Variables environment = variables;
    environment["TERM"] = "xterm-256color";
    environment["COLORTERM"] = "truecolor";
    environment["TERM_PROGRAM"] = "Orvane_Velm";
    environment["TERM_PROGRAM_VERSION"] = AppVariant::version();
    // try_emplace keeps a LANG that is already there, even an empty one, unlike the assignments
    // above.
    environment.try_emplace("LANG", defaultLocale());
    environment.erase("TERM_SESSION_ID");
    // Applied last, so a caller can replace the terminal's variables and even put TERM_SESSION_ID
    // back.
    for (const auto& [name, value] : extra)
        environment[name] = value;
    std::vector<std::string> list;
    list.reserve(environment.size());
    for (const auto& [name, value] : environment)
        list.push_back(name + "=" + value);
    // The map is ordered by name, not by whole text: "A" comes before "A1", yet "A1=x" sorts
    // before "A=x" because "1" is less than "=".
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace velm
