#include "platform/log/Log.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/sync/Locked.h"

namespace platform::Log {

namespace {

using Sink = std::function<void(std::string_view)>;

// The sink is shared out under the lock and called outside it, so a sink may itself write or replace
// the sink, and a replacement never frees a sink that is still running.
Locked<std::shared_ptr<const Sink>>& installedSink() {
    static auto* sink = new Locked<std::shared_ptr<const Sink>>();
    return *sink;
}

std::shared_ptr<const Sink> currentSink() {
    return installedSink().withLock([](auto& s) { return s; });
}

// The stream lock keeps the pieces of one line together when several threads write.
void writeToStandardError(std::string_view prefix, std::string_view text) {
    flockfile(stderr);
    std::fwrite(prefix.data(), 1, prefix.size(), stderr);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    funlockfile(stderr);
    std::fflush(stderr);
}

void writeLine(std::string_view prefix, std::string_view text) {
    if (const auto sink = currentSink()) {
        if (prefix.empty()) return (*sink)(text);
        std::string line;
        line.reserve(prefix.size() + text.size());
        line += prefix;
        line += text;
        return (*sink)(line);
    }
    writeToStandardError(prefix, text);
}

} // namespace

void writeFormatted(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string line(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0) std::vsnprintf(line.data(), line.size() + 1, format, arguments);
    va_end(arguments);
    write(line);
}

void write(std::string_view line) {
    writeLine({}, line);
}

void info(std::string_view message) {
    writeLine("Info: ", message);
}

void setSink(std::function<void(std::string_view)> sink) {
    std::shared_ptr<const Sink> replacement;
    if (sink) replacement = std::make_shared<const Sink>(std::move(sink));
    installedSink().withLock([&](auto& s) { s.swap(replacement); });
    // The previous sink is released here, outside the lock.
}

} // namespace platform::Log
