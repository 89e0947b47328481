#pragma once

// What the agent clients' tests share: scratch folders of executable scripts standing in for the
// agent programs, clocks that the tests drive, and the check that a child has been reaped.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "app/agents/AppServerClient.h"

namespace velm::testing {

// A scratch folder for scripts and the files they leave.
class ScriptFolder {
public:
    ScriptFolder() { EXPECT_TRUE(scratch_.isValid()); }

    std::string path() const { return scratch_.path().toStdString(); }
    std::string file(const std::string& name) const { return path() + "/" + name; }

    // Writes an executable script and answers its path.
    std::string script(const std::string& name, const std::string& text) const {
        const std::string where = file(name);
        std::filesystem::create_directories(std::filesystem::path(where).parent_path());
        std::ofstream(where) << text;
        ::chmod(where.c_str(), 0755);
        return where;
    }

    std::string read(const std::string& name) const {
        std::ifstream in(file(name));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

private:
    QTemporaryDir scratch_;
};

// A clock standing still at its start until `passed` says the time is up, and then an hour later.
// Its first reading, which a client takes as the start of its wait, is always the start.
inline AgentClock clockUntil(std::function<bool()> passed) {
    const auto start = std::chrono::steady_clock::now();
    auto first = std::make_shared<std::atomic<bool>>(true);
    return [start, first, passed = std::move(passed)] {
        if (first->exchange(false)) return start;
        return passed() ? start + std::chrono::hours(1) : start;
    };
}

// A clock that never moves.
inline AgentClock stoppedClock() {
    return clockUntil([] { return false; });
}

// Whether process `pid` has gone entirely: a zombie still answers signal 0.
inline bool reaped(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) == -1 && errno == ESRCH;
}

} // namespace velm::testing
