#pragma once

#include <optional>
#include <string>

namespace velm::CodexTitle {

// The lower-case form of a leading part of a Codex thread id: 20 to 36 characters, each matching its
// place in the 8-4-4-4-12 UUID pattern ("-" where the pattern has one, a hexadecimal digit elsewhere).
// The empty string for anything else, none included.
std::string canonicalPrefix(const std::optional<std::string>& text);

} // namespace velm::CodexTitle
