#include "platform/compression/Zlib.h"

#include <algorithm>

#include <zlib.h>

namespace platform {

uint32_t adler32Checksum(std::span<const uint8_t> data) {
    uLong sum = adler32(0L, Z_NULL, 0);
    size_t done = 0;
    while (done < data.size()) {
        const size_t piece = std::min<size_t>(data.size() - done, 1u << 30);
        sum = adler32(sum, data.data() + done, static_cast<uInt>(piece));
        done += piece;
    }
    return static_cast<uint32_t>(sum);
}

std::optional<std::vector<uint8_t>> inflateZlib(std::span<const uint8_t>, int64_t) { return std::nullopt; }

} // namespace platform
