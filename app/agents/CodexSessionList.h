#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QJsonObject>

#include "app/agents/AppServerClient.h"
#include "app/model/CodexThreads.h"
#include "app/model/SessionChoice.h"
#include "app/model/ShellEnvironment.h"

// The Codex threads of a folder, as a `codex app-server` child lists them.
namespace velm::CodexSessions {

// The rows of one "thread/list" result that belong to `directory`: entries with a 36-character UUID
// id whose normalized `cwd` is exactly the normalized folder, named by their `name`, else their
// `preview`, dated by `updatedAt` (seconds since 1970, years 1 to 9999). Unusable entries are skipped.
std::vector<SessionChoice> threads(const QJsonObject& result, const std::string& directory);

// Lists the folder's threads with the app-server at `executable`, every page in the server's order,
// within `timeout` seconds on `clock` from the child's start. Blocks; throws LaunchError (or
// AgentWriteError) with the first failure. The child is closed and reaped in every case.
std::vector<SessionChoice> listWith(const std::string& executable, const std::string& directory,
                                    const std::vector<std::string>& environment, double timeout,
                                    AgentClock clock = steadyAgentClock());

// Lists the folder's threads on a thread of its own and hands the result (the rows, or the
// failure's message) to `completion` on the main queue. The executable is looked for first, on the
// caller's thread.
void list(const std::string& directory, const ShellEnvironment& environment, double timeout,
          std::function<void(CodexThreads::Result)> completion);

// The Codex thread lister the model asks, over the real app-server.
std::shared_ptr<CodexThreads> appServerThreads();

} // namespace velm::CodexSessions
