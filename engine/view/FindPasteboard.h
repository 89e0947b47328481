#pragma once

#include <optional>
#include <string>

namespace pallux {

// The search string every find bar and find command of the application shares, so that the next
// pane's Find Next looks for what was last searched anywhere. Main thread only.
namespace FindPasteboard {
std::optional<std::string> string();
// Clears it, then puts `text` on it.
void setString(std::string text);
void clear();
} // namespace FindPasteboard

} // namespace pallux
