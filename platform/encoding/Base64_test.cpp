#include "platform/encoding/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

std::vector<uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// The test vectors of RFC 4648, section 10.
const std::vector<std::pair<std::string, std::string>> rfcVectors = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
    for (const auto& [plain, encoded] : rfcVectors) {
        EXPECT_EQ(Base64::encode(bytesOf(plain)), encoded) << plain;
        EXPECT_EQ(Base64::decode(encoded), bytesOf(plain)) << encoded;
    }
}

TEST(Base64, EveryByteValueRoundTripsAtEachRemainderLength) {
    std::vector<uint8_t> all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<uint8_t>(255 - b));
    // Lengths 256, 257 and 258 end in each of the three group remainders.
    for (size_t extra = 0; extra < 3; ++extra) {
        std::vector<uint8_t> data = all;
        for (size_t i = 0; i < extra; ++i)
            data.push_back(static_cast<uint8_t>(0xF0 + i));
        const std::string text = Base64::encode(data);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(Base64::decode(text), data);
    }
    // The two characters beyond the letters and digits.
    EXPECT_EQ(Base64::encode(std::vector<uint8_t>{0xFB, 0xFF}), "+/8=");
}

TEST(Base64, RejectsAnythingButStrictPaddedText) {
    for (const std::string& bad : std::vector<std::string>{
             "Zg",       // unpadded
             "Zg=",      // short padding
             "Zm9vY",    // length not a multiple of 4
             "Zg==Zg==", // padding before the end
             "Z===",     // three padding characters
             "====",     // padding only
             "Zm=v",     // padding inside the last group
             "Zm9v\n",   // trailing line break
             "Zm 9v",    // space inside
             " Zm9v",    // leading space
             "Zm9-",     // URL-safe alphabet
             "Zm9_",
             "Zm9\x80", // a byte above ASCII
             std::string("Zm9\0", 4),
         })
        EXPECT_EQ(Base64::decode(bad), std::nullopt) << bad;
}

} // namespace
} // namespace platform

namespace platform {
namespace {

TEST(Base64, LeftoverBitsAreIgnoredUnlessTheCanonicalFormIsAsked) {
    struct Case {
        const char* text;
        bool canonical;
    };
    // "Zg==" and "Zm8=" are canonical; the others set bits the padded group does not use.
    for (const Case c : {Case{"Zg==", true}, Case{"Zh==", false}, Case{"Zm8=", true}, Case{"Zm9=", false},
                         Case{"Zm9vZm9v", true}}) {
        SCOPED_TRACE(c.text);
        const auto lax = Base64::decode(c.text);
        ASSERT_TRUE(lax.has_value());
        const auto strict = Base64::decode(c.text, Base64::Leftover::mustBeZero);
        EXPECT_EQ(strict.has_value(), c.canonical);
        if (strict) {
            EXPECT_EQ(*strict, *lax);
        }
        EXPECT_EQ(Base64::encode(*lax) == c.text, c.canonical);
    }
}

} // namespace
} // namespace platform
