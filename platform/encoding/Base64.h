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

// Strict: the length must be a multiple of 4, "=" may only close the last group (one or two of
// them), and any other character outside the alphabet, whitespace included, gives none.
std::optional<std::vector<uint8_t>> decode(std::string_view text);

} // namespace platform::Base64
