/*
 * Exercises the watchdog against a real ViewTerminal: escape bytes go in through the fixture, and
 * the report the terminal makes of them is handed to the watchdog once the terminal lock is free.
 * Most tests move a clock by hand and run the timer's handler on their own thread, so deadlines
 * are checked to the millisecond without sleeping. One test lets the real timer fire, one holds a
 * firing and an invalidate() at a known point with two threads, and the death tests break the lock
 * rules on purpose.
 */
#include "engine/frame/SynchronizedOutputWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/emulation/Terminal.h"
#include "engine/screen/IOTimerQueue.h"
#include "tests/support/HeadlessSession.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using namespace std::chrono_literals;
using Clock = SynchronizedOutputWatchdog::Clock;
using TimePoint = SynchronizedOutputWatchdog::TimePoint;

// Records the terminal's synchronized-output notices (made under the terminal lock).
class SyncHost : public test_support::SendRecorder {
public:
    // Not atomic: written under the terminal lock, so a test reads it under that lock too. The two
    // flags below can be polled without it.
    std::vector<bool> changes;
    std::atomic<bool> ended{false};
    std::atomic<bool> endedOnTimerQueue{false};
    void synchronizedOutputChanged(Terminal&, bool active) override {
        changes.push_back(active);
        if (!active) {
            // Stored before `ended`, so a thread that sees `ended` true reads the settled answer
            // here.
            endedOnTimerQueue = IOTimerQueue::shared().isCurrent();
            ended = true;
        }
    }
};

// A view terminal whose watchdog reports reach the watchdog the way the feed transaction passes
// them on: parked under the terminal lock, handed over after it is released.
struct WatchdogFixture {
    // By default a hand-moved clock a day ahead of real time: the real timer's deadlines lie a day
    // away, so only the test's own firings run.
    explicit WatchdogFixture(bool realTime = false)
        : now(Clock::now() + 24h),
          watchdog(realTime ? SynchronizedOutputWatchdog::Now(Clock::now)
                            : SynchronizedOutputWatchdog::Now([this] { return now.load(); })) {
        // The callback runs inside feed(), with the terminal lock held, so it may only park the
        // report; calling update() from it would trip the watchdog's precondition.
        terminal = std::make_shared<ViewTerminal>(host, test_support::optionsOfSize(20, 5), nullptr,
                                                  [this](bool active, uint64_t generation) {
                                                      // A later report overwrites an earlier one: if one
                                                      // feed produced a begin and then an end, only the
                                                      // end would be handed over.
                                                      report = {active, generation};
                                                  });
        watchdog.attach(terminal);
    }

    void feed(std::string_view bytes) {
        double timeout = 0;
        terminal->terminalLock().withLock([&] {
            terminal->feed(bytes);
            timeout = terminal->synchronizedOutputTimeoutSeconds();
        });
        // Outside the lock scope on purpose. The report is cleared afterwards, so a later feed
        // that reports nothing does not replay this one.
        if (report) watchdog.update(report->first, report->second, timeout);
        report.reset();
    }
    bool active() {
        return terminal->terminalLock().withLock([&] { return terminal->synchronizedOutputActive(); });
    }
    void advance(Clock::duration d) { now = now.load() + d; }

    // Atomic because fire() may read it from another thread while the test thread owns the clock.
    std::atomic<TimePoint> now;
    std::shared_ptr<SyncHost> host = std::make_shared<SyncHost>();
    std::shared_ptr<ViewTerminal> terminal;
    std::optional<std::pair<bool, uint64_t>> report;
    // Last, so that it is invalidated before the rest goes.
    SynchronizedOutputWatchdog watchdog;
};

using Counters = SynchronizedOutputWatchdog::Counters;

// Walks one period through its whole life: armed by the begin, untouched by an early firing, ended
// at the deadline, and inert afterwards.
TEST(SynchronizedOutputWatchdog, ABeginThatNeverEndsIsEndedOnceAtTheTimeout) {
    WatchdogFixture f;
    f.feed("\x1b[?2026h");
    const auto state = f.watchdog.stateForTesting();
    ASSERT_EQ(state.armedGeneration, f.terminal->synchronizedOutputGeneration());
    EXPECT_EQ(state.armedDeadline, f.now.load() + 1s);

    // One millisecond short of the 1 s deadline: fire() returns early and leaves the period armed,
    // so the next firing can still end it.
    f.advance(999ms);
    f.watchdog.fireForTesting(); // a firing before the deadline
    EXPECT_TRUE(f.active());
    EXPECT_EQ(f.watchdog.counters().fired, 0);

    // Now the clock equals the deadline exactly. fire() turns back only when now is less than the
    // deadline, so equality counts as expired.
    f.advance(1ms);
    f.watchdog.fireForTesting();
    EXPECT_FALSE(f.active());
    EXPECT_EQ(f.watchdog.counters(), (Counters{.armed = 1, .rearmed = 0, .cancelled = 0, .fired = 1}));
    f.terminal->terminalLock().withLock([&] {
        EXPECT_EQ(f.terminal->synchronizedOutputWatchdogCounters().fired, 1);
        // The view terminal's own timer was never armed: the watchdog replaces it.
        EXPECT_EQ(f.terminal->synchronizedOutputWatchdogCounters().armed, 0);
        EXPECT_EQ(f.host->changes, (std::vector<bool>{true, false}));
    });
    EXPECT_FALSE(f.watchdog.stateForTesting().armedGeneration);

    // The first firing cleared the armed generation, so this one returns before it reaches the
    // counter or the terminal.
    f.advance(5s);
    f.watchdog.fireForTesting();
    EXPECT_EQ(f.watchdog.counters().fired, 1);
}

TEST(SynchronizedOutputWatchdog, AnEndWithinTheTimeoutCancels) {
    WatchdogFixture f;
    f.feed("\x1b[?2026h");
    f.advance(500ms);
    // The end carries the armed generation, so update() disarms, and the firing at 5.5 s finds
    // nothing to end.
    f.feed("X\x1b[?2026l");
    EXPECT_EQ(f.watchdog.counters(), (Counters{.armed = 1, .rearmed = 0, .cancelled = 1, .fired = 0}));
    f.advance(5s);
    f.watchdog.fireForTesting();
    EXPECT_EQ(f.watchdog.counters().fired, 0);
    f.terminal->terminalLock().withLock(
        [&] { EXPECT_EQ(f.terminal->synchronizedOutputWatchdogCounters().fired, 0); });
}

TEST(SynchronizedOutputWatchdog, OnlyALaterGenerationMovesTheDeadline) {
    constexpr uint64_t last = UINT64_MAX;
    struct Case {
        uint64_t armed;
        uint64_t next;
        bool rearms;
    };
    // The signed difference next - armed decides. 5 to 6 gives 1 and moves the deadline; 6 to 6
    // gives 0 and 6 to 5 gives -1, which do not. Across the wrap, the largest value to 0 gives 1,
    // and 0 to the largest gives -1.
    for (const Case& c : {Case{5, 6, true}, Case{6, 6, false}, Case{6, 5, false}, Case{last, 0, true},
                          Case{0, last, false}}) {
        WatchdogFixture f;
        // Reports are made up here and go straight to the watchdog; the terminal itself never
        // begins a period.
        f.watchdog.update(true, c.armed, 1.0);
        const TimePoint first = f.now.load() + 1s;
        f.advance(400ms);
        f.watchdog.update(true, c.next, 1.0);
        const auto state = f.watchdog.stateForTesting();
        const std::string label = std::to_string(c.armed) + " then " + std::to_string(c.next);
        EXPECT_EQ(state.counters.rearmed, c.rearms ? 1 : 0) << label;
        EXPECT_EQ(state.armedGeneration, c.rearms ? c.next : c.armed) << label;
        // A re-arm counts its second from the later call, so the deadline lies 1.4 s after the
        // start; otherwise it stays at 1 s.
        EXPECT_EQ(state.armedDeadline, c.rearms ? f.now.load() + 1s : first) << label;
    }

    // An end of the generation a re-arm replaced cancels nothing; the armed one's end does.
    WatchdogFixture f;
    f.watchdog.update(true, 5, 1.0);
    f.watchdog.update(true, 6, 1.0);
    f.watchdog.update(false, 5, 1.0);
    EXPECT_EQ(f.watchdog.stateForTesting().armedGeneration, 6u);
    f.watchdog.update(false, 6, 1.0);
    EXPECT_FALSE(f.watchdog.stateForTesting().armedGeneration);
    EXPECT_EQ(f.watchdog.counters(), (Counters{.armed = 1, .rearmed = 1, .cancelled = 1, .fired = 0}));
}

TEST(SynchronizedOutputWatchdog, AttachingAnotherTerminalCancelsTheArmedPeriod) {
    WatchdogFixture f;
    f.feed("\x1b[?2026h");
    // Attaching the terminal already watched returns early, so its running period survives and
    // nothing is counted.
    f.watchdog.attach(f.terminal);
    EXPECT_TRUE(f.watchdog.stateForTesting().armedGeneration);
    EXPECT_EQ(f.watchdog.counters().cancelled, 0);

    auto other = std::make_shared<Terminal>(std::weak_ptr<TerminalDelegate>(), test_support::optionsOfSize(20, 5));
    f.watchdog.attach(other);
    EXPECT_FALSE(f.watchdog.stateForTesting().armedGeneration);
    EXPECT_EQ(f.watchdog.counters().cancelled, 1);
    f.advance(5s);
    // The old terminal stays in synchronized output: the watchdog has let go of it and no longer
    // ends its periods.
    f.watchdog.fireForTesting();
    EXPECT_TRUE(f.active());
}

TEST(SynchronizedOutputWatchdog, FiresOnTheIOTimerQueueInRealTime) {
    WatchdogFixture f(/*realTime=*/true);
    // Must come before the begin, since the deadline is computed from the time-out read in that
    // same feed.
    f.terminal->terminalLock().withLock([&] { f.terminal->setSynchronizedOutputTimeoutSeconds(0.02); });
    f.feed("\x1b[?2026h");
    ASSERT_TRUE(test_support::HeadlessSession::waitUntil([&] { return f.host->ended.load(); }));
    EXPECT_TRUE(f.host->endedOnTimerQueue);
    EXPECT_FALSE(f.active());
    // Already 1 by the time `ended` is visible, because fire() counts before it enters the
    // terminal.
    EXPECT_EQ(f.watchdog.counters().fired, 1);
}

TEST(SynchronizedOutputWatchdog, InvalidateWaitsForAFiringInsideTheTerminal) {
    WatchdogFixture f;
    f.feed("\x1b[?2026h");
    f.advance(1s);

    // The firing gets stuck behind the terminal lock this thread holds.
    f.terminal->terminalLock().lock();
    std::thread firing([&] { f.watchdog.fireForTesting(); });
    // Once the firing thread queues for the terminal lock, it has passed fire()'s first block, so
    // callsInFlight is already 1. Reading that state also shows that the watchdog's lock is free
    // meanwhile.
    ASSERT_TRUE(test_support::HeadlessSession::waitUntil(
        [&] { return f.terminal->terminalLock().waitingThreadCount() == 1; }));
    EXPECT_EQ(f.watchdog.stateForTesting().callsInFlight, 1);

    bool endedBeforeInvalidateReturned = false;
    // On a thread of its own, because this one holds the terminal lock, which invalidate() forbids
    // its caller to hold. The flag is sampled right after the return, so a return that did not
    // wait would record false.
    std::thread closing([&] {
        f.watchdog.invalidate();
        endedBeforeInvalidateReturned = f.host->ended;
    });
    // The state reads as invalidated only once invalidate() sleeps on the condition.
    ASSERT_TRUE(
        test_support::HeadlessSession::waitUntil([&] { return f.watchdog.stateForTesting().invalidated; }));
    // Only now can the firing end the period, drop callsInFlight to 0 and wake invalidate().
    f.terminal->terminalLock().unlock();
    closing.join();
    firing.join();
    EXPECT_TRUE(endedBeforeInvalidateReturned);

    // Finished for good: later reports do nothing.
    f.watchdog.update(true, 99, 1.0);
    f.watchdog.attach(f.terminal);
    const auto state = f.watchdog.stateForTesting();
    EXPECT_FALSE(state.terminal);
    EXPECT_FALSE(state.armedGeneration);
    // Nothing is counted as cancelled: the firing had already cleared the armed generation when
    // invalidate() ran.
    EXPECT_EQ(state.counters, (Counters{.armed = 1, .rearmed = 0, .cancelled = 0, .fired = 1}));
}

TEST(SynchronizedOutputWatchdogDeathTest, TheTerminalLockIsNeverHeldWithTheWatchdogs) {
    // The IO timer queue's thread already runs: the child starts afresh instead of forking it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fixture has attached a terminal, which matters here: without one, update() returns
    // before it checks the lock.
    EXPECT_DEATH(
        {
            WatchdogFixture f;
            f.terminal->terminalLock().withLock([&] { f.watchdog.update(true, 1, 1.0); });
        },
        "update called with the terminal lock held");
    EXPECT_DEATH(
        {
            WatchdogFixture f;
            f.terminal->terminalLock().withLock([&] { f.watchdog.invalidate(); });
        },
        "invalidate called with the terminal lock held");
}

} // namespace
} // namespace pallux
