#pragma once

#include <optional>
#include <string>
#include <string_view>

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

} // namespace pallux
