/*
 * Feeds sixel strings to a terminal and checks what comes out: the picture's size, the colour of
 * sampled pixels, or that there is no picture. Bodies written here are wrapped by sixel() and go
 * through SixelHost::decode, which empties the host's picture list, feeds the output and returns
 * what the list then holds; pixelOf reads single pixels from that. One test drives SixelDcsHandler
 * directly, under the terminal lock, to see what it keeps between strings. The last two run real
 * encoders through produce and are skipped when a program is not installed.
 */
#include "engine/kitty/SixelDcsHandler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/HeadlessSession.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::HeadlessSession;
namespace fs = std::filesystem;

std::string sixel(std::string_view body) { return "\x1bPq" + std::string(body) + "\x1b\\"; }

using test_support::repeated;

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgba& c) {
    // The casts to int make the stream print numbers; a uint8_t would be printed as a character.
    return out << "rgba(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

// A pixel that no sixel drew has alpha 0 too, which tells it apart from one drawn in black, {0, 0,
// 0, 255}.
constexpr Rgba transparent{0, 0, 0, 0};
constexpr Rgba opaqueRed{255, 0, 0, 255};

// Pixels are stored row by row, 4 bytes each: in a picture 3 wide, (1, 2) starts at byte (2 x 3 +
// 1) x 4 = 28. Nothing is checked here, so the tests compare the picture's size before they ask
// for a pixel.
Rgba pixelOf(const HeadlessTerminal::Image& image, int64_t x, int64_t y) {
    const auto at = size_t((y * image.width + x) * 4);
    return {image.bytes[at], image.bytes[at + 1], image.bytes[at + 2], image.bytes[at + 3]};
}

// A headless host that keeps the pictures its terminal decodes.
struct SixelHost {
    // One session serves each decode call of a test, so anything a string left behind in the
    // terminal would show up in the next result.
    HeadlessSession session;

    // The pictures the terminal delivers for this output, fed in the pieces given.
    std::vector<HeadlessTerminal::Image> decode(std::initializer_list<std::string_view> pieces) {
        // Without this the result would also hold the pictures of earlier calls, and the tests
        // count them. Each piece is then a separate delivery, which lets a test split the
        // introducer, the data and the terminator.
        session.host().setImages({});
        for (const auto piece : pieces)
            session.host().dataReceived(
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
        return session.host().images();
    }
    std::vector<HeadlessTerminal::Image> decode(std::string_view stream) { return decode({stream}); }
    // Register `index` of the terminal's default palette, as the decoder draws it.
    Rgba defaultColor(size_t index) {
        // The palette is read under the terminal's lock and copied out. The shift below keeps the
        // high byte of each component, so 0xffff becomes 255.
        const Color c = session.terminal().terminalLock().withLock(
            [&] { return session.terminal().defaultAnsiColors().at(index); });
        return {uint8_t(c.red() >> 8), uint8_t(c.green() >> 8), uint8_t(c.blue() >> 8), 255};
    }
};

TEST(SixelDecoder, PicturesAreMeasuredAndDrawnInTheirColours) {
    SixelHost host;
    // The colour of a body that selects no register, as the first case shows.
    const Rgba fifteen = host.defaultColor(15);
    struct Pixel {
        int64_t x, y;
        Rgba color;
    };
    // A data character stands for its code less 63, and the lowest bit is the top pixel of six.
    // '~' (126) gives 63, all six pixels; '@' gives 1, the top one; 'A' gives 2, the second; '?'
    // gives 0, none. So "@$A" sets rows 0 and 1 of one column and is 1 x 2. In "!5-~" the count 5
    // is still waiting when '~' comes, after '-' has moved down six rows: the picture is 5 x 12
    // and its upper band stays transparent.
    const struct {
        const char* name;
        std::string body;
        int64_t width, height;
        // A sample, mostly corners: a colour that is wrong elsewhere in the picture would not be
        // noticed.
        std::vector<Pixel> pixels;
    } cases[] = {
        {"one sixel in register 15", "~", 1, 6, {{0, 0, fifteen}, {0, 5, fifteen}}},
        {"a repeat", "!10~", 10, 6, {{0, 0, fifteen}, {9, 5, fifteen}}},
        {"RGB definition", "#1;2;100;0;0#1~", 1, 6, {{0, 0, opaqueRed}, {0, 5, opaqueRed}}},
        {"HLS: hue 120 is red", "#1;1;120;50;100#1~", 1, 6, {{0, 0, opaqueRed}}},
        {"HLS: hue 0 is blue", "#1;1;0;50;100~", 1, 6, {{0, 0, {0, 0, 255, 255}}}},
        {"HLS: hue 60 is magenta", "#1;1;60;50;100~", 1, 6, {{0, 0, {255, 0, 255, 255}}}},
        {"HLS: hue 240 is green", "#1;1;240;50;100~", 1, 6, {{0, 0, {0, 255, 0, 255}}}},
        {"HLS: a darker red", "#1;1;120;25;100~", 1, 6, {{0, 0, {127, 0, 0, 255}}}},
        {"HLS: no saturation is grey", "#1;1;200;50;0~", 1, 6, {{0, 0, {127, 127, 127, 255}}}},
        {"percentages round down, and the definition selects its register", "#1;2;50;50;50~", 1, 6,
         {{0, 0, {127, 127, 127, 255}}}},
        {"percentages are clamped", "#1;2;250;0;0~", 1, 6, {{0, 0, opaqueRed}}},
        {"an unknown colour model defines nothing", "#15;3;100;0;0~", 1, 6, {{0, 0, fifteen}}},
        {"a register redefined draws in each colour in turn", "#1;2;100;0;0~#1;2;0;100;0~", 2, 6,
         {{0, 0, opaqueRed}, {1, 0, {0, 255, 0, 255}}}},
        {"a selected register keeps its definition", "#1;2;100;0;0#2~#1~", 2, 6,
         {{0, 0, host.defaultColor(2)}, {1, 0, opaqueRed}}},
        {"register 255 is the last default colour", "#255~", 1, 6, {{0, 0, host.defaultColor(255)}}},
        {"an undefined register past the palette is transparent", "#300~", 1, 6, {{0, 0, transparent}}},
        {"the largest register there is", "#9223372036854775807~", 1, 6, {{0, 0, transparent}}},
        {"leading zeros", "#00000000000000000000000001;2;100;0;0~", 1, 6, {{0, 0, opaqueRed}}},
        {"32 numbers in a list", "#1;2;100;0;0" + repeated(";9", 27) + "~", 1, 6, {{0, 0, opaqueRed}}},
        {"raster attributes do not size the picture", "\"1;1;100;100~", 1, 6, {{0, 0, fifteen}}},
        {"the height is the lowest pixel set", "@$A", 1, 2, {{0, 0, fifteen}, {0, 1, fifteen}}},
        {"a band below", "~-~", 1, 12, {{0, 11, fifteen}}},
        {"a repeat waits across a new line", "!5-~", 5, 12,
         {{0, 5, transparent}, {4, 5, transparent}, {0, 6, fifteen}, {4, 11, fifteen}}},
        {"a repeat waits across a carriage return", "!3$~", 3, 6, {{2, 5, fifteen}}},
        {"? only moves on", "!2?~", 3, 6, {{0, 0, transparent}, {1, 5, transparent}, {2, 0, fifteen}}},
        {"a carriage return draws over", "#1;2;100;0;0@$#2;2;0;0;100A", 1, 2, {{0, 0, opaqueRed}, {0, 1, {0, 0, 255, 255}}}},
        {"control bytes and stray digits are ignored", "1\r\n~", 1, 6, {{0, 0, fifteen}}},
        {"# without a number ends the picture", "~#x!5~", 1, 6, {{0, 0, fifteen}}},
        {"what follows the picture's end is not measured", "~#-~~~", 1, 6, {{0, 5, fifteen}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto images = host.decode(sixel(c.body));
        // A failed ASSERT leaves the whole test, not just this case, so images[0] is not touched
        // when there is no picture.
        ASSERT_EQ(images.size(), 1u);
        const auto& image = images[0];
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        // Checked before the pixels are read, because pixelOf indexes the bytes without a check of
        // its own.
        ASSERT_EQ(image.bytes.size(), size_t(image.width * image.height * 4));
        for (const auto& p : c.pixels)
            EXPECT_EQ(pixelOf(image, p.x, p.y), p.color) << "at " << p.x << ", " << p.y;
    }
}

// No picture may reach the host, neither a cut-off one nor an empty one. Several cases draw a
// valid '~' first, to show that a later error drops that too. The list of 33 numbers is the 5 of
// the definition plus 28 more; with 27 more the same definition is accepted in the test above.
// 9223372036854775808 is likewise one above the largest register accepted there.
TEST(SixelDecoder, BrokenOrOversizedStringsGiveNoPicture) {
    SixelHost host;
    // The size cases work against a limit of 16,777,216 pixels. Three repeats of 8,388,608 each
    // stay below it alone but add up to a width of 25,165,824. In the last case one band makes the
    // picture 4,097 wide, then 683 new lines and a single '~' make it 684 x 6 = 4,104 high,
    // 16,814,088 pixels in all, although few of them are drawn.
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"empty", ""},
        {"only ?", "????"},
        {"only definitions", "#1;2;100;0;0#2;1;120;50;100"},
        {"# without a number first", "#~"},
        {"raster attributes of 20,000 x 1,000", "\"1;1;20000;1000~"},
        {"a repeat of 16,777,217", "!16777217~"},
        {"33 numbers in a list", "#1;2;100;0;0" + repeated(";9", 28) + "~"},
        {"a number above the largest 64-bit integer", "~#9223372036854775808~"},
        {"a repeat count above it", "~!99999999999999999999~"},
        {"wider than the pixel limit", repeated("!8388608@", 3)},
        {"taller than the pixel limit allows for its width", "!4097~" + repeated("-", 683) + "~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(host.decode(sixel(c.body)).empty());
    }
    // The host is still fine afterwards.
    EXPECT_EQ(host.decode(sixel("~")).size(), 1u);
}

// Each limit let through at its bound, and the same string one step over refused.
TEST(SixelDecoder, LimitsHoldAtTheirBounds) {
    SixelHost host;
    // None stands for a dropped picture, so one comparison covers both the refusal and the exact
    // size.
    const auto size = [](const std::vector<HeadlessTerminal::Image>& images) {
        return images.empty() ? std::optional<std::pair<int64_t, int64_t>>()
                              : std::optional(std::pair(images[0].width, images[0].height));
    };
    using Size = std::optional<std::pair<int64_t, int64_t>>;

    // 16,384 x 1,024 is 16,777,216 pixels; one more row is too many. 'N' sets 4 pixels, '^' 5.
    const std::string bands = repeated("!16384~-", 170);
    EXPECT_EQ(size(host.decode(sixel(bands + "!16384N"))), Size({16384, 1024}));
    EXPECT_EQ(size(host.decode(sixel(bands + "!16384^"))), Size());

    // Drawing over the same 4,096 x 6 pixels again and again: 2,730 times is 67,092,480 pixel
    // writes, one more time is over 67,108,864.
    EXPECT_EQ(size(host.decode(sixel(repeated("!4096~$", 2730)))), Size({4096, 6}));
    EXPECT_EQ(size(host.decode(sixel(repeated("!4096~$", 2731)))), Size());

    // Input: 67,108,864 bytes of data are taken whole, one more drops the picture however it began.
    const size_t maximumInput = 67'108'864;
    // One byte longer than the limit. The '$' filler sets no pixel, so the picture is 1 x 6
    // however long the input gets.
    const std::string data = "~" + std::string(maximumInput, '$');
    const std::string_view all(data);
    // The introducer and the terminator are pieces of their own, so the middle piece is exactly
    // the string's data.
    EXPECT_EQ(size(host.decode({"\x1bPq", all.substr(0, maximumInput), "\x1b\\"})), Size({1, 6}));
    EXPECT_EQ(size(host.decode({"\x1bPq", all, "\x1b\\"})), Size());

    // Colour registers: 65,536 distinct ones may be defined, one more drops the picture.
    std::string palette;
    // Multiples of 7,919 make the register numbers distinct and spread them far apart; i % 101
    // keeps the blue percentage within 0 ... 100.
    for (size_t i = 0; i < SixelDcsHandler::maximumPaletteEntries; ++i)
        palette += "#" + std::to_string(i * 7919) + ";2;0;0;" + std::to_string(i % 101);
    EXPECT_EQ(size(host.decode(sixel(palette + "~"))), Size({1, 6}));
    // 7919 was defined at i = 1, so the palette stays at its limit. 3 is no multiple of 7,919 and
    // would be entry 65,537.
    EXPECT_EQ(size(host.decode(sixel(palette + "#7919;2;0;0;0~"))), Size({1, 6})) << "a redefinition is no new entry";
    EXPECT_EQ(size(host.decode(sixel(palette + "#3;2;0;0;0~"))), Size());
}

// A handler keeps nothing of a string after it ends but the last picture's bitmap, and drops even
// that when the next string begins.
TEST(SixelDecoder, AHandlerKeepsOnlyTheLastBitmap) {
    HeadlessSession session;
    auto& terminal = session.terminal();
    // Small limits, given to a handler of the test's own, let a short string break them. The
    // terminal is still the one whose host receives the picture.
    SixelDcsHandler handler(terminal, {1024, 1024, 4096});
    const std::string body = "#1;2;100;0;0!4~";
    // The handler takes no lock itself: it expects the caller to hold the terminal's, as the
    // parser does.
    terminal.terminalLock().withLock([&] {
        handler.hook({}, CsiParameters(), 'q');
        handler.put(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
        handler.unhook();
    });
    EXPECT_TRUE(handler.data().empty());
    EXPECT_TRUE(handler.palette().empty());
    // Four columns by six rows, still readable after the end of the string, like the 4 x 6 x 4 =
    // 96 bytes of the bitmap.
    EXPECT_EQ(std::pair(handler.maxX(), handler.maxY()), std::pair(int64_t(4), int64_t(6)));
    EXPECT_EQ(handler.pixels().size(), 4u * 6 * 4);
    ASSERT_EQ(session.host().images().size(), 1u);

    // The same handler starts a second string, which must clear the first one's bitmap even though
    // it gives no picture itself.
    terminal.terminalLock().withLock([&] {
        handler.hook({}, CsiParameters(), 'q');
        // 2,000 bytes are over this handler's 1,024: nothing is buffered, whatever comes after.
        const std::string big(2000, '~');
        handler.put(std::span(reinterpret_cast<const uint8_t*>(big.data()), big.size()));
        EXPECT_TRUE(handler.invalid());
        EXPECT_TRUE(handler.data().empty());
        EXPECT_TRUE(handler.pixels().empty());
        // This body was drawn well before, and would fit the limit alone. It must not revive a
        // string that is already invalid.
        handler.put(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
        handler.unhook();
    });
    EXPECT_TRUE(handler.data().empty());
    // Still the picture of the first string; the second delivered none.
    EXPECT_EQ(session.host().images().size(), 1u);
}

// ---- Real producers

struct Producer {
    std::string output;
    // Empty on success. The tests skip on a text with "not installed" and fail on any other.
    std::string problem;
};

// Makes the two-colour test picture with ImageMagick and runs `command` on it ('{}' is the PNG's
// path), taking the program's output from a pipe.
Producer produce(const std::string& program, const std::string& command) {
    // Both programs are looked for before the folder is made, so this early return leaves nothing
    // to remove.
    for (const std::string& needed : {std::string("convert"), program})
        if (!test_support::findProgram(needed)) return {{}, test_support::notInstalled(needed)};
    std::string pattern = (fs::temp_directory_path() / "velm-sixel-XXXXXX").string();
    // mkdtemp writes the folder's real name over the X's, which is why it gets the string's own
    // buffer.
    if (!mkdtemp(pattern.data())) return {{}, "no temporary folder"};
    const std::string png = (fs::path(pattern) / "t.png").string();
    // The left half, x 0 ... 15, is red and the right half, x 16 ... 31, is blue. With && the
    // encoder runs only if the PNG was made, and a failure of either shows in the exit status.
    // `command` must contain "{}": "img2sixel {}" becomes img2sixel followed by the quoted path.
    std::string line = "convert -size 32x16 xc:red -fill blue -draw 'rectangle 16,0 31,15' '" + png + "' && " +
                       command.substr(0, command.find("{}")) + "'" + png + "'" +
                       command.substr(command.find("{}") + 2);
    Producer result;
    if (FILE* pipe = popen(line.c_str(), "r")) {
        char buffer[4096];
        // The pipe is read to its end before pclose waits for the command; closing it earlier
        // could make a command that is still writing fail.
        for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            result.output.append(buffer, got);
        if (pclose(pipe) != 0) result.problem = line + " failed";
    } else {
        result.problem = "could not run " + line;
    }
    // Only after pclose, as the command reads the PNG from this folder.
    fs::remove_all(pattern);
    return result;
}

TEST(SixelDecoder, Img2sixelPictureIsDecodedInItsColours) {
    const Producer p = produce("img2sixel", "img2sixel {}");
    if (p.problem.find("not installed") != std::string::npos) GTEST_SKIP() << p.problem;
    ASSERT_EQ(p.problem, "");
    // rfind from position 0 tests for a prefix. It pins down what the colours below rest on:
    // registers 0 and 1 at 97 percent red and blue, and 16 columns of each in the first band.
    ASSERT_EQ(p.output.rfind("\x1bPq\"1;1;32;16#0;2;97;0;0#1;2;0;0;97#0!16~#1!16~-", 0), 0u) << p.output;

    SixelHost host;
    const auto images = host.decode(p.output);
    ASSERT_EQ(images.size(), 1u);
    const auto& image = images[0];
    // 16 rows, though three bands cover 18: the height ends at the lowest pixel set.
    ASSERT_EQ(std::pair(image.width, image.height), std::pair(int64_t(32), int64_t(16)));
    // 97 percent is 97 x 255 / 100 = 247.
    const Rgba darkRed{247, 0, 0, 255};
    const Rgba darkBlue{0, 0, 247, 255};
    // One row from each of the three bands, and in each row both ends of both halves, so a shift
    // by one column or band would show.
    for (const int64_t y : {0, 7, 15}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(pixelOf(image, 0, y), darkRed);
        EXPECT_EQ(pixelOf(image, 15, y), darkRed);
        EXPECT_EQ(pixelOf(image, 16, y), darkBlue);
        EXPECT_EQ(pixelOf(image, 31, y), darkBlue);
    }
}

TEST(SixelDecoder, ChafaPictureIgnoresTheStringParameters) {
    const Producer p = produce("chafa", "chafa -f sixels -s 8x4 {}");
    if (p.problem.find("not installed") != std::string::npos) GTEST_SKIP() << p.problem;
    ASSERT_EQ(p.problem, "");
    // Here 0;1;0 stands before the q, where the other strings in these tests have no parameters.
    ASSERT_EQ(p.output.rfind("\x1bP0;1;0q\"1;1;64;12", 0), 0u) << p.output.substr(0, 40);

    SixelHost host;
    const auto images = host.decode(p.output);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(std::pair(images[0].width, images[0].height), std::pair(int64_t(64), int64_t(12)));
    // Opaque throughout: every pixel of the picture was drawn.
    for (size_t at = 3; at < images[0].bytes.size(); at += 4)
        ASSERT_EQ(images[0].bytes[at], 255) << "pixel " << at / 4;
}

} // namespace
} // namespace pallux
