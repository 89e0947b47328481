#pragma once

// Bounded waits for the tests that start real children: every wait ends at its timeout, and a child
// that outlives it is killed, so a broken case fails instead of hanging the test binary.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace pallux::test_support {

// A stand-in for dup() that fails as a process out of descriptors does.
inline int32_t failingDuplicate(int32_t) {
    errno = EMFILE;
    return -1;
}

inline int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until the process behind `pidfd` has ended (reaped or not); false at the timeout.
inline bool waitForPidfd(int pidfd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd entry{pidfd, POLLIN, 0};
        const int ready = poll(&entry, 1, remainingMs(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Reaps our child `pid` and answers its raw wait status; empty at the timeout (the child is then
// killed and reaped).
inline std::optional<int> reapWithin(pid_t pid, std::chrono::milliseconds timeout) {
    // Through syscall: this glibc declares pidfd_open without C linkage for C++.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return std::nullopt;
    const bool ended = waitForPidfd(pidfd, timeout);
    close(pidfd);
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) return std::nullopt;
    return status;
}

// Reads `fd` until end of file (EIO on a pty master whose child side closed) or the timeout.
inline std::string readUntilEnd(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string out;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, remainingMs(deadline));
        if (ready == 0) return out;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return out;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return out;
        }
    }
}

// Writes a line into the FIFO at `path` as soon as a reader has it open, to let a child that waits
// on it go on; false when no reader came within the timeout.
inline bool openGate(const std::string& path, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Without a reader a non-blocking open fails (ENXIO) instead of waiting.
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const bool written = write(fd, "go\n", 3) == 3;
            close(fd);
            return written;
        }
        if (errno != ENXIO && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace pallux::test_support
