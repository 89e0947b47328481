/*
 * Launches programs on new pseudo-terminals and queries or adjusts a terminal through its master
 * descriptor. `fork` copies the arguments and environment, gathers pointers to them in a
 * `ChildLaunch` and calls `forkpty`; the child goes straight into `runChild`, while the parent
 * returns the pid and master. The launch data is built before the fork because a child of a
 * multithreaded process may find the heap locked by a thread it does not have. The caller must
 * close the master and reap the child.
 */
#include "engine/process/PseudoTerminal.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pallux::PseudoTerminalHelpers {

CStringArray::CStringArray(CStringArray&& other) noexcept
    : items_(std::exchange(other.items_, nullptr)), count_(std::exchange(other.count_, 0)) {}

CStringArray& CStringArray::operator=(CStringArray&& other) noexcept {
    if (this != &other) {
        // `dropped` takes the old strings and frees them when this block ends. Without the self
        // check it would carry off the strings that should be kept.
        CStringArray dropped(std::move(*this));
        items_ = std::exchange(other.items_, nullptr);
        count_ = std::exchange(other.count_, 0);
    }
    return *this;
}

CStringArray::~CStringArray() {
    if (!items_) return;
    for (std::size_t i = 0; i < count_; ++i)
        std::free(items_[i]);
    std::free(items_);
}

std::optional<CStringArray> allocateCStringArray(const std::vector<std::string>& strings) {
    // malloc rather than new: a failure is a value here, and the arrays are freed the C way.
    auto** items = static_cast<char**>(std::calloc(strings.size() + 1, sizeof(char*)));
    if (!items) return std::nullopt;
    for (std::size_t i = 0; i < strings.size(); ++i) {
        items[i] = strdup(strings[i].c_str());
        if (!items[i]) {
            // `free` may change errno, so the reason `strdup` gave is kept across the cleanup.
            // Only slots below `i` hold copies.
            const int saved = errno;
            for (std::size_t j = 0; j < i; ++j)
                std::free(items[j]);
            std::free(items);
            errno = saved;
            return std::nullopt;
        }
    }
    // Two strings give copies in slots 0 and 1 and NULL in slot 2; an empty list gives a lone
    // NULL.
    items[strings.size()] = nullptr;
    return CStringArray(items, strings.size());
}

ChildLaunch prepareChildLaunch(const char* executable, const CStringArray& argv, const CStringArray& envp,
                               const char* directory) {
    ChildLaunch launch;
    launch.executable = executable;
    launch.argv = argv.data();
    launch.envp = envp.data();
    launch.directory = directory;
    launch.defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&launch.defaultAction.sa_mask);
    launch.defaultAction.sa_flags = 0;
    sigemptyset(&launch.emptySet);
    return launch;
}

void runChild(const ChildLaunch& launch) noexcept {
    // Dispositions set to "ignore" survive exec; the program must start with the defaults.
    for (int signal = 1; signal <= 31; ++signal) {
        // The kernel refuses a new action for these two.
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        (void)sigaction(signal, &launch.defaultAction, nullptr);
    }
    // The mask survives exec too, so a signal blocked in the parent would stay blocked in the
    // program. Unblocking comes after the reset so that no parent handler can run in the child.
    if (sigprocmask(SIG_SETMASK, &launch.emptySet, nullptr) == 0) {
        // A relative `executable` is looked up after this step, hence from the new folder if chdir
        // succeeds.
        if (launch.directory) (void)chdir(launch.directory);
        execve(launch.executable, launch.argv, launch.envp);
    }
    // Reached only on failure. `exit` would run the parent's atexit handlers and flush its copied
    // stdio buffers a second time.
    _exit(127);
}

bool markCloseOnExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) return false;
    return fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

std::optional<ForkResult> fork(const std::string& andExec, const std::vector<std::string>& args,
                               const std::vector<std::string>& env,
                               const std::optional<std::string>& currentDirectory,
                               winsize& desiredWindowSize) {
    auto argv = allocateCStringArray(args);
    if (!argv) return std::nullopt;
    auto envp = allocateCStringArray(env);
    if (!envp) return std::nullopt;
    const ChildLaunch launch = prepareChildLaunch(andExec.c_str(), *argv, *envp,
                                                  currentDirectory ? currentDirectory->c_str() : nullptr);

    int master = -1;
    // The child gets the slave side as stdin, stdout, stderr and controlling terminal.
    const pid_t pid = forkpty(&master, nullptr, nullptr, &desiredWindowSize);
    if (pid == 0) runChild(launch);
    if (pid < 0) return std::nullopt;
    // forkpty opens the master without close-on-exec; without it every later child would hold it.
    markCloseOnExec(master);
    return ForkResult{pid, master};
}

// A changed size also makes the kernel send SIGWINCH to the terminal's foreground process group.
int32_t setWinSize(int32_t masterPtyDescriptor, winsize& windowSize) {
    return ioctl(masterPtyDescriptor, TIOCSWINSZ, &windowSize);
}

AvailableBytes availableBytes(int32_t fd) {
    int size = 0;
    const int status = ioctl(fd, FIONREAD, &size);
    return {status, size};
}

std::optional<std::set<uint8_t>> terminalControlBytesForPaste(int32_t masterPtyDescriptor) {
    if (masterPtyDescriptor < 0) return std::nullopt;
    termios attributes{};
    if (tcgetattr(masterPtyDescriptor, &attributes) != 0) return std::nullopt;
    const long disabled = fpathconf(masterPtyDescriptor, _PC_VDISABLE);
    // fpathconf returns -1 when there is no disabling value; cast to a byte, that would pass for
    // 0xFF.
    const bool disabledFitsByte = disabled >= 0 && disabled <= 0xFF;

    // Linux has no VDSUSP or VSTATUS; they count where the platform has them.
    static const int slots[] = {
        VEOF,    VEOL,   VERASE,   VINTR, VKILL, VQUIT, VSTART, VSTOP, VSUSP, VDISCARD,
#ifdef VDSUSP
        VDSUSP,
#endif
        VEOL2,   VLNEXT, VREPRINT,
#ifdef VSTATUS
        VSTATUS,
#endif
        VWERASE,
    };
    std::set<uint8_t> result;
    // VMIN and VTIME are left out of `slots` because they hold a count and a timeout, not
    // characters. Slots sharing a byte collapse into one set entry.
    for (const int slot : slots) {
        if (slot < 0 || slot >= NCCS) continue;
        const auto byte = static_cast<uint8_t>(attributes.c_cc[slot]);
        if (byte == 0) continue;
        if (disabledFitsByte && byte == static_cast<uint8_t>(disabled)) continue;
        // ^C (3) and DEL (127) are kept; a slot set to 'a' (97) is dropped, as ordinary text may
        // contain it.
        if (byte < 32 || byte == 127) result.insert(byte);
    }
    return result;
}

} // namespace pallux::PseudoTerminalHelpers
