// Notices a command line being submitted in the bytes the user sends, before the shell's own
// "command started" mark can arrive.
#include <optional>
#include <string_view>

#include "engine/emulation/TerminalSemanticPromptStore.h"

namespace pallux {

namespace {

constexpr size_t maximumParameterBytes = 32;

// The part of `text` before the first `separator` (all of it when there is none); `rest` gets
// what follows the separator, or none.
std::string_view firstField(std::string_view text, char separator, std::optional<std::string_view>* rest) {
    const size_t at = text.find(separator);
    if (at == std::string_view::npos) {
        if (rest) *rest = std::nullopt;
        return text;
    }
    if (rest) *rest = text.substr(at + 1);
    return text.substr(0, at);
}

} // namespace

bool TerminalSemanticPromptStore::scanUserInputForSubmission(std::span<const uint8_t> bytes) {
    bool submission = false;
    for (const uint8_t b : bytes) {
        if (b == 0x0D || b == 0x0A) {
            if (!scanInPaste_) submission = true;
            scanState_ = SemanticScanState::ground;
            continue;
        }
        switch (scanState_) {
        case SemanticScanState::ground:
            if (b == 0x1B) scanState_ = SemanticScanState::escape;
            break;
        case SemanticScanState::escape:
            if (b == 0x1B) break;
            if (b == 'O') {
                scanState_ = SemanticScanState::ss3;
            } else if (b == '[') {
                scanState_ = SemanticScanState::csi;
                scanParams_.clear();
                // One allocation for the life of the terminal; clear() keeps it.
                scanParams_.reserve(maximumParameterBytes);
            } else {
                scanState_ = SemanticScanState::ground;
            }
            break;
        case SemanticScanState::csi:
            if (b >= 0x20 && b <= 0x3F) {
                if (scanParams_.size() < maximumParameterBytes) scanParams_.push_back(b);
            } else if (b >= 0x40 && b <= 0x7E) {
                // Keys spelled out inside a bracketed paste are pasted text, not key presses.
                if (interpretSemanticCSI(b) && !scanInPaste_) submission = true;
                scanState_ = SemanticScanState::ground;
            } else if (b == 0x1B) {
                scanState_ = SemanticScanState::escape;
            } else {
                scanState_ = SemanticScanState::ground;
            }
            break;
        case SemanticScanState::ss3:
            // SS3 M is keypad Enter in application keypad mode.
            if (b == 'M' && !scanInPaste_) submission = true;
            scanState_ = SemanticScanState::ground;
            break;
        }
    }
    return submission;
}

bool TerminalSemanticPromptStore::interpretSemanticCSI(uint8_t final) {
    // Parameter and intermediate bytes are all ASCII, so they can be read as text as they are.
    const std::string_view text(reinterpret_cast<const char*>(scanParams_.data()),
                                scanParams_.size());
    if (final == 'u') {
        // A kitty keyboard report: key[:alternates][;modifiers[:event][;text]]. 13 is Return.
        std::optional<std::string_view> afterKey;
        const std::string_view keyField = firstField(text, ';', &afterKey);
        if (firstField(keyField, ':', nullptr) != "13") return false;
        if (afterKey) {
            std::optional<std::string_view> eventType;
            firstField(firstField(*afterKey, ';', nullptr), ':', &eventType);
            // Releasing Return submits nothing: its press already did.
            if (eventType && firstField(*eventType, ':', nullptr) == "3") return false;
        }
        return true;
    }
    if (final == '~') {
        if (text == "200") scanInPaste_ = true;
        if (text == "201") scanInPaste_ = false;
    }
    return false;
}

void TerminalSemanticPromptStore::resetUserInputScanner() {
    scanState_ = SemanticScanState::ground;
    scanInPaste_ = false;
    scanParams_.clear();
}

} // namespace pallux
