#pragma once

// Test doubles of the model's services: a clock driven by hand, terminals that record what the
// model asks of them, and a model over a scratch folder and settings store.

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/VelmModel.h"
#include "platform/dispatch/MainQueue.h"

namespace velm::test_support {

// Time moves only in `advance`, which runs the work that falls due on the way, in order.
class ManualClock final : public ModelClock {
public:
    Date now() override { return date_; }

    std::unique_ptr<ScheduledWork> after(Duration delay, std::function<void()> work) override {
        return add(delay, std::nullopt, std::move(work));
    }
    std::unique_ptr<ScheduledWork> every(Duration interval, std::function<void()> work) override {
        return add(interval, interval, std::move(work));
    }

    void advance(Duration span) {
        const Duration target = elapsed_ + span;
        for (;;) {
            std::erase_if(entries_, [](const auto& e) { return e->cancelled; });
            auto next = std::min_element(entries_.begin(), entries_.end(),
                                         [](const auto& a, const auto& b) { return a->due < b->due; });
            if (next == entries_.end() || (*next)->due > target) break;
            const auto entry = *next;
            date_ += entry->due - elapsed_;
            elapsed_ = entry->due;
            if (entry->interval)
                entry->due += *entry->interval;
            else
                entry->cancelled = true;
            entry->work();
        }
        date_ += target - elapsed_;
        elapsed_ = target;
    }
    // Scheduled work that has not run or been cancelled.
    size_t pending() {
        return size_t(
            std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e->cancelled; }));
    }

private:
    struct Entry {
        Duration due;
        std::optional<Duration> interval;
        std::function<void()> work;
        bool cancelled = false;
    };
    class Handle final : public ScheduledWork {
    public:
        explicit Handle(std::weak_ptr<Entry> entry) : entry_(std::move(entry)) {}
        ~Handle() override { cancel(); }
        void cancel() override {
            if (const auto e = entry_.lock()) e->cancelled = true;
        }

    private:
        std::weak_ptr<Entry> entry_;
    };

    std::unique_ptr<ScheduledWork> add(Duration delay, std::optional<Duration> interval,
                                       std::function<void()> work) {
        auto entry = std::make_shared<Entry>(Entry{elapsed_ + delay, interval, std::move(work)});
        entries_.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    Date date_ = std::chrono::system_clock::now();
    Duration elapsed_{0};
    std::vector<std::shared_ptr<Entry>> entries_;
};

// A terminal that records the model's requests; the test plays the child's side.
class FakeTerminal final : public PaneTerminal {
public:
    struct Start {
        std::string executable;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        std::optional<std::string> execName;
        std::string directory;
    };

    void setEvents(PaneTerminalEvents* e) override { events = e; }
    void startProcess(const std::string& executable, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment, const std::optional<std::string>& execName,
                      const std::string& directory) override {
        // As the process host does: no second child while one is still ending.
        if (pending) return events->processFailedToStart("alreadyRunning");
        starts.push_back({executable, args, environment, execName, directory});
        running = pending = true;
        pid = nextPid++;
    }
    bool processRunning() override { return running; }
    bool processPending() override { return pending; }
    pid_t shellPid() override { return running ? pid : 0; }
    void terminate() override { ++terminations; }
    void feed(std::string_view text) override { fed += text; }
    void applyStyle(const PaneStyle& s) override { styles.push_back(s); }

    // The child ends and its end is reported.
    void exit(std::optional<int32_t> code) {
        running = pending = false;
        events->processTerminated(code);
    }

    PaneTerminalEvents* events = nullptr;
    std::vector<Start> starts;
    std::string fed;
    std::vector<PaneStyle> styles;
    int terminations = 0;
    bool running = false;
    bool pending = false;
    pid_t pid = 0;
    static inline pid_t nextPid = 1000;
};

class FakeTerminals final : public PaneTerminalFactory {
public:
    std::unique_ptr<PaneTerminal> makeTerminal(Pane&) override { return std::make_unique<FakeTerminal>(); }
};

inline FakeTerminal& fake(Pane& pane) {
    return static_cast<FakeTerminal&>(pane.terminal());
}

// A model over a scratch layout folder and settings store, with a hand-driven clock and, unless a
// test gives others, fake terminals and an environment that is there at once.
struct ModelFixture {
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath("settings.ini"), {}};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ShellEnvironment captured;
    std::shared_ptr<VelmModel> model;

    explicit ModelFixture(std::shared_ptr<PaneTerminalFactory> terminals = std::make_shared<FakeTerminals>(),
                          std::function<void(VelmModelServices&)> adjust = {}) {
        Defaults::registerDefaults(defaults);
        captured.variables = {
            {"HOME", dir.path().toStdString()}, {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
        VelmModelServices services;
        services.defaults = &defaults;
        services.clock = clock;
        services.terminals = std::move(terminals);
        services.captureEnvironment = [this](double, std::function<void(ShellEnvironment)> completion) {
            platform::MainQueue::shared().async(
                [environment = captured, completion] { completion(environment); });
        };
        if (adjust) adjust(services);
        model = std::make_shared<VelmModel>(LayoutStore(layoutFolder()), services);
    }
    // Work the model left queued finds it gone and does nothing.
    ~ModelFixture() {
        model.reset();
        drain();
    }
    std::filesystem::path layoutFolder() const {
        return std::filesystem::path(dir.path().toStdString()) / "Workspaces";
    }
    // Runs the work the model queued on the main queue.
    void drain() { platform::MainQueue::shared().drain(); }
};

} // namespace velm::test_support
