/*
 * Joins a terminal emulator to a child process with no view between them. Child output enters
 * through dataReceived and is parsed under the terminal lock; what the terminal emits while
 * parsing comes back through the delegate calls and goes to the process currently held in the
 * process_ box, as does the host's own input. Where both are needed, callbackLock_ is taken before
 * the terminal lock. The process, directory and image boxes have small locks of their own, held
 * just long enough to copy, swap, assign or append.
 */
#include "engine/process/HeadlessTerminal.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/emulation/TerminalLimits.h"
#include "engine/kitty/KittyExtensions.h"
#include "engine/screen/SemanticPrompt.h"

namespace pallux {

std::shared_ptr<HeadlessTerminal> HeadlessTerminal::make(std::shared_ptr<platform::DispatchQueue> queue,
                                                         TerminalOptions options, bool directDelivery,
                                                         LaunchFailureHandler onLaunchFailure,
                                                         EndHandler onEnd) {
    // Resolved here, not left to LocalProcess, so that host and process share one queue.
    // Registration queued by send can then line up behind output queued by the process.
    auto deliveryQueue = LocalProcess::effectiveDeliveryQueue(std::move(queue));
    auto host = std::make_shared<HeadlessTerminal>(Passkey{}, deliveryQueue, directDelivery,
                                                   std::move(onLaunchFailure), std::move(onEnd));
    // Both hold the host weakly, so they can only be made once it is owned.
    host->terminal_ = std::make_shared<Terminal>(std::weak_ptr<TerminalDelegate>(host), std::move(options));
    installKittyExtensions(*host->terminal_);
    // Queued registration captures this box and not the host, so pending work does not keep the
    // host alive. Until the box is filled, its weak pointer locks to null and registration does
    // nothing.
    host->inputRegistrationTerminal_->withLock([&](auto& terminal) { terminal = host->terminal_; });
    host->setProcess(std::make_shared<LocalProcess>(std::weak_ptr<LocalProcessDelegate>(host), deliveryQueue,
                                                    directDelivery));
    return host;
}

HeadlessTerminal::HeadlessTerminal(Passkey, std::shared_ptr<platform::DispatchQueue> deliveryQueue,
                                   bool directDelivery, LaunchFailureHandler onLaunchFailure,
                                   EndHandler onEnd)
    : onLaunchFailure_(std::move(onLaunchFailure)), onEnd_(std::move(onEnd)),
      deliveryQueue_(std::move(deliveryQueue)), directDelivery_(directDelivery),
      inputRegistrationTerminal_(std::make_shared<RegistrationTerminal>()) {}

HeadlessTerminal::~HeadlessTerminal() = default;

// Returns a copy of the pointer, so a caller can use the process after the box is unlocked, even
// if setProcess replaces it meanwhile.
std::shared_ptr<LocalProcess> HeadlessTerminal::process() {
    return process_.withLock([](auto& process) { return process; });
}

void HeadlessTerminal::setProcess(std::shared_ptr<LocalProcess> process) {
    // The old one is released outside the box: its destructor may do real work.
    process_.withLock([&](auto& current) { current.swap(process); });
}

std::optional<std::string> HeadlessTerminal::dir() {
    return dir_.withLock([](auto& dir) { return dir; });
}

std::vector<HeadlessTerminal::Image> HeadlessTerminal::images() {
    return images_.withLock([](auto& images) { return images; });
}

// The swap leaves the old list in the parameter, so its bitmaps are freed after the lock is
// released.
void HeadlessTerminal::setImages(std::vector<Image> images) {
    images_.withLock([&](auto& current) { current.swap(images); });
}

// ---- Input

void HeadlessTerminal::registerInput(Terminal& terminal, std::span<const uint8_t> bytes) {
    // The scan stands first in the condition so that it sees input in every prompt state; with the
    // order reversed, bytes sent while nothing is armed would skip it. Both callers hold the
    // terminal lock.
    if (terminal.scanUserInputForSubmission(bytes) &&
        terminal.buffer().semanticInput() == SemanticInputState::armed)
        terminal.buffer().setSemanticInput(SemanticInputState::submitted);
}

void HeadlessTerminal::send(std::span<const uint8_t> data) {
    // The queued block runs after send has returned, when the caller's span may no longer be
    // valid, so it needs bytes of its own.
    std::vector<uint8_t> bytes(data.begin(), data.end());
    if (directDelivery_) {
        // Registration is complete before the bytes reach the process, so output the child prints
        // in answer cannot be parsed ahead of it.
        terminal_->terminalLock().withLock([&] { registerInput(*terminal_, bytes); });
    } else {
        // Output is parsed on the delivery queue, so registering there sees the prompt that output
        // already queued has armed.
        deliveryQueue_->async([box = inputRegistrationTerminal_, bytes] {
            const auto terminal = box->withLock([](auto& weak) { return weak.lock(); });
            if (!terminal) return;
            terminal->terminalLock().withLock([&] { registerInput(*terminal, bytes); });
        });
    }
    if (const auto target = process()) target->send(bytes);
}

void HeadlessTerminal::send(std::string_view text) {
    send(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// ---- Host operations on the terminal

TerminalInputStateSnapshot HeadlessTerminal::terminalInputStateSnapshot() {
    return terminal_->inputStateSnapshot();
}

TerminalContentSnapshot HeadlessTerminal::terminalContentSnapshot(const TerminalContentRegion& region,
                                                                  Terminal::BufferKind buffer) {
    return terminal_->contentSnapshot(region, buffer);
}

void HeadlessTerminal::setTerminalVisibility(TerminalVisibility visibility) {
    terminal_->terminalLock().withLock([&] { terminal_->setTerminalVisibility(visibility); });
}

void HeadlessTerminal::updatePixelGeometry(int64_t cellWidth, int64_t cellHeight) {
    terminal_->terminalLock().withLock([&] { terminal_->updatePixelGeometry(cellWidth, cellHeight); });
}

void HeadlessTerminal::resize(int64_t cols, int64_t rows) {
    terminal_->terminalLock().withLock([&] { terminal_->resize(cols, rows); });
    // Read back from the terminal instead of reusing cols and rows, which may be larger than the
    // grid it accepted. The lock taken for the resize is already released, so getWindowSize takes
    // it afresh.
    winsize size = getWindowSize();
    if (const auto target = process()) target->updateWindowSize(size);
}

void HeadlessTerminal::changeScrollback(std::optional<int64_t> lines) {
    // A thread that already owns the lock, such as one inside a withLock body, goes straight to
    // the terminal instead of locking a second time.
    if (terminal_->terminalLock().isOwnedByCurrentThread()) return terminal_->changeScrollback(lines);
    terminal_->terminalLock().withLock([&] { terminal_->changeScrollback(lines); });
}

// ---- TerminalDelegate

void HeadlessTerminal::send(Terminal&, std::span<const uint8_t> data) {
    if (const auto target = process()) target->sendReply(data);
}

void HeadlessTerminal::sendUserInput(Terminal&, std::span<const uint8_t> data) {
    if (const auto target = process()) target->send(data);
}

void HeadlessTerminal::mouseModeChanged(Terminal&) {}

void HeadlessTerminal::hostCurrentDirectoryUpdated(Terminal& source) {
    // The value is kept in a box of its own, so dir() can be read without the terminal lock that a
    // long parse may be holding.
    dir_.withLock([&](auto& dir) { dir = source.hostCurrentDirectory(); });
}

void HeadlessTerminal::colorChanged(Terminal&, std::optional<int>) {}

void HeadlessTerminal::createImageFromBitmap(Terminal&, std::vector<uint8_t>& bytes, int64_t width,
                                             int64_t height) {
    // The bitmap is copied because the vector belongs to the caller. The list grows until
    // setImages replaces it.
    images_.withLock([&](auto& images) { images.push_back(Image{bytes, width, height}); });
}

// ---- LocalProcessDelegate

void HeadlessTerminal::dataReceived(std::span<const uint8_t> slice) {
    // Parsing can call the delegate methods above on this same thread with both locks held, so
    // those methods must not take the terminal lock again.
    std::lock_guard callbacks(callbackLock_);
    terminal_->terminalLock().withLock([&] { terminal_->parse(slice); });
}

void HeadlessTerminal::processFailedToStart(LocalProcess& source, const LocalProcessError& error) {
    std::lock_guard callbacks(callbackLock_);
    // The closure runs with callbackLock_ held, so output and exit handling on other threads wait
    // until it returns.
    if (onLaunchFailure_) return onLaunchFailure_(error);
    // The default writes the failure text through dataReceived, as if the child had printed it.
    LocalProcessDelegate::processFailedToStart(source, error);
}

void HeadlessTerminal::processTerminated(LocalProcess&, std::optional<int32_t> exitCode) {
    std::lock_guard callbacks(callbackLock_);
    // The program records are settled before onEnd_ runs, so the handler sees their final state.
    // The terminal lock is released by then, which lets the handler call host operations that take
    // it.
    terminal_->terminalLock().withLock([&] { terminal_->programStatusProcessExited(); });
    if (onEnd_) onEnd_(exitCode);
}

winsize HeadlessTerminal::getWindowSize() {
    // Rows come first in the pair: a terminal 50 columns wide and 7 rows high gives (7, 50),
    // ending up as ws_row 7 and ws_col 50.
    const auto read = [&] { return std::pair(terminal_->rows(), terminal_->cols()); };
    const auto [rows, cols] = terminal_->terminalLock().isOwnedByCurrentThread()
                                  ? read()
                                  : terminal_->terminalLock().withLock(read);
    winsize size{};
    // The terminal keeps its grid within these bounds already; the clamp keeps the cast safe.
    size.ws_row = static_cast<unsigned short>(TerminalLimits::clampRows(rows));
    size.ws_col = static_cast<unsigned short>(TerminalLimits::clampColumns(cols));
    // No view, so there is no real pixel size to report; a fixed one stands in.
    size.ws_xpixel = 16;
    size.ws_ypixel = 16;
    return size;
}

} // namespace pallux
