// Runs in processes of its own: with both profiling switches on, and with both off.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/screen/TerminalLock.h"
#include "platform/log/Profiling.h"
#include "platform/thread/ThreadInfo.h"

namespace pallux {
namespace {

using namespace std::chrono_literals;
namespace Signposts = platform::Signposts;

// The test makes two threads wait in turn for a lock the main thread holds, then checks how those
// waits and holds were attributed. The kind of thread, taken from its name, decides the owner:
// timer, other or main. Results are read both as summaries and as signpost records, and with
// profiling off both must be empty.
bool expectProfiling() {
    const char* v = std::getenv("VELM_EXPECT_PROFILING");
    if (!v || (std::string(v) != "0" && std::string(v) != "1")) {
        ADD_FAILURE() << "VELM_EXPECT_PROFILING must be 0 or 1; run this test through ctest";
        return false;
    }
    return std::string(v) == "1";
}

// One contended acquisition from a thread with the given name, while the main thread holds the lock.
void waitFromThreadNamed(TerminalLock& lock, const std::string& name) {
    // Taken before the waiter starts, so the waiter cannot get the lock without contention.
    lock.lock();
    std::thread waiter([&] {
        // The name must be set before locking, since the wait is attributed to the thread that
        // performs it.
        if (!name.empty()) platform::ThreadInfo::setCurrentName(name);
        lock.lock();
        lock.unlock();
    });
    // Releasing only once the waiter is counted guarantees that a wait really takes place.
    while (lock.waitingThreadCount() == 0)
        std::this_thread::sleep_for(200us);
    lock.unlock();
    waiter.join();
}

TEST(TerminalLockProfiling, WaitsAndHoldsAreMeasuredPerThreadKind) {
    const bool on = expectProfiling();
    // The sink runs on the waiter threads as well as the main thread, so the vector needs a guard.
    std::mutex recordsMutex;
    std::vector<std::string> records;
    Signposts::setSink([&](const platform::SignpostRecord& r) {
        std::lock_guard guard(recordsMutex);
        records.push_back(std::string(r.phase == platform::SignpostPhase::begin ? "begin " : "end ") +
                          std::string(r.name) + (r.message.empty() ? "" : " " + r.message));
    });
    platform::TerminalProfiling::reset();

    TerminalLock lock;
    waitFromThreadNamed(lock, "pallux-io-timers-2");
    waitFromThreadNamed(lock, "");
    // The sink refers to locals of this test. Both waiters are joined by now, so the records can
    // be read without the mutex.
    Signposts::setSink(nullptr);

    const auto summaries = platform::TerminalProfiling::summaries();
    if (!on) {
        EXPECT_TRUE(summaries.empty());
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(platform::TerminalProfiling::report(), "");
        return;
    }
    auto find = [&](const std::string& event, const std::string& owner) -> const platform::IntervalSummary* {
        for (const auto& s : summaries)
            if (s.event == event && s.owner == owner) return &s;
        return nullptr;
    };
    // Stops the test when the entry is absent, because the next line dereferences the pointer.
    ASSERT_TRUE(find("Lock.Wait", "timer"));
    EXPECT_EQ(find("Lock.Wait", "timer")->count, 1);
    ASSERT_TRUE(find("Lock.Wait", "other"));
    EXPECT_FALSE(find("Lock.Wait", "main")); // the main thread never waited
    ASSERT_TRUE(find("Lock.Hold", "main"));
    // The main thread takes the lock once per call of the helper, hence 2; each waiter holds it
    // once.
    EXPECT_EQ(find("Lock.Hold", "main")->count, 2);
    EXPECT_EQ(find("Lock.Hold", "timer")->count, 1);
    EXPECT_EQ(find("Lock.Hold", "other")->count, 1);

    // Looks for a whole line anywhere, as the order between threads is not fixed.
    const auto has = [&](const std::string& line) {
        return std::find(records.begin(), records.end(), line) != records.end();
    };
    EXPECT_TRUE(has("begin Lock.Wait owner=timer"));
    EXPECT_TRUE(has("begin Lock.Wait owner=other"));
    EXPECT_TRUE(has("begin Lock.Hold owner=main"));
    EXPECT_TRUE(has("end Lock.Hold"));
}

} // namespace
} // namespace pallux
