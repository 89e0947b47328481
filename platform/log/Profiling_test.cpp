/*
 * Tests the sample store, the report tables, the site counters, owner detection, the event tables
 * and the signpost functions. The statistics tests feed fixed durations into private stores and
 * compare percentiles worked out by hand, so no clock or environment switch affects them. Thread
 * names and marks belong to a thread, so owner detection runs on short-lived threads that are
 * joined before their result is read. Tests that change process-wide or main-thread state, such as
 * the signpost sink or the main thread's mark, undo it before they finish.
 */
#include "platform/log/Profiling.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread/ThreadInfo.h"

namespace platform {
namespace {

// Nanoseconds in one millisecond: record() takes nanoseconds, while the summaries are in
// milliseconds.
constexpr uint64_t ms = 1'000'000;

// A private store, so these tests do not depend on the process's profiling switches.
class ProfilingStatsTest : public ::testing::Test {
protected:
    ProfilingStats stats;

    // Returns the single summary a test expects. EXPECT_EQ does not stop on failure, so an empty
    // result yields a default summary instead of calling front() on an empty vector.
    IntervalSummary only() {
        auto all = stats.summaries();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? IntervalSummary{} : all.front();
    }
};

TEST_F(ProfilingStatsTest, OneSampleGivesTheSameValueForEveryStatistic) {
    stats.record(ProfilingEvent::frameDraw, std::nullopt, 2'500'000);
    IntervalSummary s = only();
    EXPECT_EQ(s.event, "Frame.Draw");
    EXPECT_EQ(s.owner, std::nullopt);
    EXPECT_EQ(s.count, 1);
    // With one sample k is 0, so each percentile index is 0 and the total equals that sample:
    // 2,500,000 ns is 2.5 ms.
    for (double value : {s.p50Ms, s.p99Ms, s.p999Ms, s.maxMs, s.totalMs})
        EXPECT_DOUBLE_EQ(value, 2.5);
    EXPECT_EQ(s.dropped, 0);
}

TEST_F(ProfilingStatsTest, PercentileIndexRoundsHalvesUpward) {
    struct Case {
        std::vector<uint64_t> samplesMs;
        double p50, p99, max, total;
    };
    // The samples are listed unsorted, and the expected values index the sorted list. In the
    // second case 3 * 0.99 = 2.97 rounds to index 3, so p99 is already the maximum, 4.
    const Case cases[] = {
        {{3, 1}, 3, 3, 3, 4},           // k = 1: 0.5 goes to index 1
        {{4, 2, 1, 3}, 3, 4, 4, 10},    // k = 3: 1.5 goes to index 2
        {{5, 1, 2, 3, 4}, 3, 5, 5, 15}, // k = 4: exactly index 2
    };
    for (const Case& c : cases) {
        // A new store for each case; the fixture's would carry the samples of one case into the
        // next.
        ProfilingStats local;
        for (uint64_t sample : c.samplesMs)
            local.record(ProfilingEvent::ioParse, std::nullopt, sample * ms);
        auto all = local.summaries();
        // ASSERT rather than EXPECT, because the lines below read all[0].
        ASSERT_EQ(all.size(), 1u);
        SCOPED_TRACE(c.samplesMs.size());
        EXPECT_EQ(all[0].count, static_cast<int64_t>(c.samplesMs.size()));
        EXPECT_DOUBLE_EQ(all[0].p50Ms, c.p50);
        // With at most five samples, 0.999 * k also rounds to k, so p999 is compared with the
        // maximum.
        EXPECT_DOUBLE_EQ(all[0].p99Ms, c.p99);
        EXPECT_DOUBLE_EQ(all[0].p999Ms, c.max);
        EXPECT_DOUBLE_EQ(all[0].maxMs, c.max);
        EXPECT_DOUBLE_EQ(all[0].totalMs, c.total);
    }
}

TEST_F(ProfilingStatsTest, P99PicksTheRightIndexInALargeSlot) {
    // 1000 samples 1..1000 µs: k = 999, 999 × 0.99 = 989.01 → index 989, 999 × 0.999 = 998.001 → 998.
    for (uint64_t us = 1000; us >= 1; --us)
        stats.record(ProfilingEvent::rowShape, std::nullopt, us * 1000);
    // The samples went in from largest to smallest, so these values come out only if the slot is
    // sorted first. Index i holds i + 1 microseconds, hence 0.990 ms at index 989.
    IntervalSummary s = only();
    EXPECT_DOUBLE_EQ(s.p50Ms, 0.501); // 999 × 0.5 = 499.5 → 500
    EXPECT_DOUBLE_EQ(s.p99Ms, 0.990);
    EXPECT_DOUBLE_EQ(s.p999Ms, 0.999);
    EXPECT_DOUBLE_EQ(s.maxMs, 1.0);
}

// Seven records, two of them repeats, fill four slots: Lock.Wait main 8, Lock.Wait other 11,
// Lock.Hold 12 and Frame.Tick 16. The summaries must come in that order although Frame.Tick was
// recorded first.
TEST_F(ProfilingStatsTest, OwnersSplitOnlyTaggedEvents) {
    stats.record(ProfilingEvent::frameTick, std::nullopt, 1 * ms);
    stats.record(ProfilingEvent::frameTick, std::nullopt, 2 * ms);
    stats.record(ProfilingEvent::lockWait, ProfilingOwner::other, 4 * ms);
    stats.record(ProfilingEvent::lockWait, ProfilingOwner::main, 1 * ms);
    stats.record(ProfilingEvent::lockWait, ProfilingOwner::main, 3 * ms);
    stats.record(ProfilingEvent::lockHold, std::nullopt, 5 * ms);

    auto all = stats.summaries();
    ASSERT_EQ(all.size(), 4u);
    // Event raw-value order, then owner column order.
    EXPECT_EQ(all[0].event, "Lock.Wait");
    EXPECT_EQ(all[0].owner, "main");
    EXPECT_EQ(all[0].count, 2);
    // 1 ms and 3 ms from main; the 4 ms sample from other must stay out of this total.
    EXPECT_DOUBLE_EQ(all[0].totalMs, 4);
    EXPECT_EQ(all[1].event, "Lock.Wait");
    EXPECT_EQ(all[1].owner, "other");
    EXPECT_EQ(all[1].count, 1);
    // A tagged event without an owner falls in the first column.
    EXPECT_EQ(all[2].event, "Lock.Hold");
    EXPECT_EQ(all[2].owner, "main");
    EXPECT_EQ(all[3].event, "Frame.Tick");
    EXPECT_EQ(all[3].owner, std::nullopt);
    EXPECT_EQ(all[3].count, 2);
}

TEST_F(ProfilingStatsTest, FullSlotCountsDropsAndResetKeepsCapacityButEmpties) {
    // One sample more than a slot holds, so the last is counted as dropped and n stays at 500,000.
    for (size_t i = 0; i < ProfilingStats::samplesPerSlot + 1; ++i)
        stats.record(ProfilingEvent::ioBatch, std::nullopt, 1000);
    stats.record(ProfilingEvent::lockHold, ProfilingOwner::parse, 1000);

    auto all = stats.summaries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].count, static_cast<int64_t>(ProfilingStats::samplesPerSlot));
    EXPECT_EQ(all[0].dropped, 1);
    EXPECT_EQ(all[1].dropped, 0); // drops belong to their own slot
    std::string report = ProfilingStats::report(all);
    EXPECT_NE(report.find("| IO.Batch (+1 dropped) | 500000 |"), std::string::npos) << report;

    stats.reset();
    EXPECT_TRUE(stats.summaries().empty());
    stats.record(ProfilingEvent::ioBatch, std::nullopt, 1000);
    // A single sample with zero drops shows that the reset cleared the dropped count as well as
    // the samples.
    IntervalSummary s = only();
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.dropped, 0);
}

TEST(ProfilingReport, FormatsHeaderLabelsAndNumbers) {
    // Fields follow the declaration order: event, owner, count, p50, p99, p999, max, total,
    // dropped. The values show the rounding: 0.0126 prints as 0.013 with three decimals, and the
    // total 4.76 as 4.8 with one.
    std::vector<IntervalSummary> summaries = {
        {"Lock.Wait", "main", 3, 0.0126, 1.5, 2.25, 2.25, 4.76, 12},
        {"Frame.Draw", std::nullopt, 1, 16.6667, 16.6667, 16.6667, 16.6667, 16.6667, 0},
    };
    EXPECT_EQ(ProfilingStats::report(summaries),
              "| Interval | n | p50 ms | p99 ms | p999 ms | max ms | total ms |\n"
              "| --- | --- | --- | --- | --- | --- | --- |\n"
              "| Lock.Wait owner=main (+12 dropped) | 3 | 0.013 | 1.500 | 2.250 | 2.250 | 4.8 |\n"
              "| Frame.Draw | 1 | 16.667 | 16.667 | 16.667 | 16.667 | 16.7 |");
    // No summaries give an empty string, not a table with only a header.
    EXPECT_EQ(ProfilingStats::report({}), "");
}

TEST(ProfilingSiteCounter, ReportsSitesByDescendingCount) {
    ProfilingSiteCounter counter("| Site | Hits |\n| --- | --- |\n");
    EXPECT_EQ(counter.report(), "");
    // "a" comes first both by name and by time of recording, yet must be listed second, so only
    // sorting by count gives the expected table.
    for (int i = 0; i < 5; ++i)
        counter.record("a");
    for (int i = 0; i < 9; ++i)
        counter.record("b");
    counter.record("resize(cols:rows:)");
    EXPECT_EQ(counter.report(), "| Site | Hits |\n| --- | --- |\n"
                                "| `b` | 9 |\n"
                                "| `a` | 5 |\n"
                                "| `resize(cols:rows:)` | 1 |\n");
    counter.reset();
    EXPECT_EQ(counter.report(), "");
}

TEST(ProfilingSiteCounter, CountsFromManyThreads) {
    // With an empty header the report is just the one row.
    ProfilingSiteCounter counter("");
    std::vector<std::thread> threads;
    // Four threads add 1000 each to the same key. An increment lost between threads would leave
    // the total under 4000.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                counter.record("site");
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter.report(), "| `site` | 4000 |\n");
}

TEST(ProfilingOwners, DetectsTheThreadKind) {
    struct Case {
        std::optional<std::string> name;
        std::optional<int64_t> mark;
        ProfilingOwner expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, ProfilingOwner::other},
        {"", std::nullopt, ProfilingOwner::other},
        {"pallux-parse", std::nullopt, ProfilingOwner::parse},
        {"pallux-parse-2", std::nullopt, ProfilingOwner::other},
        {"pallux-io-timers", std::nullopt, ProfilingOwner::timer},
        {"pallux-io-timers-x", std::nullopt, ProfilingOwner::timer},
        {"pallux-io", std::nullopt, ProfilingOwner::other},
        {"worker", std::nullopt, ProfilingOwner::other},
        // The mark wins over the name; only its low 8 bits count, and only 0-3 is a mark.
        {"pallux-parse", 2, ProfilingOwner::timer},
        {std::nullopt, 1, ProfilingOwner::parse},
        {std::nullopt, 0, ProfilingOwner::main},
        {"pallux-parse", 4, ProfilingOwner::parse},
        {std::nullopt, 256 + 1, ProfilingOwner::parse},
        {std::nullopt, -1, ProfilingOwner::other},
    };
    // Each case gets a new thread, so a name or mark set in one cannot leak into the next.
    for (const Case& c : cases) {
        ProfilingOwner seen = ProfilingOwner::main;
        // The thread is joined within the same statement, so the captured references stay valid
        // and `seen` is written before it is compared.
        std::thread([&] {
            if (c.name) ThreadInfo::setCurrentName(*c.name);
            if (c.mark) ThreadInfo::setValue(ProfilingOwners::threadKey(), *c.mark);
            seen = ProfilingOwners::current();
        }).join();
        EXPECT_EQ(seen, c.expected) << "name " << c.name.value_or("(none)") << ", mark "
                                    << (c.mark ? std::to_string(*c.mark) : "(none)");
    }
}

TEST(ProfilingOwners, MarkingAndTheMainThread) {
    EXPECT_EQ(ProfilingOwners::threadKey(), "org.pallux.profiling-owner");
    ProfilingOwner seen = ProfilingOwner::main;
    // Name and mark disagree on purpose: the name alone would give timer, so parse proves that the
    // mark is consulted first.
    std::thread([&] {
        ThreadInfo::setCurrentName("pallux-io-timers-1");
        ProfilingOwners::markCurrentThread(ProfilingOwner::parse);
        seen = ProfilingOwners::current();
    }).join();
    EXPECT_EQ(seen, ProfilingOwner::parse);

    // The main thread is main whatever its mark says.
    ProfilingOwners::markCurrentThread(ProfilingOwner::other);
    EXPECT_EQ(ProfilingOwners::current(), ProfilingOwner::main);
    // The main thread outlives this test, so its mark is removed by hand.
    ThreadInfo::removeValue(ProfilingOwners::threadKey());
}

TEST(ProfilingEvents, RawValuesNamesAndTags) {
    const auto& all = ProfilingEvents::allCases();
    // A set drops duplicates, so its size equals the event count only if no two events share a
    // name.
    std::set<std::string_view> names;
    for (int raw = 0; raw < ProfilingEvents::count; ++raw) {
        EXPECT_EQ(static_cast<int>(all[raw]), raw);
        EXPECT_EQ(ProfilingEvents::fromRawValue(raw), all[raw]);
        // Raw values 2 and 3 are Lock.Wait and Lock.Hold, the two events split by owner.
        EXPECT_EQ(ProfilingEvents::isOwnerTagged(all[raw]), raw == 2 || raw == 3);
        names.insert(ProfilingEvents::name(all[raw]));
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(ProfilingEvents::count));
    EXPECT_EQ(ProfilingEvents::name(ProfilingEvent::rowAttributedString), "Row.AttributedString");
    // 16 and -1 are the nearest values outside the valid range 0 to 15.
    EXPECT_EQ(ProfilingEvents::fromRawValue(16), std::nullopt);
    EXPECT_EQ(ProfilingEvents::fromRawValue(-1), std::nullopt);
    EXPECT_EQ(ProfilingOwners::fromRawValue(4), std::nullopt);
    EXPECT_EQ(ProfilingOwners::name(ProfilingOwner::timer), "timer");
}

TEST(Signposts, FormatFillsTheFirstMatchingConversion) {
    EXPECT_EQ(Signposts::format("bytes=%d", 4096), "bytes=4096");
    // One call fills one conversion, so the second "%d" stays as it is.
    EXPECT_EQ(Signposts::format("cols=%d rows=%d", -3), "cols=-3 rows=%d");
    EXPECT_EQ(Signposts::format("no conversion", 7), "no conversion");
    EXPECT_EQ(Signposts::format("owner=%{public}@", "main"), "owner=main");
    // Whichever text conversion stands first in the format is filled; this line and the next try
    // both orders.
    EXPECT_EQ(Signposts::format("[%@] %{public}@", "x"), "[x] %{public}@");
    EXPECT_EQ(Signposts::format("%{public}@ then %@", "x"), "x then %@");
    // A text argument does not look for "%d", so the format comes back unchanged.
    EXPECT_EQ(Signposts::format("rows=%d", "text"), "rows=%d");
    // The inserted text is not scanned again, so a "%d" inside the argument survives.
    EXPECT_EQ(Signposts::format("site=%@", "a%d"), "site=a%d");
}

TEST(Signposts, IdsAreUniqueAndValid) {
    // Each thread appends to its own vector, so no lock is needed. The outer vector has its final
    // size before the threads start, which keeps their references valid.
    std::vector<std::vector<SignpostID>> perThread(4);
    std::vector<std::thread> threads;
    for (auto& ids : perThread)
        threads.emplace_back([&ids] {
            for (int i = 0; i < 500; ++i)
                ids.push_back(Signposts::makeID());
        });
    for (auto& thread : threads)
        thread.join();
    std::set<uint64_t> seen;
    for (const auto& ids : perThread)
        for (SignpostID id : ids) {
            EXPECT_TRUE(id.isValid());
            seen.insert(id.value);
        }
    // 4 threads times 500 IDs; a duplicate would make the set smaller.
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_FALSE(SignpostID::invalid().isValid());
}

TEST(Signposts, EmitGoesToTheSinkOrToStandardError) {
    SignpostLog log{"org.example", "Tests"};
    std::vector<SignpostRecord> seen;
    std::vector<std::string> names; // the record's name only lives for the call
    // The sink refers to locals of this test, so it is removed right after the one emit it should
    // see, before the checks.
    Signposts::setSink([&](const SignpostRecord& record) {
        seen.push_back(record);
        names.emplace_back(record.name);
    });
    Signposts::emit(log, SignpostPhase::end, "Frame.Resize", SignpostID{42}, "cols=80");
    Signposts::setSink({});
    ASSERT_EQ(seen.size(), 1u);
    // Compares addresses: the record points at the caller's log rather than at a copy.
    EXPECT_EQ(seen[0].log, &log);
    EXPECT_EQ(seen[0].phase, SignpostPhase::end);
    EXPECT_EQ(names[0], "Frame.Resize");
    EXPECT_EQ(seen[0].id, SignpostID{42});
    EXPECT_EQ(seen[0].message, "cols=80");
    EXPECT_GT(seen[0].timestampNs, 0u);

    ::testing::internal::CaptureStderr();
    // With no sink installed, the same call writes a line of text to standard error.
    Signposts::emit(log, SignpostPhase::begin, "Lock.Wait", SignpostID{12}, "owner=main");
    // Without a message the line ends right after the ID, with no trailing space.
    Signposts::emit(log, SignpostPhase::event, "Frame.Tick", SignpostID{3});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[org.example:Tests] begin Lock.Wait #12 owner=main\n"
                                                        "[org.example:Tests] event Frame.Tick #3\n");
    // Still one record, so the removed sink saw neither of the last two signposts.
    EXPECT_EQ(seen.size(), 1u);
}

} // namespace
} // namespace platform
