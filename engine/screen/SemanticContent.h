#pragma once

#include <cstdint>

namespace pallux {

enum class SemanticPromptKind : uint8_t { initial, right, continuation, secondary };

// The semantic zone of a cell: a prompt of some kind, the user's input, command output, or none.
struct SemanticContent {
    enum class Kind : uint8_t { prompt, none, input, output };

    Kind kind = Kind::none;
    // Meaningful only for `prompt`.
    SemanticPromptKind promptKind = SemanticPromptKind::initial;

    static constexpr SemanticContent none() { return {}; }
    static constexpr SemanticContent input() { return {Kind::input, SemanticPromptKind::initial}; }
    static constexpr SemanticContent output() { return {Kind::output, SemanticPromptKind::initial}; }
    static constexpr SemanticContent prompt(SemanticPromptKind k) { return {Kind::prompt, k}; }

    // The 3-bit code a packed cell carries: 0 none, 1-4 the prompt kinds, 5 input, 6 output;
    // 7 and above read as none.
    static constexpr SemanticContent fromCode(uint8_t code) {
        switch (code) {
        case 1:
            return prompt(SemanticPromptKind::initial);
        case 2:
            return prompt(SemanticPromptKind::right);
        case 3:
            return prompt(SemanticPromptKind::continuation);
        case 4:
            return prompt(SemanticPromptKind::secondary);
        case 5:
            return input();
        case 6:
            return output();
        default:
            return none();
        }
    }

    constexpr uint8_t code() const {
        switch (kind) {
        case Kind::prompt:
            return static_cast<uint8_t>(1 + static_cast<uint8_t>(promptKind));
        case Kind::input:
            return 5;
        case Kind::output:
            return 6;
        case Kind::none:
            return 0;
        }
        return 0;
    }

    constexpr bool operator==(const SemanticContent& o) const {
        return kind == o.kind && (kind != Kind::prompt || promptKind == o.promptKind);
    }
};

} // namespace pallux
