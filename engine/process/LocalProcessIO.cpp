// Writes to the child, window size, dumps and output delivery.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>

#include "engine/process/LocalProcess.h"
#include "engine/process/PseudoTerminal.h"
#include "platform/log/Log.h"

namespace pallux {

namespace {

// Diagnostic lines go to the log, which keeps each line whole when several threads write. Debug
// lines are made only while debugIO is on.
void printLine(const std::string& line) {
    platform::Log::write(line);
}

std::string printedBytes(std::span<const uint8_t> bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(bytes[i]);
    }
    return out + "]";
}

bool acceptsIO(LocalProcessPhase phase) {
    return phase == LocalProcessPhase::running || phase == LocalProcessPhase::terminating;
}

// Runs `job` on `queue` and waits for it; inline when already on that queue. A job that the queue
// drops without running also ends the wait.
void runSynchronously(platform::DispatchQueue& queue, const std::function<void()>& job) {
    if (queue.isCurrent()) return job();
    auto task = std::make_shared<std::packaged_task<void()>>(job);
    auto finished = task->get_future();
    queue.async([task] { (*task)(); });
    task.reset();
    finished.wait();
}

} // namespace

void LocalProcess::send(std::span<const uint8_t> data) {
    send(data, [](LocalProcessResult<int64_t> result) {
        const auto* error = std::get_if<LocalProcessError>(&result);
        if (error && error->kind == LocalProcessError::Kind::writeFailed)
            printLine("Error writing data to the child, errno=" + std::to_string(error->code));
    });
}

void LocalProcess::send(std::span<const uint8_t> data, WriteCompletion completion) {
    if (!completion) completion = [](LocalProcessResult<int64_t>) {};
    std::shared_ptr<LocalProcessWriteChannel> channel;
    bool debug = false;
    session_.withLock([&](auto& s) {
        if (!acceptsIO(s.phase) || !s.writeChannel) return;
        channel = s.writeChannel;
        debug = s.debugIO;
    });
    if (!channel) return completion(LocalProcessError::notRunning());
    if (data.empty()) return completion(int64_t{0});

    const int64_t number = counters_.withLock([](auto& c) { return c.sendCount++; });
    std::vector<uint8_t> buffer(data.begin(), data.end());
    if (debug)
        printLine("[SEND-" + std::to_string(number) + "] Queuing data to client: " + printedBytes(buffer) +
                  " ");
    const auto length = static_cast<int64_t>(buffer.size());
    // The completion always runs; the statistics only while the object is alive.
    channel->write(std::move(buffer), [lifecycle = weak_from_this(), number, length,
                                       completion = std::move(completion)](int error, std::size_t unwritten) {
        const int64_t written =
            error == 0 ? length : std::max<int64_t>(0, length - static_cast<int64_t>(unwritten));
        if (const auto self = lifecycle.lock()) {
            const int64_t total =
                self->counters_.withLock([&](auto& c) { return c.totalWritten += written; });
            if (self->debugIO())
                printLine("[SEND-" + std::to_string(number) + "] completed bytes=" + std::to_string(total));
        }
        if (error == 0)
            completion(written);
        else
            completion(LocalProcessError::writeFailed(error, written));
    });
}

bool LocalProcess::updateWindowSize(winsize& size) {
    return session_.withLock([&](auto& s) {
        if (!acceptsIO(s.phase) || s.childfd < 0) return false;
        return PseudoTerminalHelpers::setWinSize(s.childfd, size) == 0;
    });
}

std::optional<std::set<uint8_t>> LocalProcess::terminalControlBytesForPaste() {
    return session_.withLock([](auto& s) -> std::optional<std::set<uint8_t>> {
        if (!acceptsIO(s.phase) || s.childfd < 0) return std::nullopt;
        return PseudoTerminalHelpers::terminalControlBytesForPaste(s.childfd);
    });
}

void LocalProcess::setHostLogging(std::optional<std::string> directory) {
    session_.withLock([&](auto& s) {
        s.loggingDirectory = std::move(directory);
        s.logFileCounter = 0;
    });
}

void LocalProcess::pipelineReceived(TerminalIOPipeline& pipeline, std::span<const uint8_t> received) {
    std::optional<int64_t> readTotal;
    std::optional<std::string> dumpPath;
    const bool current = session_.withLock([&](auto& s) {
        if (s.pipeline.get() != &pipeline) return false;
        if (s.debugIO) {
            s.totalRead += static_cast<int64_t>(received.size());
            readTotal = s.totalRead;
        }
        if (s.loggingDirectory) dumpPath = *s.loggingDirectory + "/log-" + std::to_string(s.logFileCounter++);
        return true;
    });
    // A stale pipeline of an earlier child.
    if (!current) return;
    if (readTotal)
        printLine("[READ] count=" + std::to_string(received.size()) +
                  " received from host total=" + std::to_string(*readTotal));
    if (dumpPath) {
        std::FILE* file = std::fopen(dumpPath->c_str(), "wb");
        bool written = file && std::fwrite(received.data(), 1, received.size(), file) == received.size();
        const int error = errno;
        if (file && std::fclose(file) != 0) written = false;
        if (!written)
            printLine("Got error while logging data dump to " + *dumpPath + ": " + std::strerror(error));
    }

    const auto d = delegate();
    if (directDelivery_) {
        if (!d) return;
        if (auto* borrowed = dynamic_cast<LocalProcessBorrowedDataDelegate*>(d.get()))
            return borrowed->dataReceivedBorrowed(received);
        const std::vector<uint8_t> copy(received.begin(), received.end());
        return d->dataReceived(copy);
    }
    // Waiting for the delivery queue holds reading back through the ring, so a slow consumer does
    // not pile up copies.
    const std::vector<uint8_t> copy(received.begin(), received.end());
    runSynchronously(*dispatchQueue_, [this, &copy] {
        if (auto target = delegate()) target->dataReceived(copy);
    });
}

void LocalProcess::pipelineReachedEOF(TerminalIOPipeline& pipeline) {
    session_.withLock([&](auto& s) {
        if (s.pipeline.get() == &pipeline) s.childfd = -1;
    });
}

} // namespace pallux
