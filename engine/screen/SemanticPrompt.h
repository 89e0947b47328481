#pragma once

#include <cstdint>

#include "engine/screen/Position.h"
#include "engine/screen/SemanticContent.h"

namespace pallux {

// The shell-integration state of the line being typed.
enum class SemanticInputState : uint8_t { idle, prompt, armed, submitted };

enum class SemanticPromptCursorClickMode : uint8_t { line, multiple, conservativeVertical, smartVertical };

// How the shell wants clicks on its prompt turned into cursor movement.
struct SemanticPromptClickMode {
    enum class Kind : uint8_t { cursorKeys, none, clickEventsAbsolute, clickEventsRelative };

    Kind kind = Kind::none;
    // Meaningful only for `cursorKeys`.
    SemanticPromptCursorClickMode cursorMode = SemanticPromptCursorClickMode::line;

    static constexpr SemanticPromptClickMode none() { return {}; }
    static constexpr SemanticPromptClickMode cursorKeys(SemanticPromptCursorClickMode mode) {
        return {Kind::cursorKeys, mode};
    }
    static constexpr SemanticPromptClickMode clickEventsAbsolute() { return {Kind::clickEventsAbsolute}; }
    static constexpr SemanticPromptClickMode clickEventsRelative() { return {Kind::clickEventsRelative}; }

    constexpr bool operator==(const SemanticPromptClickMode& o) const {
        return kind == o.kind && (kind != Kind::cursorKeys || cursorMode == o.cursorMode);
    }
};

// A semantic prompt mark on a line: its kind, column and prompt group (0 = no group).
struct SemanticMark {
    SemanticPromptKind kind = SemanticPromptKind::initial;
    int64_t column = 0;
    uint64_t group = 0;

    constexpr bool operator==(const SemanticMark&) const = default;
};

// A mark as the selection and click code see it: where it is and what kind.
struct SemanticPromptAnchor {
    Position position;
    SemanticPromptKind kind = SemanticPromptKind::initial;

    constexpr bool operator==(const SemanticPromptAnchor&) const = default;
};

} // namespace pallux
