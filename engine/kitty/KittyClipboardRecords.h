#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/emulation/KittyClipboardTypes.h"

namespace pallux {

// Permissions the user allowed and asked to remember, by password, direction and location: at most
// 32, the first granted dropped first.
struct KittyClipboardGrants {
    struct Key {
        std::vector<uint8_t> password;
        KittyClipboardPermissionDirection direction = KittyClipboardPermissionDirection::read;
        KittyClipboardLocation location = KittyClipboardLocation::standard;
        bool operator==(const Key&) const = default;
    };
    static constexpr size_t maximumKeys = 32;

    // Oldest first; a key added again keeps its place.
    std::vector<Key> order;

    // Nothing for an empty password.
    void add(std::string_view password, KittyClipboardPermissionDirection direction,
             KittyClipboardLocation location);
    void clear() { order.clear(); }
    bool contains(std::string_view password, KittyClipboardPermissionDirection direction,
                  KittyClipboardLocation location) const;
};

// The one-time passwords of paste events.
namespace KittyClipboardTokenGenerator {
// 2-9, a-z without l, A-Z without I and O: nothing that reads like another character.
inline constexpr std::string_view alphabet = "23456789abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr size_t tokenLength = 22;

// Fills the buffer with random bytes; false when the source failed.
using RandomSource = std::function<bool(std::span<uint8_t>)>;
// 22 characters, each equally likely; none when the random source fails.
std::optional<std::string> generate(const RandomSource& random);
// From getrandom.
std::optional<std::string> generate();
} // namespace KittyClipboardTokenGenerator

// A live paste token: it lets one read of its location through without asking the user.
struct KittyClipboardPasteToken {
    std::vector<uint8_t> token;
    KittyClipboardLocation location = KittyClipboardLocation::standard;
    TerminalClipboardSnapshot snapshot;
    // Nanoseconds of the terminal's clipboard clock.
    uint64_t deadline = 0;
};

} // namespace pallux
