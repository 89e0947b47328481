#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

// The process's main queue. The application binds it to its event loop with `bindPoster`; until
// then (and in tests) it is a run loop that the main thread drives with `drain` and `runUntil`.
class MainQueue final : public DispatchQueue {
public:
    // Gets every block with how long to wait before running it (zero for immediate work).
    using Poster = std::function<void(std::function<void()> block, std::chrono::nanoseconds delay)>;

    static MainQueue& shared();

    const std::string& label() const override;
    // True on the main thread, and inside any block this queue is running.
    bool isCurrent() const override;

    // Hands all later work, and the work still waiting in the run loop, to `poster`. An empty
    // function returns to the run loop; what the poster already has stays with it.
    void bindPoster(Poster poster);

    // Run loop, main thread only. Runs every block that is due now, including blocks that those
    // blocks queue and that are due too; answers how many ran.
    std::size_t drain();
    // Runs work as it becomes due until `predicate` holds or `timeout` has passed, sleeping while
    // there is nothing to run (the predicate is looked at after every block, and every few
    // milliseconds while asleep). Answers whether the predicate held.
    bool runUntil(std::function<bool()> predicate, std::chrono::nanoseconds timeout);

protected:
    void submit(std::function<void()> block, std::optional<TimePoint> deadline) override;

private:
    MainQueue();
    ~MainQueue() override;

    struct State;
    // Runs one due block; false when none was due.
    bool runOneDue();

    std::unique_ptr<State> state_;
};

} // namespace platform
