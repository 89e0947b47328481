#pragma once

// A headless host for tests that run real children: what it reports is recorded, the screen can be
// read as text, and every wait ends at a deadline so a broken case fails instead of hanging.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/process/HeadlessTerminal.h"
#include "tests/support/TerminalFixture.h"

namespace pallux::test_support {

using namespace std::chrono_literals;

// Generous: CI machines are slow and busy, and a passing case never waits this long.
inline constexpr std::chrono::milliseconds sessionWaitLimit = 20s;

// What the host's two closures were called with.
class SessionReports {
public:
    void ended(std::optional<int32_t> exitCode) {
        std::lock_guard guard(mutex_);
        ends_.push_back(exitCode);
        changed_.notify_all();
    }
    void failed(const LocalProcessError& error) {
        std::lock_guard guard(mutex_);
        failures_.push_back(error);
        changed_.notify_all();
    }
    std::vector<std::optional<int32_t>> ends() {
        std::lock_guard guard(mutex_);
        return ends_;
    }
    std::vector<LocalProcessError> failures() {
        std::lock_guard guard(mutex_);
        return failures_;
    }
    bool waitForEnds(size_t count, std::chrono::milliseconds limit = sessionWaitLimit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ends_.size() >= count; });
    }
    bool waitForFailures(size_t count, std::chrono::milliseconds limit = sessionWaitLimit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return failures_.size() >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<int32_t>> ends_;
    std::vector<LocalProcessError> failures_;
};

class HeadlessSession {
public:
    struct Settings {
        TerminalOptions options = optionsOfSize(80, 24);
        std::shared_ptr<platform::DispatchQueue> queue = nullptr;
        bool directDelivery = false;
        // Off: a failed launch is written on the screen instead.
        bool reportLaunchFailure = false;
    };

    HeadlessSession() : HeadlessSession(Settings{}) {}
    explicit HeadlessSession(Settings settings) {
        // The closures hold the reports, which may be called on the delivery queue while this ends.
        auto failure = settings.reportLaunchFailure
                           ? HeadlessTerminal::LaunchFailureHandler(
                                 [reports = reports_](const LocalProcessError& e) { reports->failed(e); })
                           : HeadlessTerminal::LaunchFailureHandler();
        host_ = HeadlessTerminal::make(
            std::move(settings.queue), std::move(settings.options), settings.directDelivery,
            std::move(failure), [reports = reports_](std::optional<int32_t> code) { reports->ended(code); });
    }
    ~HeadlessSession() {
        // A child still running is asked to end and given a bounded time; the process kills it
        // once it is released in any case.
        if (const auto process = host_->process(); process && process->running()) {
            const size_t ended = reports_->ends().size();
            process->terminate();
            reports_->waitForEnds(ended + 1, 5s);
        }
    }
    HeadlessSession(const HeadlessSession&) = delete;
    HeadlessSession& operator=(const HeadlessSession&) = delete;

    HeadlessTerminal& host() { return *host_; }
    const std::shared_ptr<HeadlessTerminal>& hostPointer() { return host_; }
    Terminal& terminal() { return *host_->terminal(); }
    SessionReports& reports() { return *reports_; }

    void start(const std::string& executable, const std::vector<std::string>& args,
               const std::optional<std::vector<std::string>>& environment = std::nullopt,
               const std::optional<std::string>& currentDirectory = std::nullopt) {
        host_->process()->startProcess(executable, args, environment, std::nullopt, currentDirectory);
    }

    // The rows shown, right-trimmed.
    std::vector<std::string> screenRows() {
        std::vector<std::string> out;
        const auto snapshot =
            host_->terminalContentSnapshot(TerminalContentRegion::viewport(), Terminal::BufferKind::active);
        for (const auto& row : snapshot.rows) {
            std::string text = row.text();
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
            out.push_back(std::move(text));
        }
        return out;
    }
    std::string screen() {
        std::string out;
        for (const auto& row : screenRows())
            out += row + "\n";
        return out;
    }

    // Polls until `test` holds or the limit passes; the host has no event to wait on instead.
    static bool waitUntil(const std::function<bool()>& test,
                          std::chrono::milliseconds limit = sessionWaitLimit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (test()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    bool waitForScreen(const std::function<bool(const std::vector<std::string>&)>& test,
                       std::chrono::milliseconds limit = sessionWaitLimit) {
        return waitUntil([&] { return test(screenRows()); }, limit);
    }
    bool waitForText(const std::string& text, std::chrono::milliseconds limit = sessionWaitLimit) {
        return waitForScreen([&](const auto& rows) { return contains(rows, text); }, limit);
    }
    // A row that is exactly `text`.
    bool waitForRow(const std::string& text, std::chrono::milliseconds limit = sessionWaitLimit) {
        return waitForScreen(
            [&](const auto& rows) {
                for (const auto& row : rows)
                    if (row == text) return true;
                return false;
            },
            limit);
    }
    static bool contains(const std::vector<std::string>& rows, const std::string& text) {
        for (const auto& row : rows)
            if (row.find(text) != std::string::npos) return true;
        return false;
    }

    // The exit the host reported: none at the limit, else the exit code (none for a signal).
    std::optional<std::optional<int32_t>> waitForEnd(std::chrono::milliseconds limit = sessionWaitLimit) {
        if (!reports_->waitForEnds(1, limit)) return std::nullopt;
        return reports_->ends().front();
    }

private:
    std::shared_ptr<SessionReports> reports_ = std::make_shared<SessionReports>();
    std::shared_ptr<HeadlessTerminal> host_;
};

// A scratch folder with a private home and temporary folder, removed at the end.
class ScratchHome {
public:
    ScratchHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "headless-XXXXXX").string();
        if (::mkdtemp(pattern.data())) root_ = pattern;
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(tmp());
    }
    ~ScratchHome() {
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    bool valid() const { return !root_.empty(); }
    std::filesystem::path root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path tmp() const { return root_ / "tmp"; }

    // A small, fixed environment: nothing of the test runner's own leaks into the child.
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> env = {
            "TERM=xterm-256color",      "LANG=C.UTF-8", "PATH=" + systemPath(), "HOME=" + home().string(),
            "TMPDIR=" + tmp().string(),
        };
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    static std::string systemPath() { return "/usr/local/bin:/usr/bin:/bin"; }

private:
    std::filesystem::path root_;
};

// The program's path in the system folders; none when it is not installed.
inline std::optional<std::string> findProgram(const std::string& name) {
    for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin"}) {
        const std::string path = std::string(folder) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

inline std::string notInstalled(const std::string& name) {
    return name + " is not installed in /usr/local/bin, /usr/bin or /bin (scripts/install-deps installs it)";
}

} // namespace pallux::test_support
