#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/log/Signpost.h"
#include "platform/sync/Locked.h"

namespace platform {

// What the engine measures. The raw values index the sample slots and must not change.
enum class ProfilingEvent : int {
    ioBatch = 0,
    ioParse = 1,
    lockWait = 2,
    lockHold = 3,
    frameTick = 4,
    frameRefresh = 5,
    frameDraw = 6,
    metalDrawable = 7,
    metalBuildDrawData = 8,
    metalEncode = 9,
    metalRowBuild = 10,
    rowAttributedString = 11,
    rowShape = 12,
    frameResize = 13,
    metalRowPlace = 14,
    rowPlain = 15,
};

namespace ProfilingEvents {
inline constexpr int count = 16;
// Every event in raw-value order.
const std::array<ProfilingEvent, count>& allCases();
std::optional<ProfilingEvent> fromRawValue(int raw);
// The signpost name and report label, e.g. "Lock.Wait".
std::string_view name(ProfilingEvent event);
// Owner-tagged events keep separate statistics per thread kind.
bool isOwnerTagged(ProfilingEvent event);
} // namespace ProfilingEvents

// The kind of thread that took a measurement.
enum class ProfilingOwner : uint8_t { main = 0, parse = 1, timer = 2, other = 3 };

namespace ProfilingOwners {
std::optional<ProfilingOwner> fromRawValue(int raw);
// "main", "parse", "timer", "other".
std::string_view name(ProfilingOwner owner);
// main on the main thread; else the mark stored by markCurrentThread; else from the thread's name.
ProfilingOwner current();
void markCurrentThread(ProfilingOwner owner);
// The per-thread dictionary key of the mark.
std::string_view threadKey();
} // namespace ProfilingOwners

// The process-wide switches, read once from the environment on first use ("1" turns one on).
namespace Profiling {
bool signpostsEnabled(); // PALLUX_PROFILE
bool enabled();          // either switch
// The log the intervals' signposts go to: the engine's identifier, category "IOProfile".
const SignpostLog& log();
} // namespace Profiling

// One open measurement. Opened while profiling is off, it is inactive and `end` does nothing.
struct ProfilingInterval {
    ProfilingEvent event = ProfilingEvent::ioBatch;
    std::optional<ProfilingOwner> owner;
    uint64_t startNs = 0;
    SignpostID id = SignpostID::invalid();
    bool isActive = false;

    static ProfilingInterval begin(ProfilingEvent event, std::optional<ProfilingOwner> owner = std::nullopt);
    // With one argument for the begin signpost's format ("bytes=%d", "owner=%{public}@").
    static ProfilingInterval begin(ProfilingEvent event, std::optional<ProfilingOwner> owner,
                                   std::string_view format, int64_t argument);
    static ProfilingInterval begin(ProfilingEvent event, std::optional<ProfilingOwner> owner,
                                   std::string_view format, std::string_view argument);

    void end() const;
    // With one integer argument for the end signpost ("rows=%d").
    void end(std::string_view format, int64_t argument) const;
};

// Latency summary of one sample slot, in milliseconds.
struct IntervalSummary {
    std::string event;
    std::optional<std::string> owner;
    int64_t count = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    double p999Ms = 0;
    double maxMs = 0;
    double totalMs = 0;
    int64_t dropped = 0;

    bool operator==(const IntervalSummary&) const = default;
};

// Duration samples per (event, owner) slot. The shared instance is fed by the intervals; separate
// instances exist for tests and tools.
class ProfilingStats {
public:
    static constexpr int slotCount = 64;
    static constexpr size_t samplesPerSlot = 500'000;

    ProfilingStats() = default;
    static ProfilingStats& shared();
    // PALLUX_PROFILE_STATS is "1".
    static bool enabled();

    void record(ProfilingEvent event, std::optional<ProfilingOwner> owner, uint64_t nanoseconds);
    std::vector<IntervalSummary> summaries();
    // Empties every slot (keeping its capacity) and zeroes the dropped counts.
    void reset();

    static std::string report(const std::vector<IntervalSummary>& summaries);

private:
    struct State {
        std::array<std::vector<uint64_t>, slotCount> samples;
        std::array<int64_t, slotCount> dropped{};
    };
    Locked<State> state_;
};

// Counts per call-site text: main-queue hops, or main-thread terminal-lock acquisitions.
class ProfilingSiteCounter {
public:
    ProfilingSiteCounter(std::string header) : header_(std::move(header)) {}

    void record(std::string_view site);
    std::string report();
    void reset();

private:
    std::string header_;
    Locked<std::unordered_map<std::string, int64_t>> counts_;
};

namespace ProfilingHopCounter {
ProfilingSiteCounter& shared();
// Adds one hop for the caller, only while statistics are on.
void record(std::string_view caller);
} // namespace ProfilingHopCounter

namespace ProfilingLockCallers {
ProfilingSiteCounter& shared();
// Adds one acquisition for the call site, only while statistics are on and on the main thread.
void record(std::string_view site);
} // namespace ProfilingLockCallers

// The public face of the engine's profiling.
namespace TerminalProfiling {
bool isRecording();
void reset();
std::vector<IntervalSummary> summaries();
std::string report();
std::string report(const std::vector<IntervalSummary>& summaries);
std::string hopReport();
std::string lockCallerReport();
} // namespace TerminalProfiling

} // namespace platform
