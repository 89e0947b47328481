#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/view/TerminalViewTimer.h"

namespace pallux::test_support {

// The timers a fake host started, in order: each fires only when a test says so, and only while
// the component still holds its handle.
class FakeViewTimers {
public:
    struct Entry {
        int milliseconds = 0;
        std::function<void()> fire;
        bool cancelled = false;
    };

    std::unique_ptr<TerminalViewTimer> start(int milliseconds, std::function<void()> fire) {
        auto entry = std::make_shared<Entry>(Entry{milliseconds, std::move(fire)});
        started.push_back(entry);
        return std::make_unique<Handle>(std::move(entry));
    }

    bool empty() const { return started.empty(); }
    const Entry& last() const { return *started.back(); }
    // Whether the last timer started is still held.
    bool lastRunning() const { return !started.empty() && !started.back()->cancelled; }
    // Fires the last timer started; false (and nothing runs) when its handle is gone.
    bool fireLast() {
        if (!lastRunning()) return false;
        // The entry stays alive while `fire` drops the handle.
        const auto entry = started.back();
        entry->fire();
        return true;
    }

    std::vector<std::shared_ptr<Entry>> started;

private:
    class Handle final : public TerminalViewTimer {
    public:
        explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        ~Handle() override { entry_->cancelled = true; }
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;

    private:
        std::shared_ptr<Entry> entry_;
    };
};

} // namespace pallux::test_support
