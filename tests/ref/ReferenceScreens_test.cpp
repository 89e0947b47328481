// Every folder under tests/ref holding a case.txt is one reference case: its input.bin is fed
// through a terminal of the case's size, and the screen it leaves must read as screen.txt says.
// The same input fed in seeded random chunks must leave the same screen. With VELM_REF_UPDATE=1
// the runner writes screen.txt from what the terminal shows instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/ref/ReferenceScreen.h"

namespace pallux::reference {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps each byte as recorded. A file that cannot be opened reads as empty, so the
// test checks that the input and screen.txt exist before reading them.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Directory order is unspecified, so the names are sorted to give the tests a stable order. The
// folder is read at run time, which makes a new case folder a test without a change here.
std::vector<std::string> caseNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(VELM_REF_DIR))
        if (entry.is_directory() && fs::exists(entry.path() / "case.txt")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

bool updating() {
    const char* value = std::getenv("VELM_REF_UPDATE");
    return value && std::string(value) == "1";
}

class ReferenceScreen : public ::testing::TestWithParam<std::string> {};

// Two terminals get the same input, one in the largest pieces possible and one in random chunks.
// The assertions on settings and files must come first, because the rest dereferences the settings
// and a missing input would pass as an empty one.
TEST_P(ReferenceScreen, Matches) {
    const fs::path folder = fs::path(VELM_REF_DIR) / GetParam();
    std::string error;
    const auto settings = parseCaseSettings(readFile(folder / "case.txt"), error);
    ASSERT_TRUE(settings) << folder << ": " << error;
    ASSERT_TRUE(fs::exists(folder / settings->input)) << folder << " has no " << settings->input;
    const std::string bytes = readFile(folder / settings->input);
    const std::vector<uint8_t> input(bytes.begin(), bytes.end());

    ReferenceTerminal whole(*settings);
    // feedCase cuts this size down to the next resize offset or the end of the input, so each
    // stretch between resizes is one call.
    feedCase(whole, *settings, input, [&] { return input.size(); });
    const std::string actual = describeScreen(whole);

    const fs::path expectedPath = folder / "screen.txt";
    // Updating replaces only the comparison with screen.txt; the chunked run below still takes
    // place.
    if (updating()) {
        std::ofstream(expectedPath, std::ios::binary) << actual;
    } else {
        ASSERT_TRUE(fs::exists(expectedPath))
            << expectedPath << " is missing; VELM_REF_UPDATE=1 writes it from what the terminal shows";
        const std::string diff = unifiedDiff(readFile(expectedPath), actual, "expected " + expectedPath.string(),
                                             "what the terminal shows");
        EXPECT_TRUE(diff.empty()) << diff;
    }

    // Mostly short chunks, some long: a power of two picked up to 1024, then a size below it.
    std::mt19937 random(0x5eed);
    ReferenceTerminal chunked(*settings);
    feedCase(chunked, *settings, input, [&] {
        // The shift is 0 to 10, so the bound is 1 to 1024. A shift of 3 gives a bound of 8 and
        // sizes from 1 to 8. The fixed seed repeats the same chunks in each run.
        const uint32_t bound = 1u << (random() % 11);
        return size_t(random() % bound) + 1;
    });
    // Compared with the first terminal rather than with screen.txt, so a difference here comes
    // from the chunking alone.
    const std::string diff = unifiedDiff(actual, describeScreen(chunked), "fed whole", "fed in random chunks");
    EXPECT_TRUE(diff.empty()) << diff;
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, so folders named "a-b" and "a_b" would clash.
std::string testName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReferenceScreen, ::testing::ValuesIn(caseNames()), testName);

TEST(ReferenceCaseSettings, ReadsSizeScrollbackAndOrderedResizes) {
    std::string error;
    const auto settings = parseCaseSettings("# a comment\nsize 40x10\nscrollback 7\n"
                                            "resize 12 20x5  # later\nresize 12 30x6\ninput ../x.out\n",
                                            error);
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->cols, 40);
    EXPECT_EQ(settings->rows, 10);
    EXPECT_EQ(settings->scrollback, 7);
    ASSERT_EQ(settings->resizes.size(), 2u);
    EXPECT_EQ(settings->resizes[1].offset, 12);
    EXPECT_EQ(settings->resizes[1].cols, 30);
    EXPECT_EQ(settings->resizes[1].rows, 6);
    EXPECT_EQ(settings->input, "../x.out");

    // Each text breaks a rule of its own, such as a missing 'x', a zero column count, a falling
    // resize offset or a surplus word.
    for (const char* bad : {"size 40", "size 0x5", "size 4x5x", "colour red", "scrollback -1",
                            "resize 9 10x2\nresize 3 10x2", "size 10x5 extra", "input"}) {
        EXPECT_FALSE(parseCaseSettings(bad, error)) << bad;
        EXPECT_NE(error.find("case.txt line"), std::string::npos) << bad;
    }
}

TEST(ReferenceDiff, ShowsChangedLinesWithContext) {
    EXPECT_EQ(unifiedDiff("a\nb\n", "a\nb\n", "x", "y"), "");
    EXPECT_EQ(unifiedDiff("1\n2\n3\n4\n5\n6\n7\n8\n", "1\n2\n3\n4\nfive\n6\n7\n8\n", "x", "y"),
              "--- x\n+++ y\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n");
    EXPECT_EQ(unifiedDiff("a\n", "a\nb\n", "x", "y"), "--- x\n+++ y\n@@ -1,1 +1,2 @@\n a\n+b\n");
}

} // namespace
} // namespace pallux::reference
