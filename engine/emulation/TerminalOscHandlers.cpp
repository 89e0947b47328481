// The built-in OSC handlers, hyperlinks and program status.
#include <algorithm>
#include <string_view>
#include <vector>

#include "engine/emulation/Terminal.h"

namespace pallux {

namespace {

// An optional sign, then at least one digit; saturates instead of overflowing.
std::optional<int64_t> parseSignedDecimal(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value > (INT64_MAX - 9) / 10 ? INT64_MAX : value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

} // namespace

std::optional<ProgressReport> Terminal::parseProgressReport(std::span<const uint8_t> data) {
    if (std::any_of(data.begin(), data.end(), [](uint8_t b) { return b >= 0x80; })) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t semicolon = text.find(';', start);
        fields.push_back(text.substr(start, semicolon == std::string_view::npos ? semicolon : semicolon - start));
        if (semicolon == std::string_view::npos) break;
        start = semicolon + 1;
    }
    if (fields.size() < 2 || fields[0] != "4") return std::nullopt;
    if (fields[1].size() != 1 || fields[1][0] < '0' || fields[1][0] > '4') return std::nullopt;
    const auto state = static_cast<ProgressReportState>(fields[1][0] - '0');
    int64_t progress = state == ProgressReportState::set ? 0 : -1;
    if (fields.size() >= 3 && !fields[2].empty()) {
        const auto value = parseSignedDecimal(fields[2]);
        if (!value) return std::nullopt;
        progress = state == ProgressReportState::remove ? -1 : std::clamp<int64_t>(*value, 0, 100);
    }
    ProgressReport report;
    report.state = state;
    if (progress >= 0) report.progress = static_cast<uint8_t>(progress);
    return report;
}

// Not handled yet: these sequences are routed here and change nothing.
void Terminal::oscChangeOrQueryColorIndex(std::span<const uint8_t>) {}
void Terminal::oscSetCurrentDocument(std::span<const uint8_t>) {}
void Terminal::oscSetCurrentDirectory(std::span<const uint8_t>) {}
void Terminal::oscHyperlink(std::span<const uint8_t>) {}
void Terminal::oscSetColors(std::span<const uint8_t>, int64_t) {}
void Terminal::oscClipboard(std::span<const uint8_t>) {}
void Terminal::oscResetColor(std::span<const uint8_t>) {}
void Terminal::oscNotification(std::span<const uint8_t>) {}
void Terminal::osciTerm2(std::span<const uint8_t>) {}
void Terminal::oscKittyClipboard(std::span<const uint8_t>) {}
void Terminal::oscProgramStatus(std::span<const uint8_t>, uint8_t) {}
// No records can exist before status reports are read, so there is nothing to clear.
void Terminal::clearProgramStatus(const std::optional<std::string>&) {}
// Links are not resolved into payload codes before hyperlinks are read.
uint16_t Terminal::resolveActiveHyperlink() {
    if (activeHyperlink_)
        if (const auto* resolved = std::get_if<ActiveHyperlinks::Resolved>(&*activeHyperlink_)) return resolved->atom.code;
    return 0;
}
// No link payloads are held before hyperlinks are read.
void Terminal::releaseHyperlinkPayloads() {}

// Prompt tracking: no prompt state is kept before OSC 133 is read.
void Terminal::oscSemanticPrompt(std::span<const uint8_t>) {}
void Terminal::semanticNoteAlternateScreenSwitch() {}
void Terminal::resetSemanticPromptState(bool) {}

} // namespace pallux
