#pragma once

#include <sys/ioctl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <span>

#include "engine/emulation/Terminal.h"
#include "engine/frame/TerminalRenderOwner.h"
#include "engine/process/LocalProcess.h"

namespace pallux::test_support {

// The host side of a view without the view: output goes through the owner's feed transaction on
// the pipeline's reader thread, the terminal's replies go back to the child.
class FeedingHost final : public TerminalDelegate,
                          public LocalProcessDelegate,
                          public LocalProcessBorrowedDataDelegate {
public:
    FeedingHost(TerminalRenderOwner& owner, int64_t rows, int64_t cols) : rows(rows), cols(cols), owner_(owner) {}

    // Held by the test while it prepares a frame and compares, so no output lands in between.
    std::mutex feedGate;
    std::atomic<int64_t> chunks{0};
    std::atomic<bool> ended{false};
    std::weak_ptr<LocalProcess> process;
    // The window size the child is told.
    const int64_t rows;
    const int64_t cols;

    void dataReceived(std::span<const uint8_t> slice) override { feedChunk(slice); }
    void dataReceivedBorrowed(std::span<const uint8_t> bytes) override { feedChunk(bytes); }
    void processTerminated(LocalProcess&, std::optional<int32_t>) override { ended = true; }
    winsize getWindowSize() override {
        return winsize{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    }
    void send(Terminal&, std::span<const uint8_t> data) override {
        if (const auto p = process.lock()) p->sendReply(data);
    }

private:
    void feedChunk(std::span<const uint8_t> bytes) {
        {
            std::lock_guard guard(feedGate);
            owner_.feedBorrowedBytes(bytes);
        }
        ++chunks;
    }

    TerminalRenderOwner& owner_;
};

} // namespace pallux::test_support
