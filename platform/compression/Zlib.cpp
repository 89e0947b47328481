/*
 * Unpacks a zlib stream held in memory. The header is checked by hand, only the DEFLATE body goes
 * to zlib as raw data, and the trailing Adler-32 is then compared with one computed over the
 * finished output. Any failure gives no result at all, so a caller does not see partial bytes.
 */
#include "platform/compression/Zlib.h"

#include <algorithm>
#include <limits>

#include <zlib.h>

namespace platform {

namespace {

// No payload is inflated past this, whatever limit the caller gives.
constexpr int64_t absoluteCap = 419'430'400;

// Reads four bytes from `at`, so the caller must make sure that at + 4 is within the data.
uint32_t bigEndianWord(std::span<const uint8_t> data, size_t at) {
    return (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) | (uint32_t(data[at + 2]) << 8) |
           uint32_t(data[at + 3]);
}

} // namespace

uint32_t adler32Checksum(std::span<const uint8_t> data) {
    // With Z_NULL, adler32 returns its starting value, 1, which is also the answer for empty data.
    uLong sum = adler32(0L, Z_NULL, 0);
    size_t done = 0;
    while (done < data.size()) {
        const size_t piece = std::min<size_t>(data.size() - done, size_t{1} << 30);
        sum = adler32(sum, data.data() + done, static_cast<uInt>(piece));
        done += piece;
    }
    return static_cast<uint32_t>(sum);
}

std::optional<std::vector<uint8_t>> inflateZlib(std::span<const uint8_t> data, int64_t limit) {
    // Header and checksum take six bytes; with fewer, size() - 6 below would wrap around.
    if (data.size() <= 5) return std::nullopt;
    const uint8_t cmf = data[0];
    const uint8_t flg = data[1];
    // The mask keeps the method and the top bit of the window size: 0x78 gives 8 and passes, 0x88
    // stays 0x88 and fails.
    if ((cmf & 0x8F) != 8) return std::nullopt;
    if ((uint32_t(cmf) * 256 + flg) % 31 != 0) return std::nullopt;
    if (flg & 0x20) return std::nullopt;
    const auto body = data.subspan(2, data.size() - 6);
    const uint32_t expectedChecksum = bigEndianWord(data, data.size() - 4);
    if (limit <= 0) return std::nullopt;
    const auto cap = static_cast<size_t>(std::min(limit, absoluteCap));

    // One pass of raw inflate into a buffer that doubles up to the cap. Output that would pass the
    // cap fails, as would its checksum over the bytes that fit.
    size_t capacity = body.size() < 32'768 ? std::min<size_t>(cap, 65'536) : std::min(body.size() * 2, cap);
    std::vector<uint8_t> out(capacity);

    z_stream stream{};
    // Negative window bits mean raw DEFLATE with a 32 KB window: zlib expects no header and checks
    // no checksum.
    if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
    stream.next_in = const_cast<Bytef*>(body.data());
    size_t inputLeft = body.size();
    size_t produced = 0;
    int status = Z_OK;
    while (true) {
        if (stream.avail_in == 0 && inputLeft > 0) {
            const size_t piece = std::min<size_t>(inputLeft, std::numeric_limits<uInt>::max());
            stream.avail_in = static_cast<uInt>(piece);
            inputLeft -= piece;
        }
        if (produced == out.size()) {
            if (out.size() >= cap) {
                // Full at the cap: the stream may still end here, without another byte.
                uint8_t spare = 0;
                stream.next_out = &spare;
                stream.avail_out = 1;
                status = inflate(&stream, Z_NO_FLUSH);
                // A filled spare byte means cap + 1 bytes of output, so this overrides even
                // Z_STREAM_END.
                if (stream.avail_out == 0) status = Z_DATA_ERROR;
                break;
            }
            out.resize(std::min(out.size() * 2, cap));
        }
        const size_t room = std::min<size_t>(out.size() - produced, std::numeric_limits<uInt>::max());
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(room);
        status = inflate(&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (status == Z_STREAM_END) break;
        // No input is left and the stream has not ended: it is truncated, and without this exit
        // the loop would never finish.
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && inputLeft == 0) break;
        if (status != Z_OK && status != Z_BUF_ERROR) break;
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END || produced == 0) return std::nullopt;
    // Cut off the unused zero bytes first, or they would enter the checksum.
    out.resize(produced);
    if (adler32Checksum(out) != expectedChecksum) return std::nullopt;
    return out;
}

} // namespace platform
