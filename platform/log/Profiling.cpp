/*
 * Times named events, counts call sites and renders both as Markdown tables, all gated by two
 * environment switches. Beginning an interval stores the start time in the returned value; ending
 * it sends the elapsed nanoseconds to the shared sample store, an end signpost to the log, or
 * both, depending on which switches are on. Samples sit in one flat array of slots, one per event
 * and owner column, behind a lock. Summaries are computed from a copy of that array, and the
 * facade at the end forwards to the shared stores.
 */
#include "platform/log/Profiling.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/thread/ThreadInfo.h"
#include "platform/time/Clock.h"

namespace platform {

namespace {

// Only the exact text "1" counts: an unset variable, "0" and "true" all leave the switch off.
bool switchIsOn(const char* variable) {
    const char* value = std::getenv(variable);
    return value && std::strcmp(value, "1") == 0;
}

// Read once, on first use; later changes to the environment have no effect. The function-local
// static makes the first read thread-safe, and afterwards each check is one load of a Boolean.
struct Switches {
    bool signposts = switchIsOn("PALLUX_PROFILE");
    bool stats = switchIsOn("PALLUX_PROFILE_STATS");
};

const Switches& switches() {
    static const Switches s;
    return s;
}

// Indexed by raw value, so the order must match the enum. A missing entry would still compile and
// give an empty name.
constexpr std::string_view eventNames[ProfilingEvents::count] = {
    "IO.Batch",     "IO.Parse",       "Lock.Wait",
    "Lock.Hold",    "Frame.Tick",     "Frame.Refresh",
    "Frame.Draw",   "Metal.Drawable", "Metal.BuildDrawData",
    "Metal.Encode", "Metal.RowBuild", "Row.AttributedString",
    "Row.Shape",    "Frame.Resize",   "Metal.RowPlace",
    "Row.Plain",
};

// The stride of the slot array: slot = event * 4 + owner. With 16 events the highest slot is 15 *
// 4 + 3 = 63, which just fits slotCount = 64, so a new event or owner needs a larger slotCount
// too.
constexpr int ownerColumns = 4;

} // namespace

// Events and owners

namespace ProfilingEvents {

const std::array<ProfilingEvent, count>& allCases() {
    static const std::array<ProfilingEvent, count> cases = [] {
        std::array<ProfilingEvent, count> all{};
        for (int raw = 0; raw < count; ++raw)
            all[raw] = static_cast<ProfilingEvent>(raw);
        return all;
    }();
    return cases;
}

std::optional<ProfilingEvent> fromRawValue(int raw) {
    if (raw < 0 || raw >= count) return std::nullopt;
    return static_cast<ProfilingEvent>(raw);
}

std::string_view name(ProfilingEvent event) {
    // There is no range check here, so the event must be one of the enumerators; integers from
    // elsewhere go through fromRawValue first.
    return eventNames[static_cast<int>(event)];
}

bool isOwnerTagged(ProfilingEvent event) {
    return event == ProfilingEvent::lockWait || event == ProfilingEvent::lockHold;
}

} // namespace ProfilingEvents

namespace ProfilingOwners {

std::optional<ProfilingOwner> fromRawValue(int raw) {
    if (raw < 0 || raw >= ownerColumns) return std::nullopt;
    return static_cast<ProfilingOwner>(raw);
}

std::string_view name(ProfilingOwner owner) {
    switch (owner) {
    case ProfilingOwner::main:
        return "main";
    case ProfilingOwner::parse:
        return "parse";
    case ProfilingOwner::timer:
        return "timer";
    case ProfilingOwner::other:
        return "other";
    }
    // Reached only by a value outside the enumerators, which a cast can produce.
    return "other";
}

std::string_view threadKey() {
    return "org.pallux.profiling-owner";
}

ProfilingOwner current() {
    if (ThreadInfo::isMainThread()) return ProfilingOwner::main;
    if (auto mark = ThreadInfo::value(threadKey())) {
        // The cast keeps the low 8 bits of the stored integer: 257 becomes 1 and reads as parse,
        // while -1 becomes 255, fails the range check and falls through to the thread's name.
        if (auto owner = fromRawValue(static_cast<uint8_t>(*mark))) return *owner;
    }
    std::string threadName = ThreadInfo::currentName();
    // The parse name must match exactly, but the timer name is a prefix: "pallux-parse-2" is
    // other, "pallux-io-timers-1" is timer.
    if (threadName == "pallux-parse") return ProfilingOwner::parse;
    if (threadName.starts_with("pallux-io-timers")) return ProfilingOwner::timer;
    return ProfilingOwner::other;
}

void markCurrentThread(ProfilingOwner owner) {
    // Has no effect on what current() returns on the main thread, because that check comes before
    // the mark is read.
    ThreadInfo::setValue(threadKey(), static_cast<int64_t>(owner));
}

} // namespace ProfilingOwners

// Switches

namespace Profiling {

bool signpostsEnabled() {
    return switches().signposts;
}

bool enabled() {
    const Switches& s = switches();
    return s.signposts || s.stats;
}

const SignpostLog& log() {
    // Signpost records hold a pointer to this log, so it is a single static object rather than a
    // temporary.
    static const SignpostLog intervals{"org.pallux", "IOProfile"};
    return intervals;
}

} // namespace Profiling

// Intervals

namespace {

// Shared by the begin overloads. The argument's type is a template parameter so that overload
// resolution picks the matching Signposts::format: integers fill "%d", text fills "%@" or
// "%{public}@".
ProfilingInterval open(ProfilingEvent event, std::optional<ProfilingOwner> owner, std::string_view format,
                       const auto& argument, bool hasArgument) {
    ProfilingInterval interval;
    interval.event = event;
    interval.owner = owner;
    // The interval goes back with isActive false, so closing it later returns at once and the
    // clock is never read.
    if (!Profiling::enabled()) return interval;
    interval.startNs = uptimeNanoseconds();
    interval.isActive = true;
    if (Profiling::signpostsEnabled()) {
        // An ID is made only when signposts are on. The switches cannot change after their first
        // read, so an end signpost is emitted only for an interval that got its ID here.
        interval.id = Signposts::makeID();
        Signposts::emit(Profiling::log(), SignpostPhase::begin, ProfilingEvents::name(event), interval.id,
                        hasArgument ? Signposts::format(format, argument) : std::string());
    }
    return interval;
}

// Nothing marks the interval as closed, so a second end on the same one would record a second,
// longer sample. Call end once per begin.
void close(const ProfilingInterval& interval, std::string_view format, int64_t argument, bool hasArgument) {
    if (!interval.isActive) return;
    if (ProfilingStats::enabled()) {
        // The clock is read before record() takes the lock, so waiting for other recording threads
        // does not lengthen the sample.
        uint64_t now = uptimeNanoseconds();
        // An owner given for an untagged event is dropped here. Otherwise a Frame.Tick with owner
        // parse would land in slot 4 * 4 + 1 = 17 instead of 16, and the event would be split over
        // several rows.
        std::optional<ProfilingOwner> owner =
            ProfilingEvents::isOwnerTagged(interval.event) ? interval.owner : std::nullopt;
        ProfilingStats::shared().record(interval.event, owner, now - interval.startNs);
    }
    if (Profiling::signpostsEnabled()) {
        Signposts::emit(Profiling::log(), SignpostPhase::end, ProfilingEvents::name(interval.event),
                        interval.id, hasArgument ? Signposts::format(format, argument) : std::string());
    }
}

} // namespace

ProfilingInterval ProfilingInterval::begin(ProfilingEvent event, std::optional<ProfilingOwner> owner) {
    // The zero only gives the template a type; it is not formatted, because hasArgument is false.
    return open(event, owner, {}, int64_t{0}, false);
}

ProfilingInterval ProfilingInterval::begin(ProfilingEvent event, std::optional<ProfilingOwner> owner,
                                           std::string_view format, int64_t argument) {
    return open(event, owner, format, argument, true);
}

ProfilingInterval ProfilingInterval::begin(ProfilingEvent event, std::optional<ProfilingOwner> owner,
                                           std::string_view format, std::string_view argument) {
    return open(event, owner, format, argument, true);
}

void ProfilingInterval::end() const {
    close(*this, {}, 0, false);
}

void ProfilingInterval::end(std::string_view format, int64_t argument) const {
    close(*this, format, argument, true);
}

// Samples

ProfilingStats& ProfilingStats::shared() {
    // Never destroyed, so threads still recording while the process exits find it intact.
    static auto* stats = new ProfilingStats();
    return *stats;
}

bool ProfilingStats::enabled() {
    return switches().stats;
}

void ProfilingStats::record(ProfilingEvent event, std::optional<ProfilingOwner> owner, uint64_t nanoseconds) {
    // Intervals pass an owner only for tagged events, so untagged ones fill column 0.
    int column = owner ? static_cast<int>(*owner) : 0;
    // For example, Lock.Wait (2) by the timer thread (2) goes to slot 2 * 4 + 2 = 10.
    int slot = static_cast<int>(event) * ownerColumns + column;
    state_.withLock([&](State& state) {
        auto& samples = state.samples[slot];
        // A cap on memory: once a slot holds 500,000 samples, later ones are only counted. The
        // statistics then describe the earliest samples since the last reset, not the latest.
        if (samples.size() >= samplesPerSlot)
            state.dropped[slot] += 1;
        else
            samples.push_back(nanoseconds);
    });
}

std::vector<IntervalSummary> ProfilingStats::summaries() {
    // Copy under the lock, sort outside it, so recording threads wait only for the copy.
    State copy = state_.withLock([](const State& state) { return state; });

    auto milliseconds = [](uint64_t ns) { return static_cast<double>(ns) / 1'000'000.0; };
    std::vector<IntervalSummary> result;
    for (ProfilingEvent event : ProfilingEvents::allCases()) {
        for (int column = 0; column < ownerColumns; ++column) {
            int slot = static_cast<int>(event) * ownerColumns + column;
            auto& sorted = copy.samples[slot];
            // Skipping empty slots also protects the size() - 1 below, which would wrap around for
            // zero samples.
            if (sorted.empty()) continue;
            std::sort(sorted.begin(), sorted.end());
            size_t k = sorted.size() - 1;
            // Rounds k * p to the nearest index, halves upward: with 4 samples k is 3, so p50
            // takes 1.5, rounded to index 2. The result is always a recorded sample, never an
            // interpolation.
            auto index = [k](double p) {
                return std::min(k, static_cast<size_t>(std::llround(static_cast<double>(k) * p)));
            };
            uint64_t total = 0;
            for (uint64_t sample : sorted)
                total += sample;

            IntervalSummary summary;
            summary.event = std::string(ProfilingEvents::name(event));
            // Untagged events keep an empty owner. A tagged event recorded without an owner sits
            // in column 0 and therefore reports as "main".
            if (ProfilingEvents::isOwnerTagged(event))
                summary.owner = std::string(ProfilingOwners::name(static_cast<ProfilingOwner>(column)));
            summary.count = static_cast<int64_t>(sorted.size());
            summary.p50Ms = milliseconds(sorted[index(0.5)]);
            summary.p99Ms = milliseconds(sorted[index(0.99)]);
            summary.p999Ms = milliseconds(sorted[index(0.999)]);
            summary.maxMs = milliseconds(sorted[k]);
            summary.totalMs = milliseconds(total);
            summary.dropped = copy.dropped[slot];
            result.push_back(std::move(summary));
        }
    }
    return result;
}

void ProfilingStats::reset() {
    // An open interval carries its own start time, so one begun before the reset and ended after
    // it still adds its full duration to the new run.
    state_.withLock([](State& state) {
        // clear() keeps each array's capacity, so the next run does not grow them again.
        for (auto& samples : state.samples)
            samples.clear();
        state.dropped.fill(0);
    });
}

std::string ProfilingStats::report(const std::vector<IntervalSummary>& summaries) {
    if (summaries.empty()) return {};
    std::string out = "| Interval | n | p50 ms | p99 ms | p999 ms | max ms | total ms |\n"
                      "| --- | --- | --- | --- | --- | --- | --- |\n";
    bool first = true;
    for (const IntervalSummary& s : summaries) {
        std::string label = s.event;
        if (s.owner) label += " owner=" + *s.owner;
        if (s.dropped > 0) label += " (+" + std::to_string(s.dropped) + " dropped)";

        char numbers[256];
        std::snprintf(numbers, sizeof numbers, " | %lld | %.3f | %.3f | %.3f | %.3f | %.1f |",
                      static_cast<long long>(s.count), s.p50Ms, s.p99Ms, s.p999Ms, s.maxMs, s.totalMs);
        // Newlines go between rows only, so the table ends without one, unlike the site counter's
        // table.
        if (!first) out += '\n';
        first = false;
        out += "| ";
        out += label;
        out += numbers;
    }
    return out;
}

// Call-site counters

void ProfilingSiteCounter::record(std::string_view site) {
    counts_.withLock([&](auto& counts) {
        // The map owns a copy of the text, so the caller's view needs to live only for this call.
        auto it = counts.find(std::string(site));
        if (it == counts.end())
            counts.emplace(std::string(site), 1);
        else
            it->second += 1;
    });
}

std::string ProfilingSiteCounter::report() {
    // Copies under the lock and sorts outside it, as summaries() does.
    auto copy = counts_.withLock([](const auto& counts) {
        return std::vector<std::pair<std::string, int64_t>>(counts.begin(), counts.end());
    });
    if (copy.empty()) return {};
    // Ties by name only so that a report reads the same twice.
    std::sort(copy.begin(), copy.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    // Rows are appended straight after the header, so the header passed to the constructor must
    // end with its own newline.
    std::string out = header_;
    for (const auto& [site, count] : copy) {
        out += "| `";
        out += site;
        out += "` | ";
        out += std::to_string(count);
        out += " |\n";
    }
    return out;
}

void ProfilingSiteCounter::reset() {
    counts_.withLock([](auto& counts) { counts.clear(); });
}

namespace ProfilingHopCounter {

ProfilingSiteCounter& shared() {
    // Never destroyed, so a thread still running during process exit can go on counting.
    static auto* counter = new ProfilingSiteCounter("| Callback | Main-queue hops |\n| --- | --- |\n");
    return *counter;
}

void record(std::string_view caller) {
    if (ProfilingStats::enabled()) shared().record(caller);
}

} // namespace ProfilingHopCounter

namespace ProfilingLockCallers {

ProfilingSiteCounter& shared() {
    static auto* counter =
        new ProfilingSiteCounter("| Call site | Main-thread lock acquisitions |\n| --- | --- |\n");
    return *counter;
}

void record(std::string_view site) {
    // The switch is tested first, so with statistics off the thread is not looked up.
    if (ProfilingStats::enabled() && ThreadInfo::isMainThread()) shared().record(site);
}

} // namespace ProfilingLockCallers

// Facade

namespace TerminalProfiling {

bool isRecording() {
    return ProfilingStats::enabled();
}

void reset() {
    // Each store is cleared under its own lock, not all three at once. A record arriving in
    // between survives in a store that was already cleared and is lost in one that was not.
    ProfilingStats::shared().reset();
    ProfilingHopCounter::shared().reset();
    ProfilingLockCallers::shared().reset();
}

std::vector<IntervalSummary> summaries() {
    return ProfilingStats::shared().summaries();
}

std::string report() {
    return report(summaries());
}

std::string report(const std::vector<IntervalSummary>& summaries) {
    return ProfilingStats::report(summaries);
}

std::string hopReport() {
    // Empty, without even the header, when no hop has been counted.
    return ProfilingHopCounter::shared().report();
}

std::string lockCallerReport() {
    return ProfilingLockCallers::shared().report();
}

} // namespace TerminalProfiling

} // namespace platform
