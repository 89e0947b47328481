/*
 * Launches a child on a new pseudo-terminal and sees it through from idle to running or to a
 * failed start. A launch first claims the idle phase, then forks, makes the reaper and the write
 * channel, publishes them together in session_, and starts the output pipeline before the exit
 * monitor. The session is shared between threads and changed under its lock, while the delegate is
 * called with that lock released. Each launch gets a generation number, by which work that
 * finishes late can tell whether the session has moved on. Failures after the phase is claimed end
 * in finishLaunchFailure.
 */
#include "engine/process/LocalProcess.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "engine/emulation/Terminal.h"
#include "engine/process/PseudoTerminal.h"
#include "platform/log/Fatal.h"

namespace pallux {

namespace {

// A write to a child that has gone must come back as EPIPE, not end the whole program. Only the
// default disposition is replaced: a handler the host installed stays. Children get the default
// back before their exec.
void ignoreBrokenPipesOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) != 0) return;
        // SA_SIGINFO is tested first because with it the handler is stored in sa_sigaction, and
        // sa_handler says nothing useful.
        if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) return;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, nullptr);
    });
}

} // namespace

std::string LocalProcessError::description() const {
    switch (kind) {
    case Kind::forkFailed:
        return "forkFailed(" + std::to_string(code) + ")";
    case Kind::writeChannelFailed:
        return "writeChannelFailed(" + std::to_string(code) + ")";
    case Kind::writeFailed:
        return "writeFailed(code: " + std::to_string(code) +
               ", bytesWritten: " + std::to_string(bytesWritten) + ")";
    case Kind::alreadyRunning:
        return "alreadyRunning";
    case Kind::notRunning:
        return "notRunning";
    }
    // Reached only if kind holds none of the listed values. The switch has no default, so a
    // compiler can warn when a new kind is not handled.
    return "notRunning";
}

// The leading line break keeps the message off a partly written row, and the closing one leaves
// the cursor at the start of the row below.
std::string LocalProcessError::launchFailureText() const {
    return "\r\nProcess launch failed: " + description() + "\r\n";
}

void LocalProcessDelegate::processFailedToStart(LocalProcess&, const LocalProcessError& error) {
    const std::string text = error.launchFailureText();
    dataReceived(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// ---- Construction and accessors

int32_t LocalProcess::defaultDuplicateDescriptor(int32_t fd) {
    // Sets close-on-exec in the same step as the copy, so a fork on another thread cannot inherit
    // the descriptor in between. On failure it returns -1 with errno set, which the launch reads.
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// A queue that is given comes back unchanged, so a caller may resolve it first, pass the result to
// the constructor and still share the same queue.
std::shared_ptr<platform::DispatchQueue>
LocalProcess::effectiveDeliveryQueue(std::shared_ptr<platform::DispatchQueue> queue) {
    if (queue) return queue;
    return std::make_shared<platform::SerialQueue>("org.pallux.local-process.delivery");
}

LocalProcess::LocalProcess(std::weak_ptr<LocalProcessDelegate> delegate,
                           std::shared_ptr<platform::DispatchQueue> dispatchQueue, bool directDelivery,
                           DuplicateDescriptor duplicateDescriptor)
    : duplicateDescriptor_(std::move(duplicateDescriptor)),
      dispatchQueue_(effectiveDeliveryQueue(std::move(dispatchQueue))), directDelivery_(directDelivery),
      replies_(std::make_shared<Locked<LocalProcessReplyQueue>>()),
      writeQueue_(std::make_shared<platform::SerialQueue>("pallux-writer")) {
    delegateReference_.withLock([&](auto& reference) { reference.value = std::move(delegate); });
}

// The strong pointer keeps the delegate alive for the length of a call. It is null once the
// delegate is gone, so callers test it.
std::shared_ptr<LocalProcessDelegate> LocalProcess::delegate() {
    return delegateReference_.withLock([](auto& reference) { return reference.value.lock(); });
}

int32_t LocalProcess::childfd() {
    return session_.withLock([](auto& s) { return s.childfd; });
}

pid_t LocalProcess::shellPid() {
    return session_.withLock([](auto& s) { return s.shellPid; });
}

double LocalProcess::drainTimeout() {
    return session_.withLock([](auto& s) { return s.drainTimeout; });
}

void LocalProcess::setDrainTimeout(double seconds) {
    session_.withLock([&](auto& s) { s.drainTimeout = seconds; });
}

double LocalProcess::killEscalationDelay() {
    return session_.withLock([](auto& s) { return s.killEscalationDelay; });
}

void LocalProcess::setKillEscalationDelay(double seconds) {
    session_.withLock([&](auto& s) { s.killEscalationDelay = seconds; });
}

bool LocalProcess::debugIO() {
    return session_.withLock([](auto& s) { return s.debugIO; });
}

void LocalProcess::setDebugIO(bool on) {
    session_.withLock([&](auto& s) { s.debugIO = on; });
}

int64_t LocalProcess::sendCount() {
    return counters_.withLock([](auto& c) { return c.sendCount; });
}

int64_t LocalProcess::total() {
    return counters_.withLock([](auto& c) { return c.totalWritten; });
}

// A child that has exited still counts as running while the phase is exited; starting and
// windingDown do not count.
bool LocalProcess::running() {
    return session_.withLock([](auto& s) {
        return s.phase == LocalProcessPhase::running || s.phase == LocalProcessPhase::terminating ||
               s.phase == LocalProcessPhase::exited;
    });
}

bool LocalProcess::windingDown() {
    return session_.withLock([](auto& s) { return s.phase == LocalProcessPhase::windingDown; });
}

LocalProcessPhase LocalProcess::phase() {
    return session_.withLock([](auto& s) { return s.phase; });
}

// ---- Launch

void LocalProcess::startProcess(const std::string& executable, const std::vector<std::string>& args,
                                const std::optional<std::vector<std::string>>& environment,
                                const std::optional<std::string>& execName,
                                const std::optional<std::string>& currentDirectory) {
    (void)startProcessWithForkpty(executable, args, environment, execName, currentDirectory, true);
}

// Hands a failure back to the caller without telling the delegate, and the phase returns to idle
// at once. startProcess does the reverse: it ignores the result and has the failure reported on
// the delivery queue.
LocalProcessResult<std::monostate>
LocalProcess::startProcessChecked(const std::string& executable, const std::vector<std::string>& args,
                                  const std::optional<std::vector<std::string>>& environment,
                                  const std::optional<std::string>& execName,
                                  const std::optional<std::string>& currentDirectory) {
    return startProcessWithForkpty(executable, args, environment, execName, currentDirectory, false);
}

LocalProcessResult<std::monostate> LocalProcess::startProcessWithForkpty(
    const std::string& executable, const std::vector<std::string>& args,
    const std::optional<std::vector<std::string>>& environment, const std::optional<std::string>& execName,
    const std::optional<std::string>& currentDirectory, bool notifyLaunchFailure) {
    const std::weak_ptr<LocalProcess> lifecycle = weak_from_this();
    PLATFORM_PRECONDITION(!lifecycle.expired(), "a LocalProcess must be owned by a shared_ptr to launch");

    // Test and change happen under one lock, so of two launches made at once only one gets
    // through. A launch is refused in windingDown too, not just while a child runs.
    const bool began = session_.withLock([](auto& s) {
        if (s.phase != LocalProcessPhase::idle) return false;
        s.phase = LocalProcessPhase::starting;
        return true;
    });
    // Returns directly, because finishLaunchFailure would reset the phase and generation of the
    // launch or child that is already there.
    if (!began) return LocalProcessError::alreadyRunning();
    ignoreBrokenPipesOnce();

    winsize size{};
    // Asked with the session lock released, since the delegate may take locks of its own to
    // answer. Without a delegate the size stays 0 by 0.
    if (auto d = delegate()) size = d->getWindowSize();

    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    // args does not include the program's own name: "/bin/sh" with {"-c", "stty size"} gives an
    // argv of three entries. execName changes just the first entry, not the file that is run.
    argv.push_back(execName.value_or(executable));
    argv.insert(argv.end(), args.begin(), args.end());
    // A given environment replaces the default one completely; the two are not merged.
    const std::vector<std::string> env =
        environment ? *environment : Terminal::getEnvironmentVariables("xterm-256color", true);

    int master = -1;
    pid_t pid = -1;
    {
        // Everything the child touches is allocated here, before the fork.
        auto cArgv = PseudoTerminalHelpers::allocateCStringArray(argv);
        if (!cArgv) return finishLaunchFailure(LocalProcessError::forkFailed(errno), notifyLaunchFailure);
        auto cEnv = PseudoTerminalHelpers::allocateCStringArray(env);
        if (!cEnv) return finishLaunchFailure(LocalProcessError::forkFailed(errno), notifyLaunchFailure);
        // Another thread may hold the allocator's lock at the moment of the fork, and in the child
        // nobody would ever release it. That is why the child must find its data ready.
        const auto launch = PseudoTerminalHelpers::prepareChildLaunch(
            executable.c_str(), *cArgv, *cEnv, currentDirectory ? currentDirectory->c_str() : nullptr);

        // The size is applied as the pseudo-terminal is made, so the child never sees a different
        // one first. The call returns 0 in the child, and the child's pid in the parent with
        // master filled in.
        pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) PseudoTerminalHelpers::runChild(launch);
        if (pid < 0) return finishLaunchFailure(LocalProcessError::forkFailed(errno), notifyLaunchFailure);
    }
    // Without close-on-exec every later child (other panes) would inherit this master.
    PseudoTerminalHelpers::markCloseOnExec(master);
    // Made now, while the child certainly has not been reaped, so its pidfd names this child even
    // if it has already exited (a program that cannot be run exits at once).
    auto reaper = std::make_shared<LocalProcessChildReaper>(pid);

    // Writing gets a descriptor of its own, apart from the master that the pipeline reads.
    const int32_t duplicate = duplicateDescriptor_(master);
    if (duplicate < 0) {
        // Saved first, because close and the signal below may change errno.
        const int saved = errno;
        ::close(master);
        // The fork has already succeeded, so the child must be killed and also waited for, or it
        // would stay behind as a zombie. The closure holds the reaper until that wait is over.
        reaper->signalIfAllowed(SIGKILL);
        startChildWaiter([reaper] { (void)reaper->wait(); });
        return finishLaunchFailure(LocalProcessError::writeChannelFailed(saved), notifyLaunchFailure);
    }
    auto channel = LocalProcessWriteChannel::make(duplicate, writeQueue_);

    uint64_t generation = 0;
    bool terminateRequested = false;
    // Phase, pid, descriptor and channel change under one lock, so no reader can see the running
    // phase with values from before. A terminate request made during the start had no pid to act
    // on; it is picked up here and its signal is sent at the end.
    session_.withLock([&](auto& s) {
        generation = ++s.generation;
        terminateRequested = s.terminateRequestedDuringStart;
        s.terminateRequestedDuringStart = false;
        s.phase = terminateRequested ? LocalProcessPhase::terminating : LocalProcessPhase::running;
        s.childfd = master;
        s.shellPid = pid;
        s.writeChannel = channel;
        s.reaper = reaper;
    });

    auto pipeline =
        std::make_shared<TerminalIOPipeline>(master, std::weak_ptr<TerminalIOPipelineDelegate>(lifecycle));
    // Stored before it is started, so a callback that arrives at once already finds the pipeline
    // in the session.
    session_.withLock([&](auto& s) { s.pipeline = pipeline; });
    pipeline->start();

    auto monitor = std::make_shared<LocalProcessExitSource>(*reaper, dispatchQueue_);
    // Holds the process weakly but the reaper strongly, so the child is still waited for when the
    // LocalProcess has gone.
    monitor->setEventHandler([lifecycle, reaper, generation] {
        startChildWaiter([lifecycle, reaper, generation] {
            const auto status = reaper->wait();
            const auto self = lifecycle.lock();
            if (!self) return;
            std::shared_ptr<LocalProcessExitSource> fired;
            self->session_.withLock([&](auto& s) {
                // Takes the monitor only if the session is still on this launch; otherwise it
                // would cancel the monitor of a later child. The cancel itself happens outside the
                // lock.
                if (s.generation == generation) fired = std::move(s.childMonitor);
            });
            if (fired) fired->cancel();
            self->childDidExit(generation, status);
        });
    });
    // Stored before activation, because a child that exits at once can fire the handler
    // immediately, and the handler looks for the monitor here.
    session_.withLock([&](auto& s) { s.childMonitor = monitor; });
    monitor->activate();

    // Sent last, when the pipeline and monitor are already at work, so the child's final output
    // and its exit are still picked up.
    if (terminateRequested) reaper->signalIfAllowed(SIGTERM);
    return std::monostate{};
}

LocalProcessError LocalProcess::finishLaunchFailure(LocalProcessError error, bool notify) {
    uint64_t generation = 0;
    session_.withLock([&](auto& s) {
        s.terminateRequestedDuringStart = false;
        generation = ++s.generation;
        // With a report still to come, the phase is windingDown, which refuses new launches until
        // the queued block has run.
        s.phase = notify ? LocalProcessPhase::windingDown : LocalProcessPhase::idle;
    });
    if (notify) {
        // Queued so that the delegate is not called from inside startProcess, where the caller may
        // hold locks that the delegate needs.
        dispatchQueue_->async([lifecycle = weak_from_this(), generation, error] {
            const auto self = lifecycle.lock();
            if (!self) return;
            const bool report = self->session_.withLock([&](auto& s) {
                // Drops the report if the session has moved on since it was queued.
                if (s.generation != generation || s.phase != LocalProcessPhase::windingDown) return false;
                // Set before the delegate is called, so that it can start a new launch from inside
                // processFailedToStart.
                s.phase = LocalProcessPhase::idle;
                return true;
            });
            if (!report) return;
            if (auto d = self->delegate()) d->processFailedToStart(*self, error);
        });
    }
    return error;
}

} // namespace pallux
