#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QByteArray>
#include <QJsonObject>
#include <sys/types.h>

class QProcess;

namespace velm {

// The clock that the agent clients' deadlines are points of. Tests give their own, so a deadline
// passes when the test says so rather than after a wait.
using AgentClock = std::function<std::chrono::steady_clock::time_point()>;
// The monotonic clock.
AgentClock steadyAgentClock();

// A write to an agent client's child that failed, most often because the child has gone. Its
// message is the system's description of the failure, shown as it stands.
class AgentWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A `codex app-server --listen stdio://` child and the newline-delimited JSON-RPC conversation
// with it: requests with an id that wait for their own response, and notifications. Every read has
// a deadline, tested at least every 250 milliseconds, so a silent child cannot hold the caller
// longer than it allows. One thread owns a client for its whole life: made, used, closed.
//
// The child's standard error goes to the null device; the parent's ends of its pipes are
// close-on-exec, so no other child (a pane's program) keeps its input open; a write to a child that
// has gone fails with AgentWriteError instead of a SIGPIPE. The child is always reaped: the
// destructor waits for it a short while after `close()` and then kills it.
class AppServerClient {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Starts `executable` with "app-server", "--listen", "stdio://" in `directory`, with the
    // variables of `environment` (NAME=VALUE texts: split at the first "=", texts without one
    // skipped, a later name wins). Throws LaunchError when the child cannot be started.
    AppServerClient(const std::string& executable, const std::string& directory,
                    const std::vector<std::string>& environment, AgentClock clock = steadyAgentClock());
    ~AppServerClient();
    AppServerClient(const AppServerClient&) = delete;
    AppServerClient& operator=(const AppServerClient&) = delete;

    // Sends request `method` with `params` and the next id (the first is 1), and returns the
    // `result` object of the response with that id (empty when the response has none). Lines that
    // are not that response are skipped. Throws LaunchError when the output ends, the deadline
    // passes or the response carries an `error` object; AgentWriteError when the write fails.
    QJsonObject call(const std::string& method, const QJsonObject& params, TimePoint deadline);
    // Sends notification `method`. Throws AgentWriteError when the write fails.
    void notify(const std::string& method);
    // Closes the child's input so it sees the end, and asks a child still running to terminate.
    // Never fails; does not wait.
    void close();

    // The time on the client's clock.
    TimePoint now() const { return clock_(); }
    // The child's process id.
    pid_t pid() const;

    // The environment the child gets from NAME=VALUE texts.
    static std::vector<std::pair<std::string, std::string>>
    variables(const std::vector<std::string>& environment);

private:
    // The next line of output without its LF, none at the end of the output.
    std::optional<QByteArray> readLine(TimePoint deadline);
    void write(const QByteArray& line);

    std::unique_ptr<QProcess> process_;
    QByteArray buffer_;
    int64_t sequence_ = 0;
    AgentClock clock_;
    bool outputEnded_ = false;
    bool closed_ = false;
};

} // namespace velm
