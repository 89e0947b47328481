/*
 * Turns a raw conversation name into a one-line label in a single pass over its Unicode scalars.
 */
#include "app/model/SessionChoice.h"

#include "app/model/TextScalars.h"
#include "app/model/UUIDText.h"

namespace velm {

namespace {

constexpr size_t kLabelLimit = 140;

} // namespace

std::optional<std::string> SessionChoice::label(const std::optional<std::string>& raw) {
    if (!raw || TextScalars::trimmed(*raw).empty()) return std::nullopt;
    std::u32string label;
    bool pendingSpace = false;
    for (char32_t c : TextScalars::scalars(*raw)) {
        if (TextScalars::isWhitespaceOrNewline(c)) {
            // The space is written only before the next kept character, so none can start or end
            // the label.
            if (!label.empty()) pendingSpace = true;
            continue;
        }
        if (TextScalars::isControl(c)) continue;
        if (label.size() >= kLabelLimit) {
            label += U'\u2026';
            break;
        }
        if (pendingSpace) label += U' ';
        pendingSpace = false;
        label += c;
    }
    if (label.empty()) return std::nullopt;
    std::string text = TextScalars::utf8(label);
    // Tested after the cleaning, so a UUID with blanks around it gives no label either.
    if (UUIDText::isUUID(text)) return std::nullopt;
    return text;
}

} // namespace velm
