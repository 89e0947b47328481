#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QJsonObject>

#include "app/agents/AppServerClient.h"
#include "app/model/ShellEnvironment.h"

namespace velm {

// One Codex Cloud task. It is opened in the browser at `url`, an address of that very task on the
// Codex web service.
struct CloudTask {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> status;
    std::optional<std::chrono::system_clock::time_point> updatedAt;
    std::string url;

    bool operator==(const CloudTask&) const = default;
};

// The user's Codex Cloud tasks, a page at a time, from `codex cloud list --json`.
namespace CodexCloud {

struct Page {
    std::vector<CloudTask> tasks;
    // The cursor of the next page; none on the last.
    std::optional<std::string> nextCursor;

    bool operator==(const Page&) const = default;
};

// What `list` hands back: a page, or the message of the failure.
struct Result {
    std::optional<Page> page;
    std::optional<std::string> error;
};

// The host names of the Codex web service that task addresses may name.
inline constexpr std::array<std::string_view, 2> kWebHosts = {"chatgpt.com", "chat.openai.com"};
// How long the list child may run before it is terminated.
inline constexpr std::chrono::seconds kTimeout{25};

// The arguments of the list child: "cloud", "list", "--json", "--limit", "20", and with a cursor
// "--cursor=" and the cursor as one argument.
std::vector<std::string> arguments(const std::optional<std::string>& cursor);

// The page of a parsed list output; none when it has no `tasks` array. Tasks with a bad id or
// without an acceptable address are dropped.
std::optional<Page> readPage(const QJsonObject& output);

// `text` when it is an https address on a Codex web host, without port or user, whose path (trailing
// "/" removed) is "/codex/tasks/", "/codex/cloud/tasks/" or "/remote/" followed by `id`; else none.
std::optional<std::string> taskURL(const std::optional<std::string>& text, const std::string& id);

// The page a finished list child gave, from how it ended and what it wrote. Throws LaunchError with
// the time-out, sign-in, exit-code or unreadable-list message.
Page decide(bool signalled, int exitStatus, const QByteArray& output, const QByteArray& errors);

// Runs the list child at `executable` in the environment's home folder with the captured
// environment as it is, reads both its outputs to their end and decides. The child is terminated
// once `kTimeout` has passed on `clock` since its launch. Blocks; throws LaunchError.
Page listWith(const std::string& executable, const std::optional<std::string>& cursor,
              const ShellEnvironment& environment, AgentClock clock = steadyAgentClock());

// Lists one page on a thread of its own and hands the result to `completion` on the main queue.
// The executable is looked for first, on the caller's thread.
void list(const std::optional<std::string>& cursor, const ShellEnvironment& environment,
          std::function<void(Result)> completion);

} // namespace CodexCloud

} // namespace velm
