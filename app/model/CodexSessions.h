#pragma once

#include <string>

#include "app/model/LaunchEnvironment.h"
#include "app/model/LaunchRequest.h"

namespace velm::CodexSessions {

// The command that starts the Codex CLI for a ChatGPT profile in the request's folder, with its
// terminal title carrying the thread, "--dangerously-bypass-approvals-and-sandbox" when `bypass`
// is true, and "resume" with the conversation id when the request has one. Throws LaunchError, also
// for a folder that is not an absolute path.
LaunchCommand resolve(const LaunchRequest& request, bool bypass, const LaunchEnvironment& environment);
// The codex executable. Throws LaunchError when there is none.
std::string executable(const LaunchEnvironment& environment);

} // namespace velm::CodexSessions
