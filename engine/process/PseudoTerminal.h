#pragma once

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pallux {

// The POSIX pseudo-terminal calls the process host needs. Stateless: every function may be called
// from any thread.
namespace PseudoTerminalHelpers {

// An owned, NULL-terminated array of owned C strings, as execve wants them. `count()` does not
// include the terminating NULL.
class CStringArray {
public:
    CStringArray(CStringArray&& other) noexcept;
    CStringArray& operator=(CStringArray&& other) noexcept;
    CStringArray(const CStringArray&) = delete;
    CStringArray& operator=(const CStringArray&) = delete;
    ~CStringArray();

    char* const* data() const { return items_; }
    std::size_t count() const { return count_; }

private:
    friend std::optional<CStringArray> allocateCStringArray(const std::vector<std::string>& strings);
    CStringArray(char** items, std::size_t count) : items_(items), count_(count) {}

    char** items_ = nullptr;
    std::size_t count_ = 0;
};

// Heap copies of `strings` (each cut at its first NUL, if any). Empty when an allocation fails,
// with errno telling why and nothing left allocated.
std::optional<CStringArray> allocateCStringArray(const std::vector<std::string>& strings);

// What a freshly forked child needs to start its program, prepared in the parent so that the child
// only makes async-signal-safe calls. The pointers must stay valid until the fork has happened.
struct ChildLaunch {
    const char* executable = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    // Entered before the exec when not null; a folder that cannot be entered is ignored.
    const char* directory = nullptr;
    struct sigaction defaultAction {};
    sigset_t emptySet{};
};

ChildLaunch prepareChildLaunch(const char* executable, const CStringArray& argv, const CStringArray& envp,
                               const char* directory);

// The child's side of a launch: default action for every catchable signal from 1 through 31, an
// empty signal mask, the working folder, then execve. Ends the child with status 127 when any of
// that fails. Only for the child of a fork.
[[noreturn]] void runChild(const ChildLaunch& launch) noexcept;

// Sets FD_CLOEXEC on `fd`, so later children do not inherit it. False when fcntl fails.
bool markCloseOnExec(int fd);

struct ForkResult {
    pid_t pid;
    int32_t masterFd;
};

// Forks a child on a new pseudo-terminal with the driver's default attributes and the given window
// size and runs `andExec` in it with `args` (argv[0] included) and exactly the environment `env`
// (KEY=VALUE entries). The master is close-on-exec. Empty when an allocation or the fork fails
// (errno says why); a program that cannot be run is not a failure here: its child exits with 127.
std::optional<ForkResult> fork(const std::string& andExec, const std::vector<std::string>& args,
                               const std::vector<std::string>& env,
                               const std::optional<std::string>& currentDirectory,
                               winsize& desiredWindowSize);

// ioctl(TIOCSWINSZ): 0 on success, -1 on failure.
int32_t setWinSize(int32_t masterPtyDescriptor, winsize& windowSize);

struct AvailableBytes {
    int32_t status;
    int32_t size;
};

// ioctl(FIONREAD): the call's result and how many bytes can be read without blocking.
AvailableBytes availableBytes(int32_t fd);

// The control characters the terminal driver acts on (ASCII controls and DEL only), so that pasted
// text can be kept from triggering them. Empty when the descriptor is negative or the attributes
// cannot be read.
std::optional<std::set<uint8_t>> terminalControlBytesForPaste(int32_t masterPtyDescriptor);

} // namespace PseudoTerminalHelpers

} // namespace pallux
