#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/util/BitFlags.h"

namespace pallux {

// Modifier keys a prompt click may require.
enum class SemanticPromptClickModifiers : uint8_t { none = 0, shift = 1, control = 2, option = 4, command = 8 };
PLATFORM_BIT_FLAGS(SemanticPromptClickModifiers)

// How clicks on a prompt move the cursor.
struct SemanticPromptClickBehavior {
    enum class Kind : uint8_t { requireModifier, disabled, enabled };
    Kind kind = Kind::enabled;
    SemanticPromptClickModifiers modifiers = SemanticPromptClickModifiers::none;

    static constexpr SemanticPromptClickBehavior enabled() { return {Kind::enabled, {}}; }
    static constexpr SemanticPromptClickBehavior disabled() { return {Kind::disabled, {}}; }
    static constexpr SemanticPromptClickBehavior requireModifier(SemanticPromptClickModifiers m) {
        return {Kind::requireModifier, m};
    }
    bool operator==(const SemanticPromptClickBehavior&) const = default;
};

// The per-typed-byte state of the scanner that notices submitted command lines.
enum class SemanticScanState : uint8_t { ground, escape, csi, ss3 };

// What a terminal keeps for prompt tracking beside its buffers' marks and zones: how clicks on a
// prompt may move the shell's cursor, and the scanner that notices a command line submitted in the
// bytes the user sends, before the shell's own "command started" mark can arrive. The terminal owns
// one (the scanner's members are in SubmissionScanner.cpp).
class TerminalSemanticPromptStore {
public:
    const SemanticPromptClickBehavior& clickBehavior() const { return clickBehavior_; }
    void setClickBehavior(SemanticPromptClickBehavior behavior) { clickBehavior_ = behavior; }

    // Whether the bytes submit a command line: Return (CR, LF, keypad Enter, a kitty Return press)
    // outside a bracketed paste. The scan goes on where the last call left off.
    bool scanUserInputForSubmission(std::span<const uint8_t> bytes);
    // Back to the ground state outside a paste; the parameter buffer keeps its storage.
    void resetUserInputScanner();
    SemanticScanState scanState() const { return scanState_; }
    bool scanInPaste() const { return scanInPaste_; }

private:
    // Whether the CSI that just ended with `final` is Return; a paste start or end switches the
    // paste state.
    bool interpretSemanticCSI(uint8_t final);

    SemanticPromptClickBehavior clickBehavior_;
    SemanticScanState scanState_ = SemanticScanState::ground;
    bool scanInPaste_ = false;
    // The parameter and intermediate bytes of the CSI being read, up to a bound.
    std::vector<uint8_t> scanParams_;
};

} // namespace pallux
