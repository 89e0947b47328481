#pragma once

#include <functional>
#include <string_view>

namespace platform {

// The program's diagnostic log: lines about input the engine did not understand and the process
// host's debug lines. By default each line is written whole to standard error; a host or a test may
// install its own sink. Callers decide whether a line is wanted before they build it, so that
// nothing is formatted while logging is off.
namespace Log {
// One line, without its line end.
void write(std::string_view line);
// "Info: " followed by the message, as one line.
void info(std::string_view message);
// One line made from a printf-style format, for the engine's internal-error lines.
void writeFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Replaces the sink, which then receives every line (without its line end) on the thread that
// writes it; an empty function restores standard error.
void setSink(std::function<void(std::string_view line)> sink);
} // namespace Log

} // namespace platform
