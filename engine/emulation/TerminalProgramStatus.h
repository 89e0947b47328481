#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pallux {

enum class TerminalProgramStatusState { idle, working, done, blocked, error };

// The attention a blocked activity needs.
enum class TerminalProgramStatusKind { permission, question, auth };

// Raw values are the words programs send; they match exactly, letter case included.
constexpr std::string_view rawValue(TerminalProgramStatusState state) {
    switch (state) {
    case TerminalProgramStatusState::idle:
        return "idle";
    case TerminalProgramStatusState::working:
        return "working";
    case TerminalProgramStatusState::done:
        return "done";
    case TerminalProgramStatusState::blocked:
        return "blocked";
    case TerminalProgramStatusState::error:
        return "error";
    }
    return {};
}

constexpr std::optional<TerminalProgramStatusState>
terminalProgramStatusStateFromRawValue(std::string_view raw) {
    for (auto state : {TerminalProgramStatusState::idle, TerminalProgramStatusState::working,
                       TerminalProgramStatusState::done, TerminalProgramStatusState::blocked,
                       TerminalProgramStatusState::error})
        if (rawValue(state) == raw) return state;
    return std::nullopt;
}

constexpr std::string_view rawValue(TerminalProgramStatusKind kind) {
    switch (kind) {
    case TerminalProgramStatusKind::permission:
        return "permission";
    case TerminalProgramStatusKind::question:
        return "question";
    case TerminalProgramStatusKind::auth:
        return "auth";
    }
    return {};
}

constexpr std::optional<TerminalProgramStatusKind>
terminalProgramStatusKindFromRawValue(std::string_view raw) {
    for (auto kind : {TerminalProgramStatusKind::permission, TerminalProgramStatusKind::question,
                      TerminalProgramStatusKind::auth})
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

// One activity a program reported, as the terminal keeps it and hands it to its host.
struct TerminalProgramStatus {
    // May be empty; "/" separates the levels of a hierarchy.
    std::string id;
    TerminalProgramStatusState state = TerminalProgramStatusState::idle;
    // Only for `blocked`.
    std::optional<TerminalProgramStatusKind> kind;
    // 0...100, only for `working` and `blocked`.
    std::optional<int> progress;
    // The application name as reported.
    std::optional<std::string> app;
    // The name to show: `app` when parsed; in records handed out, the nearest name along the id path.
    std::optional<std::string> effectiveApp;
    std::optional<std::string> title;
    std::optional<std::string> message;

    bool operator==(const TerminalProgramStatus&) const = default;
};

// One parsed OSC 7501 payload: either a record to store or a request to clear an id and its children.
struct ProgramStatusReport {
    static constexpr size_t maximumPayloadBytes = 4087;
    static constexpr size_t maximumKeyBytes = 16;
    static constexpr size_t maximumIdBytes = 128;
    static constexpr size_t maximumIdSegments = 8;
    static constexpr size_t maximumSegmentBytes = 32;
    static constexpr size_t maximumTitleCharacters = 256;
    static constexpr size_t maximumTitleBytes = 192;
    static constexpr size_t maximumMessageCharacters = 2732;
    static constexpr size_t maximumMessageBytes = 2048;

    std::string id;
    bool clear = false;
    // Absent for a clear report.
    std::optional<TerminalProgramStatus> record;

    // None for anything malformed; what only skips one key=value part is not a failure.
    static std::optional<ProgramStatusReport> parse(std::span<const uint8_t> payload);
    // Drops bytes 0x09-0x0D and spaces from both ends.
    static std::span<const uint8_t> trim(std::span<const uint8_t> bytes);
    // 1 to 8 "/"-separated segments, at most 128 bytes in all.
    static bool validId(std::span<const uint8_t> bytes);
    // 1 to 32 bytes of A-Z, a-z, 0-9, "+", "-", ".", "_".
    static bool validSegment(std::string_view text);
    // Strict base64 to text: canonical encodings only, at most `limit` decoded bytes, valid UTF-8
    // without control characters.
    static std::optional<std::string> decodeText(std::span<const uint8_t> bytes, size_t limit);
};

// The latest record per activity id, oldest update first, at most 256 ids.
struct TerminalProgramStatusStore {
    static constexpr size_t maximumRecords = 256;

    std::unordered_map<std::string, TerminalProgramStatus> records;
    // Exactly the keys of `records`, each once.
    std::vector<std::string> updateOrder;

    // Records as handed out: `effectiveApp` is the nearest `app` along the id path.
    std::vector<TerminalProgramStatus> snapshots() const;
    std::optional<TerminalProgramStatus> snapshot(const std::string& id) const;
    // Moves the id to the end; a new id beyond the limit evicts the least recently updated one.
    void replace(TerminalProgramStatus record);
    // The id and every id below it; an empty id clears everything. True when a record went.
    bool clear(const std::string& id);
    // Drops `working` and `blocked` records. True when a record went.
    bool removeActiveRecords();
    bool remove(const std::function<bool(const TerminalProgramStatus&)>& test);

private:
    TerminalProgramStatus resolved(const TerminalProgramStatus& record) const;
};

} // namespace pallux
