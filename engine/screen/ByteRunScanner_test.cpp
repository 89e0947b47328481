#include "engine/screen/ByteRunScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pallux {
namespace {

size_t referenceFirstC0(const std::vector<uint8_t>& bytes, size_t from) {
    for (size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] < 0x20) return i;
    }
    return bytes.size();
}

TEST(ByteRunScannerTest, FindsTheEscapeAfterText) {
    const std::vector<uint8_t> bytes = {0x61, 0x62, 0x63, 0x1B, 0x5B, 0x6D};
    EXPECT_EQ(ByteRunScanner::firstC0Byte(bytes, 0), 3u);
    EXPECT_EQ(ByteRunScanner::firstC0Byte(bytes, 3), 3u);
    EXPECT_EQ(ByteRunScanner::firstC0Byte(bytes, 4), bytes.size());
}

TEST(ByteRunScannerTest, PrintableRunReachesTheEnd) {
    const std::vector<uint8_t> bytes(40, 'x');
    EXPECT_EQ(ByteRunScanner::firstC0Byte(bytes, 0), 40u);
    EXPECT_EQ(ByteRunScanner::firstC0Byte(bytes, 40), 40u);
    EXPECT_EQ(ByteRunScanner::firstC0Byte({}, 0), 0u);
}

// Runs of every length up to four vector blocks, of one filler with an end byte at every position
// (pos == len: none), alone or with every byte after it an end too (so the lowest matching lane
// must win); `check` gets each run, described for a failure.
template <size_t F, size_t E, class Check>
void forEveryRun(const uint8_t (&fillers)[F], const uint8_t (&ends)[E], Check check) {
    for (size_t len = 0; len <= 64; ++len) {
        for (uint8_t filler : fillers) {
            for (uint8_t end : ends) {
                for (size_t pos = 0; pos <= len; ++pos) {
                    for (bool endsAfter : {false, true}) {
                        std::vector<uint8_t> bytes(len, filler);
                        for (size_t k = pos; k < len && (k == pos || endsAfter); ++k)
                            bytes[k] = end;
                        const std::string what = "len " + std::to_string(len) + " filler " +
                                                 std::to_string(filler) + " end " + std::to_string(end) +
                                                 " pos " + std::to_string(pos) + " endsAfter " +
                                                 std::to_string(endsAfter);
                        check(bytes, pos, what);
                        if (::testing::Test::HasFatalFailure()) return;
                    }
                }
            }
        }
    }
}

// Every start too, so the word and vector steps and the byte-wise tail all get to find the
// control. Fillers include DEL and bytes of 0x80 and up, which a signed compare would take for
// controls.
TEST(ByteRunScannerTest, MatchesAPlainLoopEverywhere) {
    const uint8_t fillers[] = {0x20, 'a', 0x7E, 0x7F, 0x80, 0xA0, 0xFF};
    const uint8_t controls[] = {0x00, 0x0A, 0x1B, 0x1F};
    forEveryRun(fillers, controls, [](const std::vector<uint8_t>& bytes, size_t, const std::string& what) {
        for (size_t from = 0; from <= bytes.size(); ++from)
            ASSERT_EQ(ByteRunScanner::firstC0Byte(bytes, from), referenceFirstC0(bytes, from))
                << what << " from " << from;
    });
}

// Every byte value in every lane of a vector block, next to printable neighbours of all kinds.
TEST(ByteRunScannerTest, ClassifiesEveryByteValueInEveryLane) {
    for (int value = 0; value <= 0xFF; ++value) {
        for (size_t lane = 0; lane < 16; ++lane) {
            std::vector<uint8_t> bytes(8 + 16 + 3);
            for (size_t k = 0; k < bytes.size(); ++k)
                bytes[k] = static_cast<uint8_t>(0x20 + (k * 37) % 0xE0); // 0x20..0xFF, no controls
            bytes[8 + lane] = static_cast<uint8_t>(value);
            const size_t want = value < 0x20 ? 8 + lane : bytes.size();
            ASSERT_EQ(ByteRunScanner::firstC0Byte(bytes, 0), want) << "value " << value << " lane " << lane;
        }
    }
}

// The printable ASCII prefix ends at a byte below 0x20 or above 0x7E: each kind of end, among
// fillers at the range's edges.
TEST(ByteRunScannerTest, PrintablePrefixMatchesAPlainLoopEverywhere) {
    const uint8_t fillers[] = {0x20, 'a', 0x7E};
    const uint8_t ends[] = {0x00, 0x1B, 0x1F, 0x7F, 0x80, 0xC3, 0xFF};
    forEveryRun(fillers, ends, [](const std::vector<uint8_t>& bytes, size_t pos, const std::string& what) {
        ASSERT_EQ(ByteRunScanner::printableAsciiPrefix(bytes), pos) << what;
    });
}

// The inline test of 16 bytes marks exactly the bytes the prefix stops at: every byte value in
// every lane, among printable neighbours at the range's edges.
TEST(ByteRunScannerTest, SixteenByteTestMarksEveryNonPrintableByte) {
    for (int value = 0; value <= 0xFF; ++value) {
        for (size_t lane = 0; lane < 16; ++lane) {
            uint8_t bytes[16];
            for (size_t k = 0; k < 16; ++k)
                bytes[k] = k % 2 ? 0x20 : 0x7E;
            bytes[lane] = static_cast<uint8_t>(value);
            const bool stops = value < 0x20 || value > 0x7E;
            ASSERT_EQ(ByteRunScanner::nonPrintableBits16(bytes), stops ? 1u << lane : 0u)
                << "value " << value << " lane " << lane;
        }
    }
}

TEST(ByteRunScannerDeathTest, StartBeyondTheEndStops) {
    const std::vector<uint8_t> bytes(4, 'a');
    EXPECT_DEATH(ByteRunScanner::firstC0Byte(bytes, 5), "start beyond the end");
}

} // namespace
} // namespace pallux
