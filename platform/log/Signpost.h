#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// A named log for intervals: a subsystem (reverse-DNS) and a category.
struct SignpostLog {
    std::string subsystem;
    std::string category;
};

struct SignpostID {
    uint64_t value = 0;
    static SignpostID invalid() { return {}; }
    bool isValid() const { return value != 0; }
    bool operator==(const SignpostID&) const = default;
};

enum class SignpostPhase { begin, end, event };

// One emitted signpost, as handed to the sink.
struct SignpostRecord {
    const SignpostLog* log = nullptr;
    SignpostPhase phase = SignpostPhase::begin;
    std::string_view name;
    SignpostID id;
    std::string message; // the format with its argument filled in; may be empty
    uint64_t timestampNs = 0;
};

// Named intervals in place of the system's signposts. By default each one is a line on standard
// error; a tool or a test may install its own sink.
namespace Signposts {
SignpostID makeID();
void emit(const SignpostLog& log, SignpostPhase phase, std::string_view name, SignpostID id,
          std::string message = {});
// Replaces the sink; an empty function restores the standard-error lines.
void setSink(std::function<void(const SignpostRecord&)> sink);

// Fills a signpost format with one argument: "%d" takes an integer, "%@" or "%{public}@" a text.
std::string format(std::string_view format, int64_t argument);
std::string format(std::string_view format, std::string_view argument);
} // namespace Signposts

} // namespace platform
