#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/SerialQueue.h"

namespace pallux {

// Waits for one child and gates every signal sent to it: once the child has been reaped its pid may
// belong to another process, so no signal goes out after that.
class LocalProcessChildReaper {
public:
    // Opens a pidfd for the child at once, while it certainly has not been reaped, so waits name
    // exactly this process.
    explicit LocalProcessChildReaper(pid_t pid);
    ~LocalProcessChildReaper();
    LocalProcessChildReaper(const LocalProcessChildReaper&) = delete;
    LocalProcessChildReaper& operator=(const LocalProcessChildReaper&) = delete;

    pid_t pid() const { return pid_; }
    // The pidfd, or -1 when the kernel gave none.
    int pidfd() const { return pidfd_; }

    // Sends `signal` under the lock while the child has not been reaped; answers whether it went out.
    bool signalIfAllowed(int signal);
    bool signalAllowed();

    // Waits for the exit without reaping, then reaps under the lock. Answers the raw wait status,
    // or none when the wait failed. Several threads may wait: one reaps, the others get its status.
    std::optional<int32_t> wait();

private:
    const pid_t pid_;
    const int pidfd_;
    std::mutex lock_;
    bool signalAllowed_ = true;
    bool reaped_ = false;
    std::optional<int32_t> status_;
};

// Runs `job` once on a new thread named "pallux-child-reaper".
void startChildWaiter(std::function<void()> job);

// Fires once, on its queue, after the child has exited, also when it had already exited when the
// source was made: it watches a pidfd, which stays readable for a zombie.
class LocalProcessExitSource {
public:
    LocalProcessExitSource(const LocalProcessChildReaper& child,
                           std::shared_ptr<platform::DispatchQueue> queue);
    ~LocalProcessExitSource();
    LocalProcessExitSource(const LocalProcessExitSource&) = delete;
    LocalProcessExitSource& operator=(const LocalProcessExitSource&) = delete;

    // Before `activate()`.
    void setEventHandler(std::function<void()> handler);
    // Starts watching; later calls do nothing.
    void activate();
    // After this the handler is not queued any more (one already queued still runs). Releases the
    // handler. From any thread, more than once.
    void cancel();
    bool isCancelled();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A serial write stream on a descriptor it owns. Writes run one after another on the queue, in the
// order they were submitted, each reporting once when it is done. Queued work holds the channel, so
// the descriptor is closed once the last owner has let go and the last queued write has reported.
class LocalProcessWriteChannel : public std::enable_shared_from_this<LocalProcessWriteChannel> {
public:
    // `error` is 0 when every byte went out, else the errno of the failure (ECANCELED for a write
    // abandoned by a stop); `unwritten` is how many bytes did not.
    using Completion = std::function<void(int error, std::size_t unwritten)>;

    static std::shared_ptr<LocalProcessWriteChannel> make(int fd,
                                                          std::shared_ptr<platform::SerialQueue> queue);
    ~LocalProcessWriteChannel();
    LocalProcessWriteChannel(const LocalProcessWriteChannel&) = delete;
    LocalProcessWriteChannel& operator=(const LocalProcessWriteChannel&) = delete;

    // Hands over the bytes of a deferred write when it starts.
    using Source = std::function<std::vector<uint8_t>()>;

    // The completion runs on the channel's queue.
    void write(std::vector<uint8_t> data, Completion completion);
    // The same, with the bytes taken from `source` only when the write starts (on the channel's
    // queue), so that bytes added to them while earlier writes run still go out in this one.
    void writeDeferred(Source source, Completion completion);
    // No more writes are taken. With `stop`, writes still queued (and one waiting for room) end with
    // ECANCELED instead of being written.
    void close(bool stop);

private:
    LocalProcessWriteChannel(int fd, int stopFd, std::shared_ptr<platform::SerialQueue> queue);
    void perform(const std::vector<uint8_t>& data, const Completion& completion);

    const int fd_;
    // An eventfd that wakes a write waiting for room when the channel is stopped.
    const int stopFd_;
    const std::shared_ptr<platform::SerialQueue> queue_;
    std::mutex mutex_;
    bool closed_ = false;
    bool stopped_ = false;
};

} // namespace pallux
