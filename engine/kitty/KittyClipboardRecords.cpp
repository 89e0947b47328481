/*
 * Keeps the remembered clipboard grants and makes random tokens. A grant is looked up by password,
 * direction and location together, and add and contains build that key the same way. The token
 * generator draws bytes from a source passed to it, and the overload without arguments supplies
 * the system's. If the source fails there is no token at all, never a shorter one.
 */
#include "engine/kitty/KittyClipboardRecords.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace pallux {

namespace {

KittyClipboardGrants::Key makeKey(std::string_view password, KittyClipboardPermissionDirection direction,
                                  KittyClipboardLocation location) {
    return {std::vector<uint8_t>(password.begin(), password.end()), direction, location};
}

} // namespace

void KittyClipboardGrants::add(std::string_view password, KittyClipboardPermissionDirection direction,
                               KittyClipboardLocation location) {
    if (password.empty()) return;
    Key key = makeKey(password, direction, location);
    // A repeated grant keeps its old place, so neither adding it again nor looking it up protects
    // it from being dropped.
    if (std::find(order.begin(), order.end(), key) != order.end()) return;
    // Makes room before the push by dropping the oldest grant, so the list does not grow past
    // maximumKeys.
    if (order.size() >= maximumKeys) order.erase(order.begin());
    order.push_back(std::move(key));
}

bool KittyClipboardGrants::contains(std::string_view password, KittyClipboardPermissionDirection direction,
                                    KittyClipboardLocation location) const {
    const Key key = makeKey(password, direction, location);
    return std::find(order.begin(), order.end(), key) != order.end();
}

namespace KittyClipboardTokenGenerator {

std::optional<std::string> generate(const RandomSource& random) {
    // 228 is the largest multiple of 57 that fits a byte: bytes above it would favour the first
    // characters, so they are skipped.
    constexpr unsigned usable = alphabet.size() * (256 / alphabet.size());
    std::string token;
    token.reserve(tokenLength);
    std::array<uint8_t, 32> buffer{};
    // Skipped bytes add no character, so the buffer is refilled as often as needed.
    while (token.size() < tokenLength) {
        if (!random(buffer)) return std::nullopt;
        for (uint8_t b : buffer) {
            if (b >= usable) continue;
            // Four byte values lead to each character: 0, 57, 114 and 171 all give index 0, and
            // 227 gives the last, 56.
            token.push_back(alphabet[b % alphabet.size()]);
            if (token.size() == tokenLength) break;
        }
    }
    return token;
}

std::optional<std::string> generate() {
    return generate([](std::span<uint8_t> bytes) {
        size_t filled = 0;
        while (filled < bytes.size()) {
            // getrandom may fill only part of the span or be interrupted by a signal, so the loop
            // goes on from filled until all bytes are set.
            const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            filled += static_cast<size_t>(n);
        }
        return true;
    });
}

} // namespace KittyClipboardTokenGenerator

} // namespace pallux
