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

void printWriteFailure(const LocalProcessResult<int64_t>& result) {
    const auto* error = std::get_if<LocalProcessError>(&result);
    if (error && error->kind == LocalProcessError::Kind::writeFailed)
        printLine("Error writing data to the child, errno=" + std::to_string(error->code));
}

} // namespace

// Replies that follow one another while the writer is busy; the writer takes the bytes when it
// starts the write.
struct LocalProcessReplyBatch {
    std::vector<uint8_t> bytes;
    // The number of the newest reply in the batch.
    int64_t lastNumber = 0;
    // How many bytes the writer took; set when the write starts.
    int64_t takenLength = 0;
};

LocalProcess::WriteTarget LocalProcess::writeTarget() {
    return session_.withLock([](auto& s) -> WriteTarget {
        if (!acceptsIO(s.phase) || !s.writeChannel) return {};
        return {s.writeChannel, s.debugIO};
    });
}

LocalProcessResult<int64_t> LocalProcess::finishWrite(const std::weak_ptr<LocalProcess>& lifecycle,
                                                      int64_t number, int64_t length, int error,
                                                      std::size_t unwritten) {
    const int64_t written =
        error == 0 ? length : std::max<int64_t>(0, length - static_cast<int64_t>(unwritten));
    if (const auto self = lifecycle.lock()) {
        const int64_t total = self->counters_.withLock([&](auto& c) { return c.totalWritten += written; });
        if (self->debugIO())
            printLine("[SEND-" + std::to_string(number) + "] completed bytes=" + std::to_string(total));
    }
    if (error == 0) return written;
    return LocalProcessError::writeFailed(error, written);
}

void LocalProcess::send(std::span<const uint8_t> data) {
    send(data, printWriteFailure);
}

void LocalProcess::send(std::span<const uint8_t> data, WriteCompletion completion) {
    if (!completion) completion = [](LocalProcessResult<int64_t>) {};
    const WriteTarget target = writeTarget();
    if (!target.channel) return completion(LocalProcessError::notRunning());
    if (data.empty()) return completion(int64_t{0});

    std::vector<uint8_t> buffer(data.begin(), data.end());
    const auto length = static_cast<int64_t>(buffer.size());
    replies_->withLock([&](LocalProcessReplyQueue& replies) {
        // Replies that come after this must not join a batch queued before it.
        replies.openBatch.reset();
        replies.openBatchChannel.reset();
        const int64_t number = counters_.withLock([](auto& c) { return c.sendCount++; });
        if (target.debug)
            printLine("[SEND-" + std::to_string(number) +
                      "] Queuing data to client: " + printedBytes(buffer) + " ");
        // The completion always runs; the statistics only while the object is alive.
        target.channel->write(std::move(buffer),
                              [lifecycle = weak_from_this(), number, length,
                               completion = std::move(completion)](int error, std::size_t unwritten) {
                                  completion(finishWrite(lifecycle, number, length, error, unwritten));
                              });
    });
}

void LocalProcess::sendReply(std::span<const uint8_t> data) {
    const WriteTarget target = writeTarget();
    if (!target.channel || data.empty()) return;
    const auto length = static_cast<int64_t>(data.size());
    replies_->withLock([&](LocalProcessReplyQueue& replies) {
        if (replies.pendingBytes > 0 && replies.pendingBytes + length > maximumPendingReplyBytes) {
            ++replies.droppedCount;
            return;
        }
        replies.pendingBytes += length;
        const int64_t number = counters_.withLock([](auto& c) { return c.sendCount++; });
        if (target.debug)
            printLine("[SEND-" + std::to_string(number) + "] Queuing data to client: " + printedBytes(data) +
                      " ");
        if (replies.openBatch && replies.openBatchChannel == target.channel) {
            replies.openBatch->bytes.insert(replies.openBatch->bytes.end(), data.begin(), data.end());
            replies.openBatch->lastNumber = number;
            return;
        }
        auto batch = std::make_shared<LocalProcessReplyBatch>();
        batch->bytes.assign(data.begin(), data.end());
        batch->lastNumber = number;
        replies.openBatch = batch;
        replies.openBatchChannel = target.channel;
        // The writer closes the batch when it takes the bytes; what it took is what the completion
        // gives back to the pending count.
        target.channel->writeDeferred(
            [queue = replies_, batch] {
                return queue->withLock([&](LocalProcessReplyQueue& r) {
                    if (r.openBatch == batch) {
                        r.openBatch.reset();
                        r.openBatchChannel.reset();
                    }
                    batch->takenLength = static_cast<int64_t>(batch->bytes.size());
                    return std::move(batch->bytes);
                });
            },
            [lifecycle = weak_from_this(), queue = replies_, batch](int error, std::size_t unwritten) {
                queue->withLock([&](LocalProcessReplyQueue& r) { r.pendingBytes -= batch->takenLength; });
                printWriteFailure(
                    finishWrite(lifecycle, batch->lastNumber, batch->takenLength, error, unwritten));
            });
    });
}

int64_t LocalProcess::pendingReplyBytes() {
    return replies_->withLock([](auto& r) { return r.pendingBytes; });
}

int64_t LocalProcess::droppedReplyCount() {
    return replies_->withLock([](auto& r) { return r.droppedCount; });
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
