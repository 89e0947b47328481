/*
 * Checks parseDecimal against a table of texts and expected results, passing each text's
 * characters as bytes.
 */
#include "engine/emulation/OscCode.h"

#include <gtest/gtest.h>

#include <string_view>

namespace pallux {
namespace {

std::optional<int64_t> parseCode(std::string_view text) {
    return parseDecimal({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

TEST(ParseDecimal, AcceptsOnlyDigitsThatFitInt64) {
    struct Row {
        std::string_view text;
        std::optional<int64_t> expected;
    };
    // The limit turns on the last digit: after 922337203685477580, a 7 passes since (maximum - 7)
    // / 10 equals that value, while an 8 lowers the bound to 922337203685477579. Leading zeros
    // keep value at 0, so length alone rejects nothing.
    const Row rows[] = {
        {"", std::nullopt},
        {"0", 0},
        {"52", 52},
        {"007", 7},
        {"99999", 99999},
        {"x", std::nullopt},
        {"1a", std::nullopt},
        {"a1", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"00000000000000000000009223372036854775807", INT64_MAX},
        {"18446744073709551616", std::nullopt},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports every failing row; the quotes make
    // empty text visible.
    for (const auto& row : rows)
        EXPECT_EQ(parseCode(row.text), row.expected) << '"' << row.text << '"';
}

} // namespace
} // namespace pallux
