#include "platform/log/Signpost.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "platform/sync/Locked.h"
#include "platform/time/Clock.h"

namespace platform::Signposts {

namespace {

using Sink = std::function<void(const SignpostRecord&)>;

std::atomic<uint64_t> lastID{0};

// The sink is shared out under the lock and called outside it, so a sink may itself emit or replace
// the sink without deadlocking, and a replacement never frees a sink that is still running.
Locked<std::shared_ptr<const Sink>>& installedSink() {
    static auto* sink = new Locked<std::shared_ptr<const Sink>>();
    return *sink;
}

std::string_view phaseName(SignpostPhase phase) {
    switch (phase) {
    case SignpostPhase::begin:
        return "begin";
    case SignpostPhase::end:
        return "end";
    case SignpostPhase::event:
        return "event";
    }
    return "event";
}

// One line per signpost, e.g. "[org.pallux:IOProfile] begin Lock.Wait #12 owner=main".
void writeLine(const SignpostRecord& record) {
    std::string line = "[";
    if (record.log) {
        line += record.log->subsystem;
        line += ':';
        line += record.log->category;
    }
    line += "] ";
    line += phaseName(record.phase);
    line += ' ';
    line += record.name;
    line += " #";
    line += std::to_string(record.id.value);
    if (!record.message.empty()) {
        line += ' ';
        line += record.message;
    }
    line += '\n';
    // One write per line keeps lines from different threads whole.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The first occurrence of any of the conversions, with its length; npos when there is none.
std::pair<size_t, size_t> findConversion(std::string_view format,
                                         std::initializer_list<std::string_view> conversions) {
    std::pair<size_t, size_t> best{std::string_view::npos, 0};
    for (std::string_view conversion : conversions) {
        size_t at = format.find(conversion);
        if (at < best.first) best = {at, conversion.size()};
    }
    return best;
}

std::string fill(std::string_view format, std::pair<size_t, size_t> conversion, std::string_view text) {
    if (conversion.first == std::string_view::npos) return std::string(format);
    std::string out(format.substr(0, conversion.first));
    out += text;
    out += format.substr(conversion.first + conversion.second);
    return out;
}

} // namespace

SignpostID makeID() {
    return SignpostID{lastID.fetch_add(1, std::memory_order_relaxed) + 1};
}

void emit(const SignpostLog& log, SignpostPhase phase, std::string_view name, SignpostID id,
          std::string message) {
    SignpostRecord record;
    record.log = &log;
    record.phase = phase;
    record.name = name;
    record.id = id;
    record.message = std::move(message);
    record.timestampNs = uptimeNanoseconds();

    std::shared_ptr<const Sink> sink = installedSink().withLock([](auto& s) { return s; });
    if (sink)
        (*sink)(record);
    else
        writeLine(record);
}

void setSink(std::function<void(const SignpostRecord&)> sink) {
    std::shared_ptr<const Sink> replacement;
    if (sink) replacement = std::make_shared<const Sink>(std::move(sink));
    installedSink().withLock([&](auto& s) { s.swap(replacement); });
    // The previous sink is released here, outside the lock.
}

std::string format(std::string_view format, int64_t argument) {
    return fill(format, findConversion(format, {"%d"}), std::to_string(argument));
}

std::string format(std::string_view format, std::string_view argument) {
    return fill(format, findConversion(format, {"%@", "%{public}@"}), argument);
}

} // namespace platform::Signposts
