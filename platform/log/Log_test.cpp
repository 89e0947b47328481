/*
 * Checks where log lines end up: on standard error by default, or in an installed sink until that
 * sink is removed. The tests capture the output streams and compare the text exactly, prefix and
 * newline included.
 */
#include "platform/log/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(Log, LinesGoToStandardErrorWhole) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Log::info("Pallux: Unknown EXECUTE code");
    Log::write("TODO: bare line ");
    // 70000000000 does not fit in 32 bits, so narrowing the argument would change the printed
    // number.
    Log::writeFormatted("Assertion at top=%lld bottom=%lld: %s", 3LL, 70000000000LL, "bottom >= count");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Info: Pallux: Unknown EXECUTE code\nTODO: bare line \n"
              "Assertion at top=3 bottom=70000000000: bottom >= count\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(Log, AnInstalledSinkTakesTheLinesUntilItIsRemoved) {
    std::vector<std::string> lines;
    Log::setSink([&](std::string_view line) { lines.emplace_back(line); });
    ::testing::internal::CaptureStderr();
    Log::info("one");
    Log::write("two");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lines, (std::vector<std::string>{"Info: one", "two"}));

    // The sink captures the local `lines` by reference, so it has to go before the test returns.
    Log::setSink({});
    ::testing::internal::CaptureStderr();
    Log::info("three");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Info: three\n");
    EXPECT_EQ(lines.size(), 2u);
}

} // namespace
} // namespace platform
