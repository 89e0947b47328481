/*
 * Checks that the mean batch size is a whole-number division that rounds down, so 15 bytes in 2
 * batches give 7, and that zero batches give 0.
 */
#include "engine/frame/TerminalViewDiagnostics.h"

#include <gtest/gtest.h>

namespace pallux {
namespace {

TEST(TerminalViewDiagnostics, MeanBatchBytesDropsTheRemainderAndIsZeroBeforeAnyFeed) {
    struct Case {
        int64_t bytesFed;
        int64_t batches;
        int64_t mean;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{15, 2, 7}, Case{3, 4, 0}, Case{65536, 1, 65536}}) {
        TerminalViewDiagnostics d;
        d.bytesFed = c.bytesFed;
        d.batches = c.batches;
        EXPECT_EQ(d.meanBatchBytes(), c.mean) << c.bytesFed << "/" << c.batches;
    }
}

} // namespace
} // namespace pallux
