#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/model/LaunchEnvironment.h"
#include "app/model/LaunchRequest.h"

namespace velm {

// What resolving a Claude profile reads of Claude's saved conversations. The reader of Claude's
// transcripts implements it; until one is installed no conversation has a transcript.
class ClaudeTranscripts {
public:
    virtual ~ClaudeTranscripts() = default;
    // The transcript file of conversation `id` for the project folder `directory` under Claude's
    // configuration folder `config`, none when there is none.
    virtual std::optional<std::string> findTranscript(const std::string& directory, const std::string& id,
                                                      const std::string& config) const {
        (void)directory, (void)id, (void)config;
        return std::nullopt;
    }
    // The display name a transcript gives its conversation, none when it has none.
    virtual std::optional<std::string> readTranscript(const std::string& path) const {
        (void)path;
        return std::nullopt;
    }
};

namespace ClaudeSessions {

// The command that starts Claude Code for a Claude profile: a new conversation with a fresh or given
// id ("--session-id"), a saved one ("--resume"), or Claude's own cloud picker ("--teleport"), and
// "--dangerously-skip-permissions" last when `skipPermissions` is true. Throws LaunchError.
LaunchCommand resolve(const LaunchRequest& request, bool skipPermissions,
                      const LaunchEnvironment& environment);

// A path standardised, then without trailing "/" while it is longer than one character.
std::string normalize(const std::string& path);

// The transcript reader `resolve` asks; replaces the one before. Main thread.
void installTranscripts(std::shared_ptr<const ClaudeTranscripts> transcripts);
const ClaudeTranscripts& transcripts();

} // namespace ClaudeSessions

} // namespace velm
