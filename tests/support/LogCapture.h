#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/log/Log.h"

namespace pallux {

// Takes the lines written to the log while it lives, each followed by a line end, in place of
// standard error.
class LogCapture {
public:
    LogCapture() {
        platform::Log::setSink([this](std::string_view line) {
            std::lock_guard guard(mutex_);
            text_ += line;
            text_ += '\n';
        });
    }
    ~LogCapture() { platform::Log::setSink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        std::lock_guard guard(mutex_);
        return text_;
    }
    // The lines so far, leaving none behind.
    std::string take() {
        std::lock_guard guard(mutex_);
        return std::exchange(text_, {});
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

} // namespace pallux
