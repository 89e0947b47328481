/*
 * Checks the order, thread and number of closure calls when bytes and events come from the main
 * thread and from others. Work queued to the main thread does not run until runUntil is called,
 * which lets the tests look at the state before and after a drain. Both classes that queue a block
 * are made with make_shared, because the block reaches them through weak_from_this.
 */
#include "engine/view/TerminalInputSender.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/view/TerminalEventQueue.h"
#include "engine/view/ViewTestSupport.h"

namespace pallux {
namespace {

using test_support::runUntil;

TEST(TerminalInputSender, DeliversBatchesFromAnyThreadInTheOrderTheyWereSent) {
    TerminalInputSender sender;
    std::vector<std::string> delivered;
    int registered = 0;
    int notices = 0;
    std::mutex registeredLock;
    auto delivery = std::make_shared<TerminalInputMainActorDelivery>([&](const std::vector<uint8_t>& bytes) {
        delivered.emplace_back(bytes.begin(), bytes.end());
        // A batch sent from inside the sink follows the ones already taken.
        if (delivered.back() == "b1")
            sender.send(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("n"), 1));
    });
    TerminalInputSender::State state;
    state.registerInput = [&](const std::vector<uint8_t>&) {
        // Registration runs on the sending thread, so the counter needs a lock; the notice counter
        // is touched on the main thread alone.
        std::lock_guard guard(registeredLock);
        ++registered;
    };
    state.notifyUI = [&] { ++notices; };
    state.deliver = [delivery](const std::vector<uint8_t>& bytes) { delivery->enqueue(bytes); };
    state.deliverOnMain = state.deliver;
    sender.configure(state);

    const auto bytes = [](const char* text) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    };
    sender.send(bytes("m1"));
    // The join fixes the order: b1 has scheduled a drain and b2 has joined it before m2 is sent,
    // so m2 and the empty batch wait behind them.
    std::thread([&] {
        sender.send(bytes("b1"));
        sender.send(bytes("b2"));
    }).join();
    sender.send(bytes("m2"));
    sender.send(bytes(""));
    ASSERT_TRUE(runUntil([&] { return delivered.size() == 6 && notices == 6; }));
    // m1 was delivered inside its send. The drain then takes b1, b2, m2 and the empty batch in one
    // pass, and n, sent while b1 is handled, goes in the next.
    EXPECT_EQ(delivered, (std::vector<std::string>{"m1", "b1", "b2", "m2", "", "n"}));
    EXPECT_EQ(registered, 6);

    // A replaced delivery takes both paths; registration and the notice stay.
    std::vector<std::string> direct;
    std::mutex directLock;
    sender.replaceDelivery([&](const std::vector<uint8_t>& data) {
        std::lock_guard guard(directLock);
        direct.emplace_back(data.begin(), data.end());
    });
    sender.send(bytes("x"));
    std::thread([&] { sender.send(bytes("y")); }).join();
    // No waiting is needed: x was delivered inside send, and y on its own thread before the join.
    // Only y's notice is still queued.
    EXPECT_EQ(direct, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(registered, 8);
    ASSERT_TRUE(runUntil([&] { return notices == 8; }));
    EXPECT_EQ(delivered.size(), 6u);
}

TEST(TerminalEventQueue, CoalescesPostsAndDeliversInlineOnlyWhenAllowed) {
    auto queue = std::make_shared<TerminalEventQueue>();
    std::vector<TerminalEvent> handled;
    bool inlineAllowed = false;
    queue->configure([&](TerminalEvent event) { handled.push_back(event); }, [&] { return inlineAllowed; });

    // Not allowed (as with the terminal lock held): one drain for the lot, in raw-value order.
    queue->post(TerminalEvent::bell);
    queue->post(TerminalEvent::mouseModeChanged);
    queue->post(TerminalEvent::bell);
    queue->post(TerminalEvent::bufferActivated);
    EXPECT_TRUE(handled.empty());
    // The mask is 4 | 2 | 1 = 7: the second bell sets a bit that is already set, so four posts
    // give three calls and one drain.
    ASSERT_TRUE(runUntil([&] { return queue->drains() == 1; }));
    EXPECT_EQ(handled, (std::vector<TerminalEvent>{TerminalEvent::bufferActivated,
                                                   TerminalEvent::mouseModeChanged, TerminalEvent::bell}));

    // Allowed: handled before post returns, together with what was waiting; the drain that was on
    // its way then finds nothing.
    handled.clear();
    queue->post(TerminalEvent::programStatusChanged);
    inlineAllowed = true;
    queue->post(TerminalEvent::bell);
    EXPECT_EQ(handled,
              (std::vector<TerminalEvent>{TerminalEvent::bell, TerminalEvent::programStatusChanged}));
    // The inline post counted as drain 2; the block queued by programStatusChanged is drain 3 and
    // has nothing left to deliver.
    ASSERT_TRUE(runUntil([&] { return queue->drains() == 3; }));
    EXPECT_EQ(handled.size(), 2u);
    EXPECT_EQ(queue->posts(), 6);
}

} // namespace
} // namespace pallux
