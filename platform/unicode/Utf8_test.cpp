#include "platform/unicode/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::Utf8 {
namespace {

// One bad or good sequence at every offset of an ASCII run, so it lands both inside the eight-byte
// steps and in the tail after them.
TEST(Utf8IsValid, SequenceAtEveryOffsetOfAsciiRun) {
    struct Case {
        std::string sequence;
        bool valid;
    };
    const Case cases[] = {
        {"\xC3\xA9", true},          // two bytes
        {"\xE2\x82\xAC", true},      // three bytes
        {"\xF0\x9F\x98\x80", true},  // four bytes
        {"\x80", false},             // lone continuation
        {"\xC3", false},             // cut short
        {"\xC0\xAF", false},         // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
    };
    for (const Case& c : cases)
        for (size_t before = 0; before < 20; ++before)
            for (size_t after : {size_t(0), size_t(3), size_t(11)}) {
                const std::string text = std::string(before, 'a') + c.sequence + std::string(after, 'b');
                EXPECT_EQ(isValid(text), c.valid) << before << " " << after;
            }
}

TEST(Utf8IsValid, AsciiOfEveryLengthIsValid) {
    for (size_t n = 0; n < 40; ++n) EXPECT_TRUE(isValid(std::string(n, 'x'))) << n;
    EXPECT_TRUE(isValid(std::string("\x01\x7F", 2)));
}

} // namespace
} // namespace platform::Utf8
