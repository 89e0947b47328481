#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/SessionChoice.h"
#include "app/model/ShellEnvironment.h"

namespace velm {

// Lists a folder's Codex threads, as the Codex app-server gives them. The agent layer implements
// it; the model asks it when a restored Codex pane or a title with an id prefix needs its thread.
class CodexThreads {
public:
    struct Result {
        std::vector<SessionChoice> threads;
        // The user-facing message of a listing that failed or ran past its time-out.
        std::optional<std::string> error;
    };

    virtual ~CodexThreads() = default;
    // Lists off the main thread and hands the result to `completion` on the main thread.
    virtual void list(const std::string& directory, const ShellEnvironment& environment, double timeout,
                      std::function<void(Result)> completion) = 0;
};

} // namespace velm
