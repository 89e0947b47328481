#include "platform/ui/QtMainQueue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/dispatch/MainQueue.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Runs only Qt's events (never the main queue's run loop) until `predicate` holds.
bool runQtEventsUntil(const std::function<bool()>& predicate) {
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

TEST(QtMainQueue, RunsTheMainQueuesWorkInQtsEventLoopInOrder) {
    MainQueue& main = MainQueue::shared();
    main.drain();
    std::vector<int> order;
    // Waiting in the run loop before the binding: handed to the event loop first.
    main.async([&] { order.push_back(1); });
    bindMainQueueToQtEventLoop();
    std::thread other([&] { main.async([&] { order.push_back(2); }); });
    other.join();
    // Delayed work goes through a timer of the event loop.
    main.asyncAfter(MainQueue::Clock::now() + 30ms, [&] { order.push_back(3); });
    EXPECT_EQ(main.drain(), 0u);
    EXPECT_TRUE(runQtEventsUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    bool current = false;
    main.async([&] { current = main.isCurrent(); });
    EXPECT_TRUE(runQtEventsUntil([&] { return current; }));
    main.bindPoster({});
}

} // namespace
} // namespace platform
