// Runs once per switch setting (see tests/CMakeLists.txt): the switches are read once per process, so
// each setting needs its own process. The expected outcome arrives in VELM_EXPECT_SIGNPOSTS and
// VELM_EXPECT_STATS rather than being worked out from the switch variables again.
#include "platform/log/Profiling.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// These tests check that two process-wide profiling switches, one for signposts and one for
// statistics, work independently of each other. The fixture reads the outcome expected for this
// process, clears the shared recordings and installs a sink that collects signposts. The tests
// then drive intervals and counters and compare the results with those expectations. Recordings
// and sink are global, so they are reset around each test.
bool expectation(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value || (std::string(value) != "0" && std::string(value) != "1")) {
        ADD_FAILURE() << variable << " must be 0 or 1; run this test through ctest";
        // ADD_FAILURE does not end the test, so a value is still needed; the run goes on but is
        // already marked as failed.
        return false;
    }
    return std::string(value) == "1";
}

// Holds its own copies of the name and message, so entries can be compared after the sink call has
// returned.
struct Seen {
    SignpostPhase phase;
    std::string name;
    SignpostID id;
    std::string message;
};

class ProfilingSwitches : public ::testing::Test {
protected:
    bool expectSignposts = expectation("VELM_EXPECT_SIGNPOSTS");
    bool expectStats = expectation("VELM_EXPECT_STATS");
    std::vector<Seen> signposts;

    void SetUp() override {
        TerminalProfiling::reset();
        // The sink captures this, so it must not outlive the fixture; TearDown replaces it with an
        // empty one.
        Signposts::setSink([this](const SignpostRecord& r) {
            // Compares addresses: a record must refer to the one shared log object, not to an
            // equal copy.
            EXPECT_EQ(r.log, &Profiling::log());
            signposts.push_back({r.phase, std::string(r.name), r.id, r.message});
        });
    }
    void TearDown() override {
        Signposts::setSink({});
        TerminalProfiling::reset();
    }
};

TEST_F(ProfilingSwitches, AreReadOnceFromTheEnvironment) {
    EXPECT_EQ(Profiling::signpostsEnabled(), expectSignposts);
    EXPECT_EQ(ProfilingStats::enabled(), expectStats);
    EXPECT_EQ(TerminalProfiling::isRecording(), expectStats);
    EXPECT_EQ(Profiling::enabled(), expectSignposts || expectStats);

    // Later changes have no effect.
    setenv("PALLUX_PROFILE", expectSignposts ? "0" : "1", 1);
    // Each variable is set to the opposite of its expected state, so a second read of the
    // environment would fail the checks below.
    setenv("PALLUX_PROFILE_STATS", expectStats ? "0" : "1", 1);
    EXPECT_EQ(Profiling::signpostsEnabled(), expectSignposts);
    EXPECT_EQ(ProfilingStats::enabled(), expectStats);

    EXPECT_EQ(Profiling::log().subsystem, "org.pallux");
    EXPECT_EQ(Profiling::log().category, "IOProfile");
}

TEST_F(ProfilingSwitches, IntervalsRecordAndSignalAsSwitched) {
    // The owner is passed twice: as the tag the statistics are grouped by, and as text for the
    // signpost message.
    auto wait =
        ProfilingInterval::begin(ProfilingEvent::lockWait, ProfilingOwners::current(), "owner=%{public}@",
                                 ProfilingOwners::name(ProfilingOwners::current()));
    wait.end();
    // Here the message goes with the end instead of the begin, so both places are covered.
    auto resize = ProfilingInterval::begin(ProfilingEvent::frameResize);
    resize.end("cols=%d", 80);
    // An owner given to an untagged event is not kept apart.
    auto tick = ProfilingInterval::begin(ProfilingEvent::frameTick, ProfilingOwner::timer, "bytes=%d", 5);
    tick.end();

    bool active = expectSignposts || expectStats;
    // The intervals have already ended, yet their fields keep the values from begin.
    for (const ProfilingInterval* interval : {&wait, &resize, &tick}) {
        EXPECT_EQ(interval->isActive, active);
        EXPECT_EQ(interval->startNs != 0, active);
        // With statistics alone an interval is active and has a start time, but its id stays
        // invalid.
        EXPECT_EQ(interval->id.isValid(), expectSignposts);
    }

    if (expectSignposts) {
        // Three intervals give a begin and an end each. This has to be an ASSERT, because the loop
        // below indexes the six expected entries by the number received.
        ASSERT_EQ(signposts.size(), 6u);
        const struct {
            SignpostPhase phase;
            const char* name;
            SignpostID id;
            const char* message;
        } expected[] = {
            {SignpostPhase::begin, "Lock.Wait", wait.id, "owner=main"},
            {SignpostPhase::end, "Lock.Wait", wait.id, ""},
            {SignpostPhase::begin, "Frame.Resize", resize.id, ""},
            {SignpostPhase::end, "Frame.Resize", resize.id, "cols=80"},
            {SignpostPhase::begin, "Frame.Tick", tick.id, "bytes=5"},
            {SignpostPhase::end, "Frame.Tick", tick.id, ""},
        };
        for (size_t i = 0; i < signposts.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(signposts[i].phase, expected[i].phase);
            EXPECT_EQ(signposts[i].name, expected[i].name);
            EXPECT_EQ(signposts[i].id, expected[i].id);
            EXPECT_EQ(signposts[i].message, expected[i].message);
        }
        EXPECT_NE(wait.id, resize.id);
        EXPECT_NE(resize.id, tick.id);
    } else {
        EXPECT_TRUE(signposts.empty());
    }

    auto summaries = TerminalProfiling::summaries();
    if (expectStats) {
        ASSERT_EQ(summaries.size(), 3u);
        // The order is not that of recording: the tick was begun after the resize but is listed
        // before it.
        EXPECT_EQ(summaries[0].event, "Lock.Wait");
        EXPECT_EQ(summaries[0].owner, "main");
        EXPECT_EQ(summaries[1].event, "Frame.Tick");
        // The timer owner passed to begin above must not show up here.
        EXPECT_EQ(summaries[1].owner, std::nullopt);
        EXPECT_EQ(summaries[2].event, "Frame.Resize");
        for (const auto& s : summaries)
            EXPECT_EQ(s.count, 1);
        EXPECT_EQ(TerminalProfiling::report(), TerminalProfiling::report(summaries));
        EXPECT_NE(TerminalProfiling::report().find("| Lock.Wait owner=main | 1 |"), std::string::npos);

        // Clears the statistics so that the empty report expected at the end holds for either
        // switch setting.
        TerminalProfiling::reset();
        EXPECT_TRUE(TerminalProfiling::summaries().empty());
    } else {
        EXPECT_TRUE(summaries.empty());
    }
    EXPECT_EQ(TerminalProfiling::report(), "");
}

TEST_F(ProfilingSwitches, CountersCountOnlyWhileRecording) {
    ProfilingHopCounter::record("feed(_:)");
    ProfilingLockCallers::record("resize(cols:rows:)");
    // Joined at once, so the thread's records are complete before any report is read.
    std::thread([] {
        ProfilingHopCounter::record("feed(_:)");
        // Off the main thread lock acquisitions are not the main thread's cost.
        ProfilingLockCallers::record("resize(cols:rows:)");
        // Recorded only off the main thread, so the report must have no row for it, not even one
        // with a zero.
        ProfilingLockCallers::record("glyphFallbackProvider");
    }).join();

    if (expectStats) {
        // Hops count from any thread: one from the main thread and one from the other make 2.
        EXPECT_EQ(TerminalProfiling::hopReport(), "| Callback | Main-queue hops |\n| --- | --- |\n"
                                                  "| `feed(_:)` | 2 |\n");
        EXPECT_EQ(TerminalProfiling::lockCallerReport(),
                  "| Call site | Main-thread lock acquisitions |\n| --- | --- |\n"
                  "| `resize(cols:rows:)` | 1 |\n");
        // The same reset has to empty both counters, as the last two checks require.
        TerminalProfiling::reset();
    }
    EXPECT_EQ(TerminalProfiling::hopReport(), "");
    EXPECT_EQ(TerminalProfiling::lockCallerReport(), "");
}

} // namespace
} // namespace platform
