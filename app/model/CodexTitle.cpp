#include "app/model/CodexTitle.h"

#include <cctype>

namespace velm::CodexTitle {

std::string canonicalPrefix(const std::optional<std::string>& text) {
    if (!text || text->size() < 20 || text->size() > 36) return {};
    std::string lower = *text;
    for (size_t i = 0; i < lower.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(lower[i]);
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !std::isxdigit(c)) return {};
        lower[i] = static_cast<char>(std::tolower(c));
    }
    return lower;
}

} // namespace velm::CodexTitle
