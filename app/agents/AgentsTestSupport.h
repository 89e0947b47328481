#pragma once

// What the agent clients' tests share: scratch folders of executable scripts standing in for the
// agent programs, clocks that the tests drive, and the check that a child has been reaped.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "app/agents/AppServerClient.h"
#include "app/model/ShellEnvironment.h"

namespace velm::test_support {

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

// The variables of `environment` for a QProcess.
inline QProcessEnvironment processVariables(const ShellEnvironment& environment) {
    QProcessEnvironment variables;
    for (const auto& [name, value] : environment.variables)
        variables.insert(QString::fromStdString(name), QString::fromStdString(value));
    return variables;
}

// The real Codex CLI that the agents.codex_cli test installs, with a scratch home and Codex home in
// the build folder (Codex cannot make its helper programs under /tmp) and a PATH that finds it and
// node. Not ready (the test is skipped) when the test runs on its own.
class RealCodexHome {
public:
    RealCodexHome() {
        const char* codex = std::getenv("VELM_CODEX");
        const char* scratchRoot = std::getenv("VELM_AGENT_SCRATCH");
        if (!codex || !scratchRoot) return;
        std::filesystem::create_directories(scratchRoot);
        home_ = std::make_unique<QTemporaryDir>(QString(scratchRoot) + "/codex-XXXXXX");
        EXPECT_TRUE(home_->isValid());
        codex_ = codex;
        const std::string root = home_->path().toStdString();
        std::filesystem::create_directories(root + "/codex-home");
        std::filesystem::create_directories(root + "/project");
        environment_.variables = {
            {"HOME", root},
            {"CODEX_HOME", root + "/codex-home"},
            {"PATH", std::filesystem::path(codex).parent_path().string() + ":/usr/local/bin:/usr/bin:/bin"}};
    }

    bool ready() const { return !codex_.empty(); }
    static constexpr const char* kSkipped =
        "needs the Codex CLI: the agents.codex_cli test installs it and runs this one";
    const std::string& codex() const { return codex_; }
    const ShellEnvironment& environment() const { return environment_; }
    // An empty folder of the scratch home.
    std::string project() const { return home_->path().toStdString() + "/project"; }

private:
    std::string codex_;
    std::unique_ptr<QTemporaryDir> home_;
    ShellEnvironment environment_;
};

} // namespace velm::test_support
