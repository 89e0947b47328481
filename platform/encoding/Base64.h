#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Standard Base64 (RFC 4648 alphabet with + and /, "=" padding).
namespace platform::Base64 {

// Always padded to a multiple of 4 characters.
std::string encode(std::span<const uint8_t> bytes);

enum class Leftover : uint8_t {
    ignored,     // the bits a padded last group does not use may be anything
    mustBeZero,  // canonical form only: the text is exactly what encode() gives for the result
};

// Strict: the length must be a multiple of 4, "=" may only close the last group (one or two of
// them), and any other character outside the alphabet, whitespace included, gives none.
std::optional<std::vector<uint8_t>> decode(std::string_view text, Leftover leftover = Leftover::ignored);

} // namespace platform::Base64
