#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QJsonObject>

#include "app/model/ClaudeSessions.h"
#include "app/model/SessionChoice.h"

// The reader of the session store Claude Code keeps in its configuration folder. It only reads: no
// operation writes to the store, and none throws; whatever cannot be read is skipped.
namespace velm::ClaudeSessions {

// What a transcript says about itself.
struct Transcript {
    // The first absolute working folder recorded, normalized.
    std::optional<std::string> directory;
    // The custom title, else the AI title, else the first user line, as a label.
    std::optional<std::string> title;
    // Whether a user or assistant line was seen.
    bool hasConversation = false;

    bool operator==(const Transcript&) const = default;
};

// The name of a folder's entry in "projects": the NFC form of the path with every Unicode scalar
// other than an ASCII letter or digit turned into one "-".
std::string projectKey(const std::string& normalizedDirectory);

// The project folders under `config` that may hold the conversations of `normalizedDirectory`: the
// key's folder when the key has at most 200 characters and it exists, else every entry of
// "projects" whose name begins with the key's first 200 characters and "-".
std::vector<std::string> projectDirectories(const std::string& normalizedDirectory,
                                            const std::string& config);

// The non-empty transcript file of conversation `id` (a lowercase UUID), looked for in the folder's
// own project folders first and then in every project folder; none for an id that is not a UUID.
std::optional<std::string> findTranscript(const std::string& directory, const std::string& id,
                                          const std::string& config);

// The summary of a transcript from its first 128 KiB and, for a larger file, its last 64 KiB.
std::optional<Transcript> readTranscript(const std::string& path);

// The text a "user" line offers as the conversation's preview.
std::optional<std::string> userPreview(const QJsonObject& line);

// The folder's conversations, newest first by the modification date of their transcripts; files
// with equal dates keep the order of the folder listing.
std::vector<SessionChoice> list(const std::string& directory, const std::string& config);

// The title of conversation `id`'s transcript, none for an id that is not a UUID.
std::optional<std::string> name(const std::string& directory, const std::string& id,
                                const std::string& config);

// Whether conversation `id`'s transcript holds a user or assistant line.
bool hasConversation(const std::string& directory, const std::string& id, const std::string& config);

// The transcript reader over the real store, for the model's launch and refresh.
std::shared_ptr<const ClaudeTranscripts> storeTranscripts();

// Makes the real store the reader that launching and refreshing Claude panes ask. Main thread.
void installStore();

} // namespace velm::ClaudeSessions
