#pragma once

#include <sys/ioctl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalContentSnapshot.h"
#include "engine/emulation/TerminalDelegate.h"
#include "engine/emulation/TerminalOptions.h"
#include "engine/process/LocalProcess.h"
#include "engine/screen/Locked.h"
#include "platform/dispatch/DispatchQueue.h"

namespace pallux {

// Runs a child program into a Terminal without any view: the child's output is parsed into the
// terminal, the terminal's replies and the host's input go to the child, and launch failure and exit
// are reported through two closures. The host starts the child itself through `process()`.
//
// It is the delegate of both its terminal and its process, which hold it weakly, so it exists only
// behind a std::shared_ptr made by `make`. Destroying it releases the terminal and the process; a
// released process ends its child the way LocalProcess describes.
class HeadlessTerminal final : public TerminalDelegate,
                               public LocalProcessDelegate,
                               public std::enable_shared_from_this<HeadlessTerminal> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using LaunchFailureHandler = std::function<void(const LocalProcessError&)>;
    using EndHandler = std::function<void(std::optional<int32_t> exitCode)>;

    // A bitmap the terminal asked the host to create: RGBA, 4 bytes a pixel, rows top to bottom.
    struct Image {
        std::vector<uint8_t> bytes;
        int64_t width = 0;
        int64_t height = 0;
        bool operator==(const Image&) const = default;
    };

    // Without a queue the process gets a serial delivery queue of its own. With `directDelivery` the
    // output is parsed on the pipeline's reader thread instead of the delivery queue. Without
    // `onLaunchFailure` a failed launch is written on the terminal's screen.
    static std::shared_ptr<HeadlessTerminal> make(std::shared_ptr<platform::DispatchQueue> queue,
                                                  TerminalOptions options, bool directDelivery,
                                                  LaunchFailureHandler onLaunchFailure, EndHandler onEnd);

    HeadlessTerminal(Passkey, std::shared_ptr<platform::DispatchQueue> deliveryQueue, bool directDelivery,
                     LaunchFailureHandler onLaunchFailure, EndHandler onEnd);
    ~HeadlessTerminal() override;
    HeadlessTerminal(const HeadlessTerminal&) = delete;
    HeadlessTerminal& operator=(const HeadlessTerminal&) = delete;

    const std::shared_ptr<Terminal>& terminal() const { return terminal_; }
    std::shared_ptr<LocalProcess> process();
    // Input and replies go to whatever process is set here; keep one set while the child or the
    // terminal can still send.
    void setProcess(std::shared_ptr<LocalProcess> process);
    // The last current directory the child reported (OSC 7), as it sent it.
    std::optional<std::string> dir();
    const std::shared_ptr<platform::DispatchQueue>& deliveryQueue() const { return deliveryQueue_; }
    bool directDelivery() const { return directDelivery_; }

    // Every bitmap the terminal created, oldest first.
    std::vector<Image> images();
    void setImages(std::vector<Image> images);

    // Input for the child. A Return that submits a command line is also recorded in the terminal's
    // prompt state: with direct delivery at once (the caller must not hold the terminal lock),
    // otherwise on the delivery queue, after the output already queued there.
    void send(std::span<const uint8_t> data);
    void send(std::string_view text);

    // Each takes the terminal lock: the caller must not hold it.
    TerminalInputStateSnapshot terminalInputStateSnapshot();
    TerminalContentSnapshot terminalContentSnapshot(const TerminalContentRegion& region,
                                                    Terminal::BufferKind buffer);
    void setTerminalVisibility(TerminalVisibility visibility);
    void updatePixelGeometry(int64_t cellWidth, int64_t cellHeight);
    // Resizes the terminal (held to its maximum grid) and gives a running child's pseudo-terminal
    // the size the terminal took, so the two never disagree.
    void resize(int64_t cols, int64_t rows);
    // Works with or without the terminal lock held.
    void changeScrollback(std::optional<int64_t> lines);

    // ---- TerminalDelegate
    // The terminal's replies; they are not user input, so they are not scanned for a submission.
    // They are bounded (LocalProcess::sendReply): a child that asks and never reads loses answers.
    void send(Terminal& source, std::span<const uint8_t> data) override;
    // Keys and pastes the terminal encoded for the host; sent like the host's own input, never dropped.
    void sendUserInput(Terminal& source, std::span<const uint8_t> data) override;
    void mouseModeChanged(Terminal& source) override;
    void hostCurrentDirectoryUpdated(Terminal& source) override;
    void colorChanged(Terminal& source, std::optional<int> idx) override;
    void createImageFromBitmap(Terminal& source, std::vector<uint8_t>& bytes, int64_t width,
                               int64_t height) override;

    // ---- LocalProcessDelegate
    void processTerminated(LocalProcess& source, std::optional<int32_t> exitCode) override;
    void processFailedToStart(LocalProcess& source, const LocalProcessError& error) override;
    void dataReceived(std::span<const uint8_t> slice) override;
    // The terminal's rows and columns, and always 16 by 16 pixels. Works with or without the
    // terminal lock held.
    winsize getWindowSize() override;

private:
    // The terminal as queued input registration sees it: weak, so queued work of a host that is gone
    // does nothing.
    using RegistrationTerminal = Locked<std::weak_ptr<Terminal>>;

    static void registerInput(Terminal& terminal, std::span<const uint8_t> bytes);

    std::shared_ptr<Terminal> terminal_;
    Locked<std::shared_ptr<LocalProcess>> process_;
    const LaunchFailureHandler onLaunchFailure_;
    const EndHandler onEnd_;
    Locked<std::optional<std::string>> dir_;
    const std::shared_ptr<platform::DispatchQueue> deliveryQueue_;
    const bool directDelivery_;
    // Serializes output, launch failure and exit; the failure text re-enters it through dataReceived.
    std::recursive_mutex callbackLock_;
    const std::shared_ptr<RegistrationTerminal> inputRegistrationTerminal_;
    Locked<std::vector<Image>> images_;
};

} // namespace pallux
