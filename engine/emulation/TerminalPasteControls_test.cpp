#include "engine/emulation/TerminalPasteControls.h"

#include <gtest/gtest.h>

#include <bitset>
#include <set>

namespace pallux {
namespace {

// Every byte is checked, so a stray extra member fails as well as a missing one.
void expectExactly(const std::bitset<256>& set, const std::set<int>& expected) {
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(set.test(b), expected.count(b) == 1) << "byte " << b;
}

TEST(TerminalPasteControls, ByteSetsHoldExactlyTheirBytes) {
    expectExactly(TerminalPasteControls::fixedDisallowedBytes(), {0x00, 0x04, 0x05, 0x08, 0x1B, 0x7F});
    expectExactly(TerminalPasteControls::approximateTerminalControlBytes(),
                  {0x03, 0x0F, 0x11, 0x12, 0x13, 0x15, 0x16, 0x17, 0x1A, 0x1C});
    EXPECT_TRUE((TerminalPasteControls::fixedDisallowedBytes() &
                 TerminalPasteControls::approximateTerminalControlBytes())
                    .none());
}

} // namespace
} // namespace pallux
