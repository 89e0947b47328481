/*
 * Covers three needs of a parent process: learning that a child has exited, signalling it and
 * writing to it. The reaper waits with WNOWAIT and then collects the zombie under the lock that
 * also guards kill. The exit source duplicates the reaper's pidfd, and a detached thread polls it
 * together with an eventfd before queueing the handler. The write channel turns each write into a
 * job on a serial queue and has an eventfd of its own to break a wait for room.
 */
#include "engine/process/LocalProcessSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/thread/ThreadInfo.h"

namespace pallux {

namespace {

int openPidfd(pid_t pid) {
    // Through syscall: this glibc declares pidfd_open without C linkage for C++.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // With -1, wait() and the exit source fall back to waiting by pid.
    return fd >= 0 ? fd : -1;
}

} // namespace

// ---- Reaper

LocalProcessChildReaper::LocalProcessChildReaper(pid_t pid) : pid_(pid), pidfd_(openPidfd(pid)) {}

LocalProcessChildReaper::~LocalProcessChildReaper() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

// The lock spans both the check and kill: wait() reaps under the same lock, so the pid cannot be
// released between the two. False means either a closed gate or a kill that failed.
bool LocalProcessChildReaper::signalIfAllowed(int signal) {
    std::lock_guard guard(lock_);
    if (!signalAllowed_) return false;
    return kill(pid_, signal) == 0;
}

bool LocalProcessChildReaper::signalAllowed() {
    std::lock_guard guard(lock_);
    return signalAllowed_;
}

std::optional<int32_t> LocalProcessChildReaper::wait() {
    // Waiting without reaping keeps the pid reserved as a zombie, so signals sent meanwhile cannot
    // reach a stranger. Through the pidfd the wait cannot pick up a process that later got the pid.
    siginfo_t info{};
    for (;;) {
        const int result = pidfd_ >= 0 ? waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOWAIT)
                                       : waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
        if (result == 0) break;
        if (errno == EINTR) continue;
        // waitpid consumes the zombie before reaped_ is set, but both happen under this lock.
        // Taking it here makes a waiter that lost the race see the stored status.
        std::lock_guard guard(lock_);
        signalAllowed_ = false;
        // Another waiter reaped it first: its status is ours too.
        return reaped_ ? status_ : std::nullopt;
    }
    std::lock_guard guard(lock_);
    // Several threads can get past the WNOWAIT wait for one zombie. The first to arrive reaps;
    // without this check the next would call waitpid on a pid that is no longer the child's.
    if (reaped_) return status_;
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    signalAllowed_ = false;
    reaped_ = true;
    if (result == pid_) status_ = status;
    return status_;
}

void startChildWaiter(std::function<void()> job) {
    // Detached, so nobody joins it: whatever the job uses has to be kept alive by the job itself.
    std::thread([job = std::move(job)] {
        platform::ThreadInfo::setCurrentName("pallux-child-reaper");
        job();
    }).detach();
}

// ---- Exit source

struct LocalProcessExitSource::State {
    State(pid_t pid, int pidfd, int cancelFd, std::shared_ptr<platform::DispatchQueue> queue)
        : pid(pid), pidfd(pidfd), cancelFd(cancelFd), queue(std::move(queue)) {}
    // The source and its watcher thread share the state, so the descriptors stay open until both
    // have let go, even if the source is destroyed during the poll.
    ~State() {
        if (pidfd >= 0) ::close(pidfd);
        if (cancelFd >= 0) ::close(cancelFd);
    }

    const pid_t pid;
    // Our own duplicate of the reaper's pidfd, or -1: then the watcher waits with waitid.
    const int pidfd;
    const int cancelFd;
    const std::shared_ptr<platform::DispatchQueue> queue;
    std::mutex mutex;
    std::function<void()> handler;
    bool activated = false;
    // Set by cancel(), but also by watch() when it fires, so isCancelled() is true after a normal
    // exit too. The first of the two to set it takes the handler.
    bool cancelled = false;

    // Blocks until the child has exited or the source is cancelled.
    void watch() {
        if (pidfd >= 0 && cancelFd >= 0) {
            pollfd entries[2] = {{pidfd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
            while (poll(entries, 2, -1) < 0 && errno == EINTR) {
            }
        } else {
            siginfo_t info{};
            // WNOWAIT leaves the zombie in place for the reaper. A cancel does not end this wait;
            // it only keeps the handler from being queued afterwards.
            while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
            }
        }
        std::function<void()> fire;
        {
            std::lock_guard guard(mutex);
            if (cancelled) return;
            cancelled = true;
            fire = std::move(handler);
            handler = nullptr;
        }
        if (fire) queue->async(std::move(fire));
    }
};

LocalProcessExitSource::LocalProcessExitSource(const LocalProcessChildReaper& child,
                                               std::shared_ptr<platform::DispatchQueue> queue) {
    // The watcher may outlive the reaper, which closes its own pidfd, hence the duplicate.
    const int pidfd = child.pidfd() >= 0 ? fcntl(child.pidfd(), F_DUPFD_CLOEXEC, 0) : -1;
    const int cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    state_ = std::make_shared<State>(child.pid(), pidfd, cancelFd, std::move(queue));
}

LocalProcessExitSource::~LocalProcessExitSource() {
    cancel();
}

void LocalProcessExitSource::setEventHandler(std::function<void()> handler) {
    std::lock_guard guard(state_->mutex);
    if (!state_->cancelled) state_->handler = std::move(handler);
}

void LocalProcessExitSource::activate() {
    {
        std::lock_guard guard(state_->mutex);
        if (state_->activated || state_->cancelled) return;
        state_->activated = true;
    }
    std::thread([state = state_] {
        platform::ThreadInfo::setCurrentName("pallux-exit-watch");
        state->watch();
    }).detach();
}

void LocalProcessExitSource::cancel() {
    // Declared outside the locked block so that the handler is destroyed after the unlock:
    // destructors of its captures may call back into this source.
    std::function<void()> dropped;
    {
        std::lock_guard guard(state_->mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        dropped = std::move(state_->handler);
        state_->handler = nullptr;
    }
    if (state_->cancelFd >= 0) {
        // Nothing reads the eventfd back, so it stays readable and also wakes a watcher that
        // reaches poll only later.
        const uint64_t one = 1;
        (void)!::write(state_->cancelFd, &one, sizeof one);
    }
}

bool LocalProcessExitSource::isCancelled() {
    std::lock_guard guard(state_->mutex);
    return state_->cancelled;
}

// ---- Write channel

std::shared_ptr<LocalProcessWriteChannel>
LocalProcessWriteChannel::make(int fd, std::shared_ptr<platform::SerialQueue> queue) {
    const int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return std::shared_ptr<LocalProcessWriteChannel>(
        new LocalProcessWriteChannel(fd, stopFd, std::move(queue)));
}

LocalProcessWriteChannel::LocalProcessWriteChannel(int fd, int stopFd,
                                                   std::shared_ptr<platform::SerialQueue> queue)
    : fd_(fd), stopFd_(stopFd), queue_(std::move(queue)) {}

LocalProcessWriteChannel::~LocalProcessWriteChannel() {
    // Queued work holds the channel, so this runs after the last write has reported.
    if (fd_ >= 0) ::close(fd_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

void LocalProcessWriteChannel::write(std::vector<uint8_t> data, Completion completion) {
    {
        std::lock_guard guard(mutex_);
        if (closed_) {
            const std::size_t size = data.size();
            // Refusals go through the queue as well, so they report after the writes queued before
            // them.
            queue_->async([completion = std::move(completion), size] { completion(ECANCELED, size); });
            return;
        }
    }
    // A close() that slips in after the unlock does not refuse this write; a stop is still noticed
    // in perform().
    queue_->async([self = shared_from_this(), data = std::move(data), completion = std::move(completion)] {
        self->perform(data, completion);
    });
}

void LocalProcessWriteChannel::writeDeferred(Source source, Completion completion) {
    {
        std::lock_guard guard(mutex_);
        if (closed_) {
            queue_->async([source = std::move(source), completion = std::move(completion)] {
                // The source is called for a refused write too, since only its result tells how
                // many bytes went unwritten.
                completion(ECANCELED, source().size());
            });
            return;
        }
    }
    queue_->async([self = shared_from_this(), source = std::move(source),
                   completion = std::move(completion)] { self->perform(source(), completion); });
}

void LocalProcessWriteChannel::close(bool stop) {
    std::lock_guard guard(mutex_);
    closed_ = true;
    // A close(true) may follow a close(false) and still stop the queued writes; a repeated stop
    // ends here.
    if (!stop || stopped_) return;
    stopped_ = true;
    if (stopFd_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
    }
}

void LocalProcessWriteChannel::perform(const std::vector<uint8_t>& data, const Completion& completion) {
    const auto isStopped = [this] {
        std::lock_guard guard(mutex_);
        return stopped_;
    };
    std::size_t offset = 0;
    while (offset < data.size()) {
        // Checked before each attempt, so a stop also ends a half-finished write: with 3 of 7
        // bytes out, it reports ECANCELED and 4.
        if (isStopped()) return completion(ECANCELED, data.size() - offset);
        const ssize_t n = ::write(fd_, data.data() + offset, data.size() - offset);
        if (n > 0) {
            offset += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The descriptor shares the reader's non-blocking mode: wait for room, or for a stop.
            pollfd entries[2] = {{fd_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
            if (poll(entries, stopFd_ >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
                return completion(errno, data.size() - offset);
            // A wakeup may mean room, a stop or a signal; going round again checks the stop first
            // and then retries the write.
            continue;
        }
        // A write that returns 0 sets no errno, so EIO is reported instead of trying forever.
        return completion(n < 0 ? errno : EIO, data.size() - offset);
    }
    completion(0, 0);
}

} // namespace pallux
