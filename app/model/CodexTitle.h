#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velm::CodexTitle {

// The form of a thread id: "x" stands for a hexadecimal digit, "-" for itself.
inline constexpr std::string_view idFormat = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";

// What a Codex terminal title says about the pane's thread.
struct Metadata {
    // The full thread id in lower case; empty when only a prefix is known.
    std::string threadID;
    // The lower-case id prefix; only when the thread id is empty.
    std::optional<std::string> prefix;
    // The thread title: empty when the title part is the full id itself; none when it is missing,
    // empty or another UUID.
    std::optional<std::string> title;

    bool operator==(const Metadata&) const = default;
};

// The lower-case form of a leading part of a Codex thread id: 20 to 36 characters, each matching its
// place in the 8-4-4-4-12 UUID pattern ("-" where the pattern has one, a hexadecimal digit elsewhere).
// The empty string for anything else, none included.
std::string canonicalPrefix(const std::optional<std::string>& text);

// The text trimmed of spaces and tabs, without one Braille spinner character at each end.
std::string withoutSpinner(const std::string& text);

// The identity in a title of the form "<id> | <title>", with the attention part, spinners and a
// shortened id ("..." or "…") taken off; `knownID` is the pane's thread id, which completes a
// prefix it begins with. None when the title names no thread.
std::optional<Metadata> parse(const std::string& title, const std::string& knownID);

} // namespace velm::CodexTitle
