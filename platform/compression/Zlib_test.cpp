/*
 * Checks the inflater against streams made by zlib's own compressor, then against damaged copies
 * of one such stream. Size limits are tried on both sides of the exact output length, and the
 * checksum is also tested alone against fixed values.
 */
#include "platform/compression/Zlib.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<uint8_t>;

// Text-like bytes that compress well but not to nothing.
Bytes sample(size_t size) {
    Bytes data(size);
    // Each 4096-byte block shifts the phrase by 0 to 6, so byte 4096 is one higher than the phrase
    // alone would give.
    for (size_t k = 0; k < size; ++k)
        data[k] = static_cast<uint8_t>("kitty graphics "[k % 15] + (k / 4096) % 7);
    return data;
}

Bytes deflated(const Bytes& data) {
    // `length` goes in as the room available, the worst case for this size, and compress2 sets it
    // to the bytes written, hence the resize afterwards.
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    Bytes out(length);
    EXPECT_EQ(compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
    out.resize(length);
    return out;
}

TEST(Zlib, InflatesStreamsUpToTheLimitAndNoFurther) {
    const Bytes small = sample(1000);
    // Beyond the first buffer (64 KB for short input), so the buffer has to grow.
    const Bytes large = sample(300'000);
    const struct {
        const char* name;
        const Bytes& data;
        int64_t limit;
        bool inflates;
    } cases[] = {
        {"small, generous limit", small, 1 << 20, true},
        {"large, generous limit", large, 1 << 20, true},
        {"output exactly at the limit", large, 300'000, true},
        {"output one byte over the limit", large, 299'999, false},
        {"small output over a tiny limit", small, 10, false},
        {"limit zero", small, 0, false},
        {"negative limit", small, -5, false},
    };
    for (const auto& c : cases) {
        const auto out = inflateZlib(deflated(c.data), c.limit);
        ASSERT_EQ(out.has_value(), c.inflates) << c.name;
        if (out) EXPECT_EQ(*out, c.data) << c.name;
    }
}

TEST(Zlib, RefusesMalformedStreams) {
    const Bytes good = deflated(sample(2000));
    // The unedited stream has to inflate, or the refusals below would prove nothing about the
    // edits.
    ASSERT_TRUE(inflateZlib(good, 1 << 20));
    auto edited = [&](auto change) {
        Bytes copy = good;
        change(copy);
        return copy;
    };
    // Most rows break one thing in a fresh copy. Adding 1 to the second byte leaves a remainder of
    // 1 modulo 31; the truncated body keeps 8 bytes and its checksum; a body starting with 0xFF
    // asks for the reserved block type 3.
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"preset dictionary bit", edited([](Bytes& d) { d[1] = 0xBB; })}, // 0x78BB is a multiple of 31
        {"method other than deflate", edited([](Bytes& d) { d[0] = 0x79; })},
        {"window over 32 KB", edited([](Bytes& d) { d[0] = 0x88; d[1] = 0x1C; })}, // 0x881C = 31 * 1124
        {"header check bits wrong", edited([](Bytes& d) { d[1] = static_cast<uint8_t>(d[1] + 1); })},
        {"checksum wrong", edited([](Bytes& d) { d.back() ^= 1; })},
        {"body truncated", edited([](Bytes& d) { d.erase(d.begin() + 10, d.end() - 4); })},
        {"body corrupt", edited([](Bytes& d) { for (size_t k = 2; k < 12; ++k) d[k] = 0xFF; })},
        {"only header and checksum", Bytes{0x78, 0x9C, 0, 0, 0, 1}},
        {"five bytes", Bytes{0x78, 0x9C, 0x03, 0x00, 0x00}},
        {"empty output", deflated(Bytes{})},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(inflateZlib(c.data, 1 << 20)) << c.name;
}

TEST(Zlib, Adler32MatchesKnownValues) {
    const std::string wikipedia = "Wikipedia";
    // The low half, 0x0398, is 920: the starting 1 plus the letters' byte values, which add up to
    // 919.
    EXPECT_EQ(adler32Checksum(Bytes(wikipedia.begin(), wikipedia.end())), 0x11E60398u);
    EXPECT_EQ(adler32Checksum(Bytes{}), 1u);
}

} // namespace
} // namespace platform
