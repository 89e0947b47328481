#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform {

// Inflates a zlib stream (a 2-byte header, a DEFLATE body, a big-endian Adler-32 of the output) of
// at most `limit` output bytes. None when the header is not method 8 with a window of at most 32 KB,
// fails its check bits or asks for a preset dictionary, when the body is empty or corrupt, when the
// output would pass the limit, or when the checksum does not match.
std::optional<std::vector<uint8_t>> inflateZlib(std::span<const uint8_t> data, int64_t limit);

// Adler-32 of `data` (sums modulo 65,521 starting at 1 and 0).
uint32_t adler32Checksum(std::span<const uint8_t> data);

} // namespace platform
