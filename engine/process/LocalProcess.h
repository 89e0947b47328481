#pragma once

#include <sys/ioctl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/process/LocalProcessSupport.h"
#include "engine/process/TerminalIOPipeline.h"
#include "engine/screen/Locked.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/SerialQueue.h"

namespace pallux {

class LocalProcess;

enum class LocalProcessPhase {
    // No child. A launch may begin.
    idle,
    // A launch is under way on some thread.
    starting,
    // The child runs; writes and resizes are allowed.
    running,
    // terminate() was asked while the child runs; writes and resizes are still allowed.
    terminating,
    // The child's exit was seen; remaining output is being drained.
    exited,
    // Drain done, write side closed; the termination (or launch-failure) report is queued.
    windingDown,
};

struct LocalProcessError {
    enum class Kind { forkFailed, writeChannelFailed, writeFailed, alreadyRunning, notRunning };

    Kind kind = Kind::notRunning;
    // errno of forkFailed and writeChannelFailed; the error code of writeFailed.
    int32_t code = 0;
    // writeFailed only.
    int64_t bytesWritten = 0;

    static LocalProcessError forkFailed(int32_t code) { return {Kind::forkFailed, code, 0}; }
    static LocalProcessError writeChannelFailed(int32_t code) { return {Kind::writeChannelFailed, code, 0}; }
    static LocalProcessError writeFailed(int32_t code, int64_t bytesWritten) {
        return {Kind::writeFailed, code, bytesWritten};
    }
    static LocalProcessError alreadyRunning() { return {Kind::alreadyRunning, 0, 0}; }
    static LocalProcessError notRunning() { return {Kind::notRunning, 0, 0}; }

    bool operator==(const LocalProcessError&) const = default;
    // "forkFailed(12)", "writeFailed(code: 32, bytesWritten: 0)", "alreadyRunning", ...
    std::string description() const;
    // "\r\nProcess launch failed: <description>\r\n": what a host shows on the screen.
    std::string launchFailureText() const;
};

// Success with a value, or a failure.
template <typename Value> using LocalProcessResult = std::variant<Value, LocalProcessError>;

// Told about the child of a LocalProcess. Held weakly.
class LocalProcessDelegate {
public:
    virtual ~LocalProcessDelegate() = default;
    // The exit status when the child exited, none when a signal ended it (or the wait failed).
    virtual void processTerminated(LocalProcess& source, std::optional<int32_t> exitCode) = 0;
    // By default shows "\r\nProcess launch failed: <error>\r\n" through dataReceived, as if the
    // child had printed it.
    virtual void processFailedToStart(LocalProcess& source, const LocalProcessError& error);
    // A copy of a chunk of the child's output.
    virtual void dataReceived(std::span<const uint8_t> slice) = 0;
    // The window size to start the child with.
    virtual winsize getWindowSize() = 0;
};

// A delegate that also adopts this gets output without a copy when direct delivery is on: the
// bytes point into the pipeline's ring and are valid during the call only.
class LocalProcessBorrowedDataDelegate {
public:
    virtual ~LocalProcessBorrowedDataDelegate() = default;
    virtual void dataReceivedBorrowed(std::span<const uint8_t> bytes) = 0;
};

struct LocalProcessSessionState {
    // One more at each successful launch and each launch failure; late events of an older child
    // carry an older one and are dropped.
    uint64_t generation = 0;
    LocalProcessPhase phase = LocalProcessPhase::idle;
    // The pseudo-terminal master (owned by the pipeline), -1 when none.
    int32_t childfd = -1;
    pid_t shellPid = 0;
    bool terminateRequestedDuringStart = false;
    std::shared_ptr<LocalProcessChildReaper> reaper;
    std::shared_ptr<TerminalIOPipeline> pipeline;
    // The write side, on a duplicate of the master.
    std::shared_ptr<LocalProcessWriteChannel> writeChannel;
    std::shared_ptr<LocalProcessExitSource> childMonitor;
    // Seconds.
    double drainTimeout = 0.5;
    double killEscalationDelay = 0.5;
    std::optional<std::string> loggingDirectory;
    int64_t logFileCounter = 0;
    bool debugIO = false;
    int64_t totalRead = 0;
};

struct LocalProcessCounters {
    // Writes queued so far: the next write's number.
    int64_t sendCount = 0;
    // Bytes confirmed written to the child.
    int64_t totalWritten = 0;
};

struct LocalProcessReplyBatch;

// The terminal's own replies on their way to the child. They are kept apart from typed input so that
// a child that asks and never reads cannot make them pile up without end.
struct LocalProcessReplyQueue {
    // Reply bytes queued and not yet written (or abandoned with their channel).
    int64_t pendingBytes = 0;
    // Replies refused because too many bytes were pending.
    int64_t droppedCount = 0;
    // The newest queued write while it is a batch of replies the writer has not started yet: replies
    // that follow join it, so a burst of answers costs one write and one queued job.
    std::shared_ptr<LocalProcessReplyBatch> openBatch;
    std::shared_ptr<LocalProcessWriteChannel> openBatchChannel;
};

struct WeakLocalProcessDelegateReference {
    std::weak_ptr<LocalProcessDelegate> value;
};

// Runs one child program under a pseudo-terminal for one terminal: launch, writes, window size,
// output delivery, exit and termination. Several children may run one after another.
//
// Own it with std::shared_ptr before launching: asynchronous work and the pipeline hold it weakly.
// Destroying it never waits for the child: a live child gets SIGTERM, and SIGKILL after
// `killEscalationDelay` if it is still there.
class LocalProcess : public TerminalIOPipelineDelegate, public std::enable_shared_from_this<LocalProcess> {
public:
    using DuplicateDescriptor = std::function<int32_t(int32_t)>;
    using WriteCompletion = std::function<void(LocalProcessResult<int64_t>)>;

    // fcntl(F_DUPFD_CLOEXEC, 0): the lowest free descriptor, close-on-exec.
    static int32_t defaultDuplicateDescriptor(int32_t fd);
    // The given queue, or a new serial queue "org.pallux.local-process.delivery". To deliver on
    // the main queue pass a non-owning pointer to platform::MainQueue::shared().
    static std::shared_ptr<platform::DispatchQueue>
    effectiveDeliveryQueue(std::shared_ptr<platform::DispatchQueue> queue);

    // `dispatchQueue` receives the reports (and the output when `directDelivery` is off); with
    // `directDelivery` on, output reaches the delegate on the pipeline's reader thread.
    LocalProcess(std::weak_ptr<LocalProcessDelegate> delegate,
                 std::shared_ptr<platform::DispatchQueue> dispatchQueue, bool directDelivery,
                 DuplicateDescriptor duplicateDescriptor = defaultDuplicateDescriptor);
    ~LocalProcess() override;
    LocalProcess(const LocalProcess&) = delete;
    LocalProcess& operator=(const LocalProcess&) = delete;

    // The master descriptor, or -1.
    virtual int32_t childfd();
    virtual pid_t shellPid();
    virtual double drainTimeout();
    virtual void setDrainTimeout(double seconds);
    virtual double killEscalationDelay();
    virtual void setKillEscalationDelay(double seconds);
    // The driver's control characters (PseudoTerminalHelpers), while a child runs.
    virtual std::optional<std::set<uint8_t>> terminalControlBytesForPaste();
    virtual bool debugIO();
    virtual void setDebugIO(bool on);
    virtual int64_t sendCount();
    // Bytes written to the child so far.
    virtual int64_t total();

    // The most reply bytes that wait for the child at one time. A reply is refused once it would
    // pass this while others are still pending, so a child that sends queries and never reads costs
    // at most about this much memory; 1 MiB holds tens of thousands of answers, far more than any
    // program that reads them has outstanding.
    static constexpr int64_t maximumPendingReplyBytes = 1 << 20;

    // Queues the bytes for the child; write errors are printed. Never drops: typed input and pastes
    // come this way.
    virtual void send(std::span<const uint8_t> data);
    // The completion gets the number of bytes written, or the failure; it runs on the writer queue,
    // or at once on the calling thread when nothing is written (empty data, no child).
    virtual void send(std::span<const uint8_t> data, WriteCompletion completion);

    // Queues a reply the terminal generated (a report, an answer to a query) for the child, in order
    // with everything sent before and after it. Past `maximumPendingReplyBytes` pending the reply is
    // dropped and counted instead; with nothing pending any one reply is taken, however long. Write
    // errors are printed as for `send`.
    virtual void sendReply(std::span<const uint8_t> data);
    // Reply bytes queued and not yet written.
    virtual int64_t pendingReplyBytes();
    // Replies dropped so far because too many bytes were pending.
    virtual int64_t droppedReplyCount();

    // Phase running, terminating or exited.
    virtual bool running();
    virtual bool windingDown();

    // `args` come after argv[0], which is `execName` or else `executable`. Without `environment`
    // the child gets Terminal::getEnvironmentVariables("xterm-256color", true). Failures go to the
    // delegate's processFailedToStart on the delivery queue.
    virtual void startProcess(const std::string& executable, const std::vector<std::string>& args = {},
                              const std::optional<std::vector<std::string>>& environment = std::nullopt,
                              const std::optional<std::string>& execName = std::nullopt,
                              const std::optional<std::string>& currentDirectory = std::nullopt);
    // The same, with the failure returned instead of reported.
    virtual LocalProcessResult<std::monostate>
    startProcessChecked(const std::string& executable, const std::vector<std::string>& args = {},
                        const std::optional<std::vector<std::string>>& environment = std::nullopt,
                        const std::optional<std::string>& execName = std::nullopt,
                        const std::optional<std::string>& currentDirectory = std::nullopt);

    // SIGTERM to the child (never SIGKILL); asked during a launch, it follows right after the fork.
    virtual void terminate();
    // terminate(), then SIGHUP, which ends the programs that ignore SIGTERM (an interactive shell
    // does), and SIGKILL after `killEscalationDelay` when the child is still there. Returns at once.
    virtual void terminateEscalating();
    // Dumps each received chunk into `directory`/log-N, N from 0; none turns dumping off.
    virtual void setHostLogging(std::optional<std::string> directory);
    // Applies the size to the pseudo-terminal while a child runs; answers whether it did.
    virtual bool updateWindowSize(winsize& size);

    // From the pipeline's reader thread.
    void pipelineReceived(TerminalIOPipeline& pipeline, std::span<const uint8_t> received) override;
    void pipelineReachedEOF(TerminalIOPipeline& pipeline) override;

    platform::DispatchQueue& dispatchQueue() const { return *dispatchQueue_; }
    bool directDelivery() const { return directDelivery_; }
    LocalProcessPhase phase();

private:
    LocalProcessResult<std::monostate>
    startProcessWithForkpty(const std::string& executable, const std::vector<std::string>& args,
                            const std::optional<std::vector<std::string>>& environment,
                            const std::optional<std::string>& execName,
                            const std::optional<std::string>& currentDirectory, bool notifyLaunchFailure);
    LocalProcessError finishLaunchFailure(LocalProcessError error, bool notify);
    void childDidExit(uint64_t generation, std::optional<int32_t> status);
    void finishTermination(uint64_t generation, std::optional<int32_t> exitCode);
    std::shared_ptr<LocalProcessDelegate> delegate();
    // The channel writes go to and whether debug lines are printed; no channel while no child runs.
    struct WriteTarget {
        std::shared_ptr<LocalProcessWriteChannel> channel;
        bool debug = false;
    };
    WriteTarget writeTarget();
    // Adds what a finished write got out to the totals and prints its completion line, while the
    // object is alive; answers the write's result.
    static LocalProcessResult<int64_t> finishWrite(const std::weak_ptr<LocalProcess>& lifecycle,
                                                   int64_t number, int64_t length, int error,
                                                   std::size_t unwritten);

    Locked<LocalProcessSessionState> session_;
    const DuplicateDescriptor duplicateDescriptor_;
    Locked<LocalProcessCounters> counters_;
    Locked<WeakLocalProcessDelegateReference> delegateReference_;
    const std::shared_ptr<platform::DispatchQueue> dispatchQueue_;
    const bool directDelivery_;
    // Shared with the queued reply writes, which may finish after this object is gone. Every write is
    // queued under its lock, so replies and typed input reach the channel in the order they came.
    const std::shared_ptr<Locked<LocalProcessReplyQueue>> replies_;
    // "pallux-writer": the write channel's work and the write completions. Shared with the channel,
    // which may outlive this object while it finishes.
    const std::shared_ptr<platform::SerialQueue> writeQueue_;
};

} // namespace pallux
