#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/screen/SemanticContent.h"
#include "engine/screen/SemanticPrompt.h"

namespace pallux {

// The options of one OSC 133 mark, as the shell sent them.
struct SemanticPromptOptions {
    SemanticPromptKind kind = SemanticPromptKind::initial;
    std::optional<SemanticPromptClickMode> clickEventsMode;
    std::optional<SemanticPromptClickMode> cursorClickMode;
    bool specialKey = false;

    bool operator==(const SemanticPromptOptions&) const = default;
};

// The option fields after the mark letter, each "key=value". Unknown keys and fields without "="
// are skipped; a known key with a value it does not take makes the whole list invalid (none).
// Later options overwrite earlier ones.
std::optional<SemanticPromptOptions> parseSemanticPromptOptions(const std::vector<std::string>& options);

} // namespace pallux
