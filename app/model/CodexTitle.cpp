/*
 * Reads a Codex thread's identity and title out of a terminal title. parse splits the text at " |
 * ", drops a leading attention part, takes the next part as an id or the start of one, and joins
 * the rest into the thread title. A shortened id is completed from a title that is itself the id,
 * or else from the id the caller knows. Without an acceptable prefix there is no result.
 */
#include "app/model/CodexTitle.h"

#include <cctype>
#include <regex>
#include <vector>

#include "app/model/TextScalars.h"
#include "app/model/UUIDText.h"

namespace velm::CodexTitle {

namespace {

constexpr std::string_view kSeparator = " | ";

bool isSpinner(char32_t c) {
    return c >= 0x2800 && c <= 0x28FF;
}

// Gives at least one part, an empty one for empty text, so parse can take front() without a check.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(kSeparator, start)) != std::string::npos; start = at + kSeparator.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

std::string lowered(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool beginsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::string canonicalPrefix(const std::optional<std::string>& text) {
    // The upper limit also keeps the index into idFormat within range. Twenty characters reach the
    // first digit of the fourth group.
    if (!text || text->size() < 20 || text->size() > idFormat.size()) return {};
    std::string lower = *text;
    for (size_t i = 0; i < lower.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(lower[i]);
        if (idFormat[i] == '-' ? c != '-' : !std::isxdigit(c)) return {};
        lower[i] = static_cast<char>(std::tolower(c));
    }
    return lower;
}

std::string withoutSpinner(const std::string& text) {
    std::u32string s = TextScalars::trimSpacesAndTabs(TextScalars::scalars(text));
    // Trimmed again after the spinner goes, so "⠋ abc" becomes "abc" without the space.
    if (!s.empty() && isSpinner(s.front())) s = TextScalars::trimSpacesAndTabs(s.substr(1));
    if (!s.empty() && isSpinner(s.back())) s = TextScalars::trimSpacesAndTabs(s.substr(0, s.size() - 1));
    return TextScalars::utf8(s);
}

std::optional<Metadata> parse(const std::string& title, const std::string& knownID) {
    static const std::regex attention(R"(^\[ [.!] \] Action Required$)");
    std::vector<std::string> parts = split(title);
    if (std::regex_match(parts.front(), attention)) parts.erase(parts.begin());
    if (parts.empty()) return std::nullopt;

    std::string idPart = withoutSpinner(parts.front());
    if (idPart.ends_with("..."))
        idPart.resize(idPart.size() - 3);
    else if (idPart.ends_with("…"))
        idPart.resize(idPart.size() - std::string_view("…").size());
    // The shortening mark has to be gone by now, since a dot would fail the pattern.
    const std::string prefix = canonicalPrefix(idPart);
    if (prefix.empty()) return std::nullopt;

    std::string rest;
    // A thread title may hold the separator itself: "<id> | a | b" gives back "a | b".
    for (size_t i = 1; i < parts.size(); ++i)
        rest += (i > 1 ? std::string(kSeparator) : std::string()) + parts[i];
    const std::string text = withoutSpinner(rest);
    const bool textIsUUID = UUIDText::isUUID(text);
    // A UUID in the title's place counts as this thread's id only when it begins with the prefix;
    // another UUID supplies neither id nor title.
    const std::string namedID = textIsUUID && beginsWith(lowered(text), prefix) ? lowered(text) : "";
    const std::string known = UUIDText::canonical(knownID).value_or("");

    Metadata result;
    if (prefix.size() == 36 && UUIDText::isUUID(prefix))
        result.threadID = prefix;
    else if (!namedID.empty())
        result.threadID = namedID;
    else if (!known.empty() && beginsWith(known, prefix))
        result.threadID = known;
    // A prefix is reported only when none of the three sources gave the full id.
    if (result.threadID.empty()) result.prefix = prefix;
    if (!namedID.empty())
        result.title = "";
    else if (!text.empty() && !textIsUUID)
        result.title = text;
    return result;
}

} // namespace velm::CodexTitle
