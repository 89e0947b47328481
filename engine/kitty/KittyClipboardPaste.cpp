// Pastes: a paste event with a one-time token when the program asked for them (DEC mode 5522) and
// the host grants the clipboards, else the text typed as a paste.

#include <algorithm>
#include <cmath>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalDelegate.h"
#include "engine/kitty/KittyClipboardProtocol.h"
#include "platform/time/Clock.h"

namespace pallux {

// Both directions of the policy and of the standard clipboard are required even for a paste from
// the primary selection; only then is read access to the location itself checked. The refresh
// comes before lastCapabilities_ is looked at, so the answer reflects what the host grants now.
bool KittyClipboardProtocol::canSendPasteEvent(KittyClipboardLocation location) {
    auto t = terminal();
    if (!t || !t->kittyPasteEventsEnabled()) return false;
    if (!contains(t->options().kittyClipboardPolicy, KittyClipboardPolicy::read | KittyClipboardPolicy::write))
        return false;
    refreshCapabilities();
    if (!contains(lastCapabilities_, KittyClipboardCapabilities::standardRead | KittyClipboardCapabilities::standardWrite))
        return false;
    return isAvailable(KittyClipboardPermissionDirection::read, location);
}

// The event is tried first, and a refusal at any point falls through to typing the text. Without
// text there is nothing to fall back on, so the paste fails.
TerminalPasteResult KittyClipboardProtocol::paste(const TerminalPasteRequest& request, bool allowUnsafe) {
    auto t = terminal();
    if (!t) return TerminalPasteResult::failed;
    if (request.snapshot && canSendPasteEvent(request.snapshot->location) && sendPasteEvent(*request.snapshot, *t))
        return TerminalPasteResult::eventSent;
    if (!request.text) return TerminalPasteResult::failed;
    return t->pasteAsText(*request.text, allowUnsafe);
}

bool KittyClipboardProtocol::sendPasteEvent(const TerminalClipboardSnapshot& snapshot, Terminal& terminal) {
    const std::optional<std::string> token = terminal.kittyClipboardTokenGenerator
                                                 ? terminal.kittyClipboardTokenGenerator()
                                                 : KittyClipboardTokenGenerator::generate();
    // A generator that returns no token still leads to an event, only without a password, and then
    // nothing is stored below.
    const auto bytes = KittyClipboardReplies::encodeMimeList(
        snapshot.mimeTypes, snapshot.location, "", token ? std::optional<std::string_view>(*token) : std::nullopt);
    auto delegate = terminal.delegate();
    if (!delegate || !delegate->kittyClipboardSendPasteEvent(terminal, bytes)) return false;
    // The event counts as user input for the scan, and only an armed input state moves on to
    // submitted.
    if (terminal.scanUserInputForSubmission(bytes) &&
        terminal.buffer().semanticInput() == SemanticInputState::armed)
        terminal.buffer().setSemanticInput(SemanticInputState::submitted);
    // Stored only once the delegate has taken the event, so a refused one leaves no token behind.
    if (token) storeToken(*token, snapshot.location, snapshot);
    return true;
}

uint64_t KittyClipboardProtocol::clockNow(Terminal& terminal) const {
    return terminal.kittyClipboardClock ? terminal.kittyClipboardClock() : platform::uptimeNanoseconds();
}

void KittyClipboardProtocol::storeToken(const std::string& token, KittyClipboardLocation location,
                                        const TerminalClipboardSnapshot& snapshot) {
    auto t = terminal();
    if (!t) return;
    const uint64_t now = clockNow(*t);
    expireTokens(now);
    // Tokens are appended in order of arrival, so the front is the oldest. Expired ones went
    // first, so a live token is dropped only when 32 remain.
    if (tokens_.size() >= maximumTokens) tokens_.erase(tokens_.begin());
    uint64_t lifetime = tokenLifetimeNanoseconds;
    // NaN has to be kept out: clamp would pass it on, and converting it to an integer is
    // undefined. Otherwise 2.5 gives 2'500'000'000 ns, 100 is cut to 30 s, and -5 becomes 0, a
    // deadline of now.
    if (snapshot.expiresAfter && !std::isnan(*snapshot.expiresAfter)) {
        const double seconds = std::clamp(*snapshot.expiresAfter, 0.0, 30.0);
        lifetime = static_cast<uint64_t>(seconds * 1e9);
    }
    tokens_.push_back({std::vector<uint8_t>(token.begin(), token.end()), location, snapshot, now + lifetime});
}

void KittyClipboardProtocol::expireTokens(uint64_t now) {
    // The deadline itself is already too late, so a token with lifetime 0 never matches.
    std::erase_if(tokens_, [now](const KittyClipboardPasteToken& token) { return token.deadline <= now; });
}

// Takes the snapshot out and erases its token, so the same password finds nothing a second time.
// The name must not be empty but is not compared. A token tried on the wrong location stays usable
// for its own.
std::optional<TerminalClipboardSnapshot>
KittyClipboardProtocol::consumeToken(const std::string& password, const std::string& name,
                                     KittyClipboardPermissionDirection direction, KittyClipboardLocation location) {
    auto t = terminal();
    if (!t || direction == KittyClipboardPermissionDirection::write || password.empty() || name.empty())
        return std::nullopt;
    expireTokens(clockNow(*t));
    // Every token and every byte is looked at, so the time taken tells nothing of where a guess
    // went wrong.
    std::optional<size_t> match;
    for (size_t i = 0; i < tokens_.size(); ++i) {
        const auto& token = tokens_[i].token;
        // Unequal lengths start at 1, so a mere prefix cannot match, while the loop below stays
        // within the shorter of the two.
        uint8_t difference = token.size() == password.size() ? 0 : 1;
        const size_t shorter = std::min(token.size(), password.size());
        for (size_t b = 0; b < shorter; ++b)
            difference |= static_cast<uint8_t>(token[b] ^ static_cast<uint8_t>(password[b]));
        if (difference == 0 && tokens_[i].location == location && !match) match = i;
    }
    if (!match) return std::nullopt;
    TerminalClipboardSnapshot snapshot = std::move(tokens_[*match].snapshot);
    tokens_.erase(tokens_.begin() + static_cast<std::ptrdiff_t>(*match));
    return snapshot;
}

} // namespace pallux
