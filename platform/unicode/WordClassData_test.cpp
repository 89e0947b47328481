#include "platform/unicode/WordClassData.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(WordClassDataTest, LettersAndNumbersAcrossScripts) {
    struct Case {
        char32_t c;
        bool letter;
        bool number;
    };
    const Case cases[] = {
        {U'a', true, false},     {U'Z', true, false},      {U'7', false, true},    {U'_', false, false},
        {U' ', false, false},    {U'-', false, false},     {0x00BD, false, true},  // ½
        {0x0416, true, false},   // Ж
        {0x4E2D, true, false},   // 中
        {0x4E94, true, true},    // 五: an ideograph with a numeric value
        {0x0969, false, true},   // Devanagari digit three
        {0x0301, false, false},  // combining acute
        {0x200D, false, false},  // zero width joiner
        {0x1F600, false, false}, // emoji
        {0x2160, true, true},    // Roman numeral one
        {0x10940, true, false},  // a Sidetic letter, new in Unicode 17.0
        {0x10FFFF, false, false}, {0x110000, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WordClassData::isAlphabetic(c.c), c.letter) << std::hex << uint32_t(c.c);
        EXPECT_EQ(WordClassData::isNumeric(c.c), c.number) << std::hex << uint32_t(c.c);
    }
}

} // namespace
} // namespace platform
