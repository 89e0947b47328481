/*
 * Runs a pane's child without a view by joining an engine process to a headless terminal. The
 * constructor builds the host first, then gives it a process that refers back to it, and the later
 * calls go through that host. Ends and launch failures travel to the pane through a shared box
 * holding the receiver's pointer, which setEvents fills and the destructor clears. Text given to
 * feed goes into the screen, while text given to send goes to the child.
 */
#include "app/model/ProcessPaneTerminal.h"

#include "engine/emulation/TerminalContentSnapshot.h"
#include "platform/dispatch/MainQueue.h"

namespace velm {

namespace {

// The engine takes a shared_ptr, but the queue is not owned here, so the deleter does nothing.
std::shared_ptr<platform::DispatchQueue> mainQueue() {
    // The main queue lives as long as the process.
    return std::shared_ptr<platform::DispatchQueue>(&platform::MainQueue::shared(), [](platform::DispatchQueue*) {});
}

// Views the text without copying it, so the result must not be kept longer than the text.
std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

} // namespace

ProcessPaneTerminal::ProcessPaneTerminal(pallux::LocalProcess::DuplicateDescriptor duplicate) {
    // The failure handler writes into the host's terminal, which exists only once the host does.
    auto weakHost = std::make_shared<std::weak_ptr<pallux::HeadlessTerminal>>();
    // The closure captures the box and not this object, so it may run after the terminal is gone.
    // It holds the host weakly, because a strong pointer would let the host's own handler keep the
    // host alive.
    auto onFailure = [box = events_, weakHost](const pallux::LocalProcessError& error) {
        const std::string text = error.description();
        // Shown as the terminal view shows it, once; the pane only records it.
        if (const auto host = weakHost->lock()) {
            const std::string line = "\r\nProcess launch failed: " + text + "\r\n";
            // Parsing changes the terminal, so it happens under the terminal's lock, as in feed.
            host->terminal()->terminalLock().withLock([&] { host->terminal()->parse(bytesOf(line)); });
        }
        if (box->events) box->events->processFailedToStart(text);
    };
    auto onEnd = [box = events_](std::optional<int32_t> exitCode) {
        if (box->events) box->events->processTerminated(exitCode);
    };
    // The handlers are handed over before the host exists, so weakHost gets its target only
    // afterwards. Until then a failure would skip the screen line but still reach the pane.
    host_ = pallux::HeadlessTerminal::make(mainQueue(), pallux::TerminalOptions{}, false, std::move(onFailure),
                                           std::move(onEnd));
    *weakHost = host_;
    // The process refers to its delegate weakly because the host holds the process; two strong
    // pointers would keep both alive for good.
    host_->setProcess(std::make_shared<pallux::LocalProcess>(
        std::weak_ptr<pallux::LocalProcessDelegate>(host_), mainQueue(), false, std::move(duplicate)));
}

ProcessPaneTerminal::~ProcessPaneTerminal() {
    // Clears the pointer inside the box; resetting events_ alone would leave the closures' shared
    // copy pointing at the old receiver.
    events_->events = nullptr;
}

void ProcessPaneTerminal::setEvents(PaneTerminalEvents* events) {
    events_->events = events;
}

void ProcessPaneTerminal::startProcess(const std::string& executable, const std::vector<std::string>& args,
                                       const std::vector<std::string>& environment,
                                       const std::optional<std::string>& execName,
                                       const std::string& currentDirectory) {
    process().startProcess(executable, args, environment, execName, currentDirectory);
}

bool ProcessPaneTerminal::processRunning() {
    return process().running();
}

bool ProcessPaneTerminal::processPending() {
    // Goes by the phase and not by running(), so a child can be pending while it does not count as
    // running.
    return process().phase() != pallux::LocalProcessPhase::idle;
}

pid_t ProcessPaneTerminal::shellPid() {
    return process().running() ? process().shellPid() : 0;
}

void ProcessPaneTerminal::terminate() {
    process().terminateEscalating();
}

void ProcessPaneTerminal::feed(std::string_view text) {
    const auto& terminal = host_->terminal();
    terminal->terminalLock().withLock([&] { terminal->parse(bytesOf(text)); });
}

void ProcessPaneTerminal::send(std::string_view text) {
    if (events_->events) events_->events->userTyped(bytesOf(text));
    host_->send(text);
}

std::vector<std::string> ProcessPaneTerminal::screenRows() {
    std::vector<std::string> rows;
    const auto snapshot =
        host_->terminalContentSnapshot(pallux::TerminalContentRegion::viewport(), pallux::Terminal::BufferKind::active);
    for (const auto& row : snapshot.rows) {
        std::string text = row.text();
        // Only spaces at the end go: "ab  " becomes "ab". A blank row stays as an empty string, so
        // indexes still match the screen's rows.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        rows.push_back(std::move(text));
    }
    return rows;
}

std::unique_ptr<PaneTerminal> ProcessPaneTerminals::makeTerminal(Pane&) {
    return std::make_unique<ProcessPaneTerminal>();
}

} // namespace velm
