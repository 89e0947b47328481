/*
 * Checks the value semantics of the kitty graphics configuration: what counts as equal, and that
 * copies stay independent although they share the trusted directory's box. The config() and
 * readable() helpers build the values, one through the constructor and the other by filling the
 * folder list of a default configuration. A last test checks that the media flags combine as
 * separate bits.
 */
#include "engine/emulation/KittyGraphicsConfiguration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace pallux {
namespace {

using Path = std::optional<std::filesystem::path>;

KittyGraphicsConfiguration config(uint32_t limit, LocalMediaPolicy policy, Path directory) {
    return KittyGraphicsConfiguration(limit, policy, std::move(directory));
}

// The constructor takes no folder list, so it is assigned afterwards; limit, policy and trusted
// directory keep their defaults.
KittyGraphicsConfiguration readable(std::vector<std::filesystem::path> folders) {
    KittyGraphicsConfiguration c;
    c.readableFileDirectories = std::move(folders);
    return c;
}

TEST(KittyGraphicsConfiguration, EqualityCoversLimitPolicyAndTrustedDirectory) {
    const auto files = LocalMediaPolicy::regularFiles;
    // Most rows differ in one property only, so a failure names the comparison that broke. The
    // "//" row pins equality to the exact spelling, and the reordered folders pin it to list
    // order.
    const struct {
        const char* name;
        KittyGraphicsConfiguration a;
        KittyGraphicsConfiguration b;
        bool equal;
    } cases[] = {
        {"defaults", {}, {}, true},
        {"both without directory", config(5, files, {}), config(5, files, {}), true},
        {"same directory", config(5, files, "/tmp/k"), config(5, files, "/tmp/k"), true},
        {"only the first has a directory", config(5, files, "/tmp/k"), config(5, files, {}), false},
        {"only the second has a directory", config(5, files, {}), config(5, files, "/tmp/k"), false},
        {"different directories", config(5, files, "/tmp/k"), config(5, files, "/tmp/j"), false},
        {"one directory spelt two ways", config(5, files, "/tmp//k"), config(5, files, "/tmp/k"), false},
        {"different limits", config(5, files, "/tmp/k"), config(6, files, "/tmp/k"), false},
        {"different policies", config(5, files, {}), config(5, LocalMediaPolicy::all, {}), false},
        {"same readable folders", readable({"/a", "/b"}), readable({"/a", "/b"}), true},
        {"readable folders in another order", readable({"/a", "/b"}), readable({"/b", "/a"}), false},
        {"one more readable folder", readable({"/a"}), readable({"/a", "/b"}), false},
    };
    // Both directions are checked because a missing directory or a shorter folder list can be on
    // either side of the comparison.
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        EXPECT_EQ(c.b == c.a, c.equal) << c.name;
    }
}

// Copies share the directory's box; changing one copy must leave the other as it was.
TEST(KittyGraphicsConfiguration, ChangingTheDirectoryOfACopyLeavesTheOriginal) {
    const KittyGraphicsConfiguration original = config(1, LocalMediaPolicy::temporaryFiles, "/tmp/a");
    KittyGraphicsConfiguration copy = original;
    EXPECT_EQ(copy, original);

    copy.setTrustedTemporaryDirectory("/tmp/b");
    EXPECT_EQ(original.trustedTemporaryDirectory(), Path("/tmp/a"));
    EXPECT_EQ(copy.trustedTemporaryDirectory(), Path("/tmp/b"));

    // Clearing drops only the copy's hold on its box, so the original still has its directory and
    // the two now differ.
    copy.setTrustedTemporaryDirectory(std::nullopt);
    EXPECT_EQ(copy.trustedTemporaryDirectory(), std::nullopt);
    EXPECT_EQ(original.trustedTemporaryDirectory(), Path("/tmp/a"));
    EXPECT_NE(copy, original);
}

TEST(KittyGraphicsConfiguration, AllMediaIsEveryMedium) {
    // The bits 1, 2 and 4 add up to 7, the value of `all`; a new medium would need `all` to grow
    // with it.
    const auto each =
        LocalMediaPolicy::regularFiles | LocalMediaPolicy::temporaryFiles | LocalMediaPolicy::sharedMemory;
    EXPECT_EQ(each, LocalMediaPolicy::all);
    EXPECT_TRUE(contains(LocalMediaPolicy::all, LocalMediaPolicy::sharedMemory));
    // 1 | 4 is 5, which lacks the temporary-file bit 2.
    EXPECT_FALSE(contains(LocalMediaPolicy::regularFiles | LocalMediaPolicy::sharedMemory,
                          LocalMediaPolicy::temporaryFiles));
}

} // namespace
} // namespace pallux
