#include "engine/emulation/TerminalOscEventDispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/thread/ThreadInfo.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::bytesOf;

TerminalOscEvent event(int64_t code, std::string_view payload, Position cursor = {}) {
    auto b = bytesOf(payload);
    return {code, {b.begin(), b.end()}, cursor};
}

// Holds the delivery queue until released, so that publishes pile up behind it and are still
// queued when the test acts on an observation.
class QueueGate {
public:
    explicit QueueGate(platform::SerialQueue& queue) {
        queue.async([opened = open_.get_future().share()] { opened.wait(); });
    }
    ~QueueGate() { release(); }
    void release() {
        if (released_) return;
        released_ = true;
        open_.set_value();
    }

private:
    std::promise<void> open_;
    bool released_ = false;
};

// One flag that another thread sets and this one waits for.
class Signal {
public:
    void set() {
        {
            std::lock_guard guard(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// Observers that write into one log, touched only on the delivery queue; read it with `seen()`.
class OscEventDispatcherTest : public ::testing::Test {
protected:
    struct Entry {
        char observer;
        TerminalOscEvent event;
    };

    TerminalOscEventDispatcher::Handler recorder(char observer) {
        return [this, observer](const TerminalOscEvent& e) { log_.push_back({observer, e}); };
    }

    std::shared_ptr<TerminalOscObservation> observe(char observer) {
        return dispatcher.observe(recorder(observer));
    }

    // The codes `observer` received, once everything published so far has been delivered.
    std::vector<int64_t> codesSeenBy(char observer) {
        std::vector<int64_t> codes;
        for (const auto& entry : seen())
            if (entry.observer == observer) codes.push_back(entry.event.code);
        return codes;
    }

    std::vector<Entry> seen() {
        return dispatcher.deliveryQueue().sync([this] { return log_; });
    }

    void publish(int64_t code) { dispatcher.publish(code, bytesOf("x"), {}); }

    std::vector<Entry> log_;
    TerminalOscEventDispatcher dispatcher; // last: drained before the log goes
};

TEST_F(OscEventDispatcherTest, EveryObserverGetsEveryEventInPublishOrderOnTheDeliveryQueue) {
    struct Delivery {
        char observer;
        TerminalOscEvent event;
        std::string threadName;
        std::thread::id thread;
    };
    std::vector<Delivery> deliveries;
    auto handler = [&deliveries](char observer) {
        return [&deliveries, observer](const TerminalOscEvent& e) {
            deliveries.push_back(
                {observer, e, platform::ThreadInfo::currentName(), std::this_thread::get_id()});
        };
    };
    auto a = dispatcher.observe(handler('a'));
    auto b = dispatcher.observe(handler('b'));

    constexpr int count = 200;
    std::thread::id publisher;
    std::thread([&] {
        publisher = std::this_thread::get_id();
        std::string buffer; // reused, as the parser reuses its own: events must own their bytes
        for (int i = 0; i < count; ++i) {
            buffer = "payload " + std::to_string(i);
            dispatcher.publish(i, bytesOf(buffer), {i, 2 * i});
            buffer.assign(buffer.size(), '!');
        }
    }).join();
    auto got = dispatcher.deliveryQueue().sync([&] { return deliveries; });

    ASSERT_EQ(got.size(), size_t(2 * count));
    for (int i = 0; i < count; ++i) {
        const auto expected = event(i, "payload " + std::to_string(i), {i, 2 * i});
        for (int k = 0; k < 2; ++k) {
            const auto& d = got[2 * i + k];
            EXPECT_EQ(d.observer, k == 0 ? 'a' : 'b') << "event " << i;
            EXPECT_EQ(d.event, expected) << "event " << i;
            EXPECT_EQ(d.threadName, "org.pallux.osc-events");
            EXPECT_NE(d.thread, publisher);
        }
    }
}

TEST_F(OscEventDispatcherTest, ObserverThatCancelsItselfInItsHandlerGetsNothingMore) {
    std::shared_ptr<TerminalOscObservation> self, late;
    self = dispatcher.observe([&](const TerminalOscEvent& e) {
        log_.push_back({'s', e});
        self->cancel();
        // Observing from a handler must not deadlock; the events already queued are not for it.
        if (!late) late = observe('l');
    });
    auto other = observe('o');
    {
        QueueGate gate(dispatcher.deliveryQueue());
        for (int code = 1; code <= 3; ++code)
            publish(code);
    }
    seen();
    publish(4);

    EXPECT_EQ(codesSeenBy('s'), (std::vector<int64_t>{1}));
    EXPECT_EQ(codesSeenBy('o'), (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(codesSeenBy('l'), (std::vector<int64_t>{4}));
}

TEST_F(OscEventDispatcherTest, AnObserverDroppedFromItsOwnHandlerGetsNothingMore) {
    std::shared_ptr<TerminalOscObservation> self = dispatcher.observe([&](const TerminalOscEvent& e) {
        log_.push_back({'s', e});
        self.reset();
    });
    auto other = observe('o');
    {
        QueueGate gate(dispatcher.deliveryQueue());
        publish(1);
        publish(2);
    }

    EXPECT_EQ(codesSeenBy('s'), (std::vector<int64_t>{1}));
    EXPECT_EQ(codesSeenBy('o'), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(dispatcher.registrationCount(), 1);
}

// Ending an observation from outside while its events wait on the queue.
class ObservationEndedWhileQueued : public OscEventDispatcherTest,
                                    public ::testing::WithParamInterface<bool> {};

TEST_P(ObservationEndedWhileQueued, GetsNoneOfTheQueuedEvents) {
    const bool byDropping = GetParam();
    auto ended = observe('e');
    auto kept = observe('k');
    {
        QueueGate gate(dispatcher.deliveryQueue());
        for (int code = 1; code <= 3; ++code)
            publish(code);
        if (byDropping)
            ended.reset();
        else
            ended->cancel();
    }

    EXPECT_EQ(codesSeenBy('e'), std::vector<int64_t>{});
    EXPECT_EQ(codesSeenBy('k'), (std::vector<int64_t>{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(OscEventDispatcherTest, ObservationEndedWhileQueued, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "byDropping" : "byCancel"; });

TEST_F(OscEventDispatcherTest, RegistrationCountFollowsObserveAndCancelWhichMayRepeat) {
    EXPECT_EQ(dispatcher.registrationCount(), 0);
    auto a = observe('a');
    auto b = observe('b');
    auto c = observe('c');
    auto d = observe('d');
    EXPECT_EQ(dispatcher.registrationCount(), 4);

    b->cancel();
    EXPECT_EQ(dispatcher.registrationCount(), 3);
    b->cancel();
    dispatcher.cancel(1000); // never handed out
    EXPECT_EQ(dispatcher.registrationCount(), 3);

    publish(7);
    std::string order;
    for (const auto& entry : seen())
        order += entry.observer;
    EXPECT_EQ(order, "acd"); // the rest keep their registration order

    b.reset(); // already cancelled: releasing it changes nothing
    EXPECT_EQ(dispatcher.registrationCount(), 3);
    c.reset();
    d.reset();
    EXPECT_EQ(dispatcher.registrationCount(), 1);
    a->cancel();
    EXPECT_EQ(dispatcher.registrationCount(), 0);
}

TEST_F(OscEventDispatcherTest, AHandlerWhoseReleaseEndsAnotherObservationDoesNotDeadlock) {
    auto inner = observe('i');
    auto outer = dispatcher.observe([held = std::move(inner)](const TerminalOscEvent&) {});
    EXPECT_EQ(dispatcher.registrationCount(), 2);
    outer->cancel(); // drops the handler, and with it the only reference to `inner`
    EXPECT_EQ(dispatcher.registrationCount(), 0);
}

TEST_F(OscEventDispatcherTest, EventsPublishedWhileNobodyObservesAreNeverDelivered) {
    auto first = observe('f');
    first->cancel();
    QueueGate gate(dispatcher.deliveryQueue());
    publish(1); // nobody observes any more
    auto later = observe('l');
    publish(2);
    gate.release();

    EXPECT_EQ(codesSeenBy('f'), std::vector<int64_t>{});
    EXPECT_EQ(codesSeenBy('l'), (std::vector<int64_t>{2}));
}

// An observer stuck in its handler while a program keeps sending: the undelivered events stay
// within the bound by losing the oldest, and the newest always get through.
class OscEventDispatcherBound : public ::testing::Test {
protected:
    static constexpr size_t payloadBytes = 1000;
    static constexpr size_t eventCost = payloadBytes + TerminalOscEventDispatcher::pendingEventOverheadBytes;
    static constexpr size_t eventsThatFit = 5;

    // A failing check must not leave the observer stuck, or the dispatcher would wait for it.
    ~OscEventDispatcherBound() override { released.set(); }

    // Blocks in its first delivery until `release`, so that every later publish stays queued.
    void startStuckObserver() {
        observation = dispatcher.observe([this](const TerminalOscEvent& e) {
            delivered.push_back(e.code);
            lastPayloadSize = e.payload.size();
            if (delivered.size() == 1) {
                entered.set();
                released.wait();
            }
        });
        dispatcher.publish(0, bytesOf("first"), {});
        entered.wait();
    }

    void publishSized(int64_t code, size_t size) {
        const std::string payload(size, static_cast<char>('a' + code % 26));
        dispatcher.publish(code, bytesOf(payload), {});
    }

    std::vector<int64_t> deliveredAfterRelease() {
        released.set();
        return dispatcher.deliveryQueue().sync([this] { return delivered; });
    }

    Signal entered, released;
    // Touched on the delivery queue only.
    std::vector<int64_t> delivered;
    size_t lastPayloadSize = 0;
    TerminalOscEventDispatcher dispatcher{eventsThatFit * eventCost};
    std::shared_ptr<TerminalOscObservation> observation;
};

TEST_F(OscEventDispatcherBound, DropsTheOldestUndeliveredEventsOnceOverTheBound) {
    startStuckObserver();
    for (int64_t code = 1; code <= 12; ++code)
        publishSized(code, payloadBytes);

    // The event being delivered has left the queue; of the twelve queued only the last five fit.
    EXPECT_EQ(deliveredAfterRelease(), (std::vector<int64_t>{0, 8, 9, 10, 11, 12}));
    EXPECT_EQ(dispatcher.droppedEventCount(), 7u);

    // Once drained, the queue takes a full load again.
    const auto before = dispatcher.droppedEventCount();
    for (int64_t code = 20; code < 20 + int64_t(eventsThatFit); ++code)
        publishSized(code, payloadBytes);
    EXPECT_EQ(dispatcher.deliveryQueue().sync([this] { return delivered.size(); }), 6 + eventsThatFit);
    EXPECT_EQ(dispatcher.droppedEventCount(), before);
}

TEST_F(OscEventDispatcherBound, AnEventLargerThanTheBoundStillGetsThroughWhole) {
    startStuckObserver();
    publishSized(1, payloadBytes);
    const size_t big = 3 * eventsThatFit * eventCost;
    publishSized(2, big);

    EXPECT_EQ(deliveredAfterRelease(), (std::vector<int64_t>{0, 2}));
    EXPECT_EQ(dispatcher.droppedEventCount(), 1u);
    EXPECT_EQ(dispatcher.deliveryQueue().sync([this] { return lastPayloadSize; }), big);
}

TEST_F(OscEventDispatcherBound, AFloodOfEmptyStringsIsBoundedToo) {
    startStuckObserver();
    const size_t fit = eventsThatFit * eventCost / TerminalOscEventDispatcher::pendingEventOverheadBytes;
    for (int64_t code = 1; code <= int64_t(fit) + 100; ++code)
        dispatcher.publish(code, {}, {});

    const auto got = deliveredAfterRelease();
    ASSERT_EQ(got.size(), 1 + fit);
    EXPECT_EQ(got[1], 101);
    EXPECT_EQ(got.back(), int64_t(fit) + 100);
}

TEST(OscEventDispatcherLifetime, DestroyedWithEventsQueuedDeliversAPrefixAndNothingAfter) {
    std::vector<int64_t> codes; // written on the delivery queue, read after it has stopped
    auto dispatcher = std::make_unique<TerminalOscEventDispatcher>();
    auto observation = dispatcher->observe([&codes](const TerminalOscEvent& e) { codes.push_back(e.code); });
    {
        QueueGate gate(dispatcher->deliveryQueue());
        for (int code = 0; code < 500; ++code)
            dispatcher->publish(code, bytesOf("payload"), {});
    }
    dispatcher.reset(); // the queue is most likely still full here

    ASSERT_LE(codes.size(), 500u);
    for (size_t i = 0; i < codes.size(); ++i)
        ASSERT_EQ(codes[i], int64_t(i));
    // The observation outlives the dispatcher.
    observation->cancel();
    observation.reset();
}

TEST(OscEventDispatcherLifetime, DestroyedFromItsOwnHandlerWithEventsQueued) {
    auto dispatcher = std::make_unique<TerminalOscEventDispatcher>();
    Signal handlerGone;
    // Dies with the last copy of the handler, that is, after the last queued delivery.
    std::shared_ptr<int> sentinel(new int(0), [&handlerGone](int* p) {
        delete p;
        handlerGone.set();
    });
    int calls = 0;
    auto observation =
        dispatcher->observe([&dispatcher, &calls, sentinel = std::move(sentinel)](const TerminalOscEvent&) {
            ++calls;
            dispatcher.reset();
        });
    {
        QueueGate gate(dispatcher->deliveryQueue());
        for (int code = 0; code < 5; ++code)
            dispatcher->publish(code, bytesOf("payload"), {});
    } // from here on only the handler touches `dispatcher`
    handlerGone.wait();

    EXPECT_EQ(calls, 1); // the queued events found no registration left
    observation.reset();
}

} // namespace
} // namespace pallux
