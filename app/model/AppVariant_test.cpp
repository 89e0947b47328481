/*
 * Checks the parts of AppVariant that take their input as a parameter against tables of good and
 * bad texts, and the identity functions against the values this test binary was built with. The
 * identity test therefore depends on the build passing in a version.
 */
#include "app/model/AppVariant.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

// The last three cases sit at the edges of the 64-bit range: both extremes are read exactly, and
// one above the maximum gives 0.
TEST(AppVariant, BuildNumberAcceptsOnlyAPlainDecimalInteger) {
    const struct {
        std::optional<std::string_view> text;
        int64_t build;
    } cases[] = {
        {"412", 412},
        {"+7", 7},
        {"-3", -3},
        {"1.2", 0},
        {" 5", 0},
        {"12a", 0},
        {"", 0},
        {std::nullopt, 0},
        {"+", 0},
        {"+-4", 0},
        {"--4", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppVariant::buildNumber(c.text), c.build) << (c.text ? std::string(*c.text) : "(none)");
}

TEST(AppVariant, ShortNameDropsOnlyALeadingMakerName) {
    EXPECT_EQ(AppVariant::shortNameOf("Orvane Velm"), "Velm");
    EXPECT_EQ(AppVariant::shortNameOf("Velm Preview"), "Velm Preview");
    // Without the space after it the maker name is no prefix, so the name isn't reduced to
    // nothing.
    EXPECT_EQ(AppVariant::shortNameOf("Orvane"), "Orvane");
    EXPECT_EQ(AppVariant::shortNameOf("orvane Velm"), "orvane Velm");
}

TEST(AppVariant, IdentityComesFromTheBuild) {
    EXPECT_EQ(AppVariant::name(), "Orvane Velm");
    EXPECT_EQ(AppVariant::shortName(), "Velm");
    // The project's version, as in 0.1.0.
    const std::string version = AppVariant::version();
    // Must stop the test here: a search in an empty text also finds no wrong character, so the
    // next check would pass.
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
    EXPECT_GE(AppVariant::build(), 0);
}

TEST(AppVariant, TextReadsAsTrueByItsFirstSignificantCharacter) {
    // In "  007" two spaces and two zeros are skipped and the 7 decides.
    for (std::string_view yes : {"YES", "y", "true", "T", "1", "  007", "9x"})
        EXPECT_TRUE(AppVariant::textIsTrue(yes)) << yes;
    // "-1" is false because a minus is neither skipped nor a deciding character.
    for (std::string_view no : {"NO", "false", "0", "", "   ", "-1", "on"})
        EXPECT_FALSE(AppVariant::textIsTrue(no)) << no;
}

TEST(AppVariant, OfflineFlagReadsTheLaunchArgument) {
    using platform::DefaultsValue;
    EXPECT_FALSE(AppVariant::offlineFlag(std::nullopt));
    EXPECT_FALSE(AppVariant::offlineFlag(DefaultsValue(std::string("NO"))));
    EXPECT_TRUE(AppVariant::offlineFlag(DefaultsValue(std::string("YES"))));
    EXPECT_TRUE(AppVariant::offlineFlag(DefaultsValue(std::string("1"))));
    EXPECT_TRUE(AppVariant::offlineFlag(DefaultsValue(true)));
    // An integer isn't converted: 1 is false here although the text "1" is true.
    EXPECT_FALSE(AppVariant::offlineFlag(DefaultsValue(int64_t{1})));
    // This test binary was started without the argument.
    EXPECT_FALSE(AppVariant::isOffline());
}

} // namespace
} // namespace velm
