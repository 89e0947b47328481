#pragma once

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/dispatch/DispatchQoS.h"
#include "platform/dispatch/DispatchQueue.h"

namespace platform {

// A queue with its own thread that runs one block at a time: immediate blocks in the order they
// were submitted, timed blocks once their deadline passes, by deadline and then by submission.
//
// Destroying the queue stops it taking work, runs the immediate blocks already queued (and timed
// ones already due), drops the timed blocks still waiting and joins the thread. A queue may be
// destroyed from one of its own blocks; its thread then finishes the queued blocks and ends by itself.
class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label, DispatchQoS qos = DispatchQoS::defaultQoS);
    ~SerialQueue() override;

    const std::string& label() const override;
    bool isCurrent() const override;
    DispatchQoS qos() const { return qos_; }

    // Runs `fn` on the queue and waits for it; answers what `fn` returns and rethrows what it
    // throws. Calling it from the queue's own thread would wait for itself: a fatal error.
    template <typename Fn> std::invoke_result_t<std::decay_t<Fn>&> sync(Fn&& fn) {
        using Result = std::invoke_result_t<std::decay_t<Fn>&>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Fn>(fn));
        auto result = task->get_future();
        submitForSync([task] { (*task)(); });
        return result.get();
    }

protected:
    void submit(std::function<void()> block, std::optional<TimePoint> deadline) override;

private:
    struct State;
    static void runWorker(std::shared_ptr<State> state, DispatchQoS qos);
    void submitForSync(std::function<void()> block);

    DispatchQoS qos_;
    // Shared with the thread, which may outlive this object when the queue is destroyed from
    // its own thread.
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace platform
