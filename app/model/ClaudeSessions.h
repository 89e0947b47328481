#pragma once

#include <chrono>
#include <cstdint>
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
    // Whether conversation `id`'s transcript for `directory` holds a user or assistant message.
    virtual bool hasConversation(const std::string& directory, const std::string& id,
                                 const std::string& config) const {
        (void)directory, (void)id, (void)config;
        return false;
    }
    // The conversation's name from its transcript, none when it has none.
    virtual std::optional<std::string> name(const std::string& directory, const std::string& id,
                                            const std::string& config) const {
        (void)directory, (void)id, (void)config;
        return std::nullopt;
    }
};

// What Claude Code's record of a running session says.
struct ClaudeActivity {
    // The conversation id, canonical lower case.
    std::string id;
    // The conversation's name as a label; none when Claude derived it itself.
    std::optional<std::string> name;
    // The session's folder, normalized.
    std::optional<std::string> directory;

    bool operator==(const ClaudeActivity&) const = default;
};

namespace ClaudeSessions {

// The command that starts Claude Code for a Claude profile: a new conversation with a fresh or given
// id ("--session-id"), a saved one ("--resume"), or Claude's own cloud picker ("--teleport"), and
// "--dangerously-skip-permissions" last when `skipPermissions` is true. Throws LaunchError.
LaunchCommand resolve(const LaunchRequest& request, bool skipPermissions,
                      const LaunchEnvironment& environment);

// A path standardised, then without trailing "/" while it is longer than one character.
std::string normalize(const std::string& path);

// The record Claude Code keeps of the session process `pid` runs ("sessions/<pid>.json" in the
// configuration folder `config`), when it names that process and a UUID and was started no earlier
// than 2 seconds before `started`. Safe on any thread.
std::optional<ClaudeActivity> active(int32_t pid, std::chrono::system_clock::time_point started,
                                     const std::string& config);

// The transcript reader `resolve` asks; replaces the one before. Main thread.
void installTranscripts(std::shared_ptr<const ClaudeTranscripts> transcripts);
const ClaudeTranscripts& transcripts();
// The same reader, for work that runs off the main thread.
std::shared_ptr<const ClaudeTranscripts> sharedTranscripts();

} // namespace ClaudeSessions

} // namespace velm
