/*
 * Sends graphics commands to a terminal and compares the exact bytes that come back, with an empty
 * string where silence is expected. Commands are wrapped as APC strings and fed through the
 * parser, and the host collects what the terminal sends. Other tests look at the images and
 * placements of the active screen, to see what a failed resend or a stream from a real program
 * leaves there. The oversized transmission skips the parser and calls the command handler
 * directly. The FIFO and chafa tests work in temporary folders of their own, and the latter runs
 * external programs.
 */
#include "engine/kitty/KittyGraphicsCommands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/kitty/KittyGraphicsStore.h"
#include "platform/encoding/Base64.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using test_support::TerminalFixture;
namespace fs = std::filesystem;

std::string apc(std::string_view content) { return "\x1b_G" + std::string(content) + "\x1b\\"; }
// Unlike apc, this adds no G; the expected texts bring their own.
std::string reply(std::string_view text) { return "\x1b_" + std::string(text) + "\x1b\\"; }

// The cases depend only on how many bytes this decodes to, not on their value.
std::string base64(size_t bytes) { return platform::Base64::encode(std::vector<uint8_t>(bytes, 7)); }

struct GraphicsTerminal : TerminalFixture {
    explicit GraphicsTerminal(TerminalOptions options = test_support::optionsOfSize(80, 24)) : TerminalFixture(options) {}

    // What the terminal sent back for these commands, each wrapped in an APC G string.
    std::string replies(const std::vector<std::string>& commands) {
        // Replies from earlier calls are dropped first. The pieces are then joined, so the
        // comparison does not depend on how a reply was split into sends.
        host->sent.clear();
        for (const auto& command : commands) feed(apc(command));
        std::string all;
        for (const auto& piece : host->sent) all += piece;
        return all;
    }
    const KittyGraphicsScreenState& screen() {
        auto* store = KittyGraphicsStore::of(t());
        EXPECT_TRUE(store);
        return store->active();
    }
};

TEST(KittyGraphicsCommands, Replies) {
    // Four bytes, which is one pixel in the default format f=32, as s=1,v=1 asks for.
    const std::string pixel = ";" + base64(4);
    // Sizes decide many cases. A 2 x 2 image needs 16 bytes, so 15 are too few and 17 too many.
    // Four base64 characters give 3 bytes and a group padded with == gives 1, which together make
    // one pixel. The padded chunks hold 4 bytes each, 8 for two pixels, and work only if each
    // chunk is decoded by itself.
    const struct {
        const char* name;
        std::vector<std::string> commands;
        std::string expected;
    } cases[] = {
        {"query", {"a=q,i=31,f=32,s=1,v=1" + pixel}, reply("Gi=31;OK")},
        {"query with a placement", {"a=q,i=31,p=7,s=1,v=1" + pixel}, reply("Gi=31,p=7;OK")},
        {"id and number", {"i=1,I=2"}, reply("Gi=1,I=2;EINVAL: image ID and number are mutually exclusive")},
        {"query by number", {"a=q,I=5"}, reply("GI=5;EINVAL: image ID required")},
        {"i=0 is no id", {"a=q,i=0,I=5"}, reply("GI=5;EINVAL: image ID required")},
        {"query without i and I", {"a=q"}, ""},
        {"unknown action", {"a=x,i=1"}, reply("Gi=1;EINVAL: unsupported action")},
        {"malformed number", {"a=x,i=12x"}, ""},
        {"skipped pairs only", {"a=x,ab=1,i=1"}, reply("Gi=1;EINVAL: unsupported action")},
        {"q=7 suppresses errors", {"q=7,a=x,i=1"}, ""},
        {"q=7 suppresses OK", {"q=7,a=q,i=1,s=1,v=1" + pixel}, ""},
        {"q=1 keeps errors", {"q=1,a=x,i=1"}, reply("Gi=1;EINVAL: unsupported action")},
        {"q=1 suppresses OK", {"q=1,a=q,i=1,s=1,v=1" + pixel}, ""},
        {"insufficient data", {"a=t,i=5,s=2,v=2;" + base64(15)}, reply("Gi=5;ENODATA: insufficient data")},
        {"excess data", {"a=t,i=5,s=2,v=2;" + base64(17)}, reply("Gi=5;EINVAL: invalid data")},
        {"transmit", {"a=t,i=5,s=2,v=2;" + base64(16)}, reply("Gi=5;OK")},
        {"transmit without an id", {"a=t,s=2,v=2;" + base64(15)}, ""},
        {"two chunks", {"a=q,i=4,s=1,v=1,m=1;AAAA", "m=0;AA=="}, reply("Gi=4;OK")},
        {"padded chunks", {"a=q,i=4,s=2,v=1,m=1;AAAAAA==", "m=0;AAAAAA=="}, reply("Gi=4;OK")},
        {"a chunk's other keys are ignored", {"a=q,i=4,s=1,v=1,m=1;AAAA", "a=x,i=9;AA=="}, reply("Gi=4;OK")},
        {"a later chunk's q counts", {"a=q,i=4,s=1,v=1,m=1;AAAA", "m=0,q=2;AA=="}, ""},
        {"a delete drops the transmission",
         {"a=q,i=4,s=1,v=1,m=1;AAAA", "a=d", "a=q,i=6,s=1,v=1,m=0" + pixel}, reply("Gi=6;OK")},
        {"a file command is never chunked", {"a=q,i=8,f=100,t=f,m=1;AAAA"}, reply("Gi=8;EINVAL: unsupported medium")},
        {"file medium off", {"a=q,i=1,t=f;L2V0Yy9wYXNzd2Q="}, reply("Gi=1;EINVAL: unsupported medium")},
        {"temporary medium off", {"a=q,i=1,t=t;L2V0Yy9wYXNzd2Q="}, reply("Gi=1;EINVAL: unsupported medium")},
        {"shared memory off", {"a=q,i=1,t=s;L3h5eg=="}, reply("Gi=1;EINVAL: unsupported medium")},
        {"image file without a decoder", {"a=q,i=1,f=100;" + base64(40)}, reply("Gi=1;EINVAL: invalid data")},
        {"display of a missing image", {"a=p,i=77"}, reply("Gi=77;ENOENT: image not found")},
        {"frame for a missing image", {"a=f,i=77,s=1,v=1" + pixel}, reply("Gi=77;ENOENT: image not found")},
    };
    for (const auto& c : cases) {
        // A new terminal for each case, so that no image or unfinished transmission carries over
        // to the next.
        GraphicsTerminal f;
        EXPECT_EQ(f.replies(c.commands), c.expected) << c.name;
    }
}

TEST(KittyGraphicsCommands, EightBitRepliesUseC1Controls) {
    GraphicsTerminal f;
    // This sequence asks for 8-bit controls, so the reply opens with the single byte 0x9f in place
    // of ESC _ and closes with 0x9c in place of ESC \.
    f.feed("\x1b G");
    ASSERT_TRUE(f.t().cc().send8bit);
    EXPECT_EQ(f.replies({"a=q,i=1,s=1,v=1;" + base64(4)}), "\x9fGi=1;OK\x9c");
}

TEST(KittyGraphicsCommands, GraphicsOffIgnoresEveryCommand) {
    TerminalOptions options = test_support::optionsOfSize(80, 24);
    options.kittyGraphics.storageLimitBytesPerScreen = 0;
    GraphicsTerminal f(options);
    // With graphics on, the query would get an OK and the unknown action an error.
    EXPECT_EQ(f.replies({"a=q,i=1,s=1,v=1;" + base64(4), "a=x,i=1"}), "");
}

TEST(KittyGraphicsCommands, AFailedResendRemovesTheOldImage) {
    GraphicsTerminal f;
    EXPECT_EQ(f.replies({"a=t,i=5,s=1,v=1;" + base64(4)}), reply("Gi=5;OK"));
    EXPECT_TRUE(f.screen().imagesById.contains(5));
    // One pixel needs 4 bytes and only 3 are sent.
    EXPECT_EQ(f.replies({"a=t,i=5,s=1,v=1;" + base64(3)}), reply("Gi=5;ENODATA: insufficient data"));
    EXPECT_FALSE(f.screen().imagesById.contains(5));
    // The first chunk of a transmission already removes it.
    EXPECT_EQ(f.replies({"a=t,i=6,s=1,v=1;" + base64(4), "a=t,i=6,s=1,v=1,m=1;AAAA"}), reply("Gi=6;OK"));
    // The one OK belongs to the complete first command. The second is still waiting for its next
    // chunk, so it has neither a reply nor an image.
    EXPECT_FALSE(f.screen().imagesById.contains(6));
}

TEST(KittyGraphicsCommands, OversizedTransmissionsAreDroppedSilently) {
    GraphicsTerminal f;
    // Two chunks of 36,000,000 bytes pass the 68,157,440-byte cap together. Handed over as the
    // parser hands over APC content, without feeding 72 MB through it.
    const std::string first = "a=q,i=3,s=1,v=1,m=1;" + std::string(36'000'000, 'A');
    // Each chunk stays under the cap by itself, so only the check on the sum of 72,000,000 can
    // drop them.
    const std::string last = "m=0;" + std::string(36'000'000, 'A');
    f.host->sent.clear();
    // The handler expects its caller to hold the terminal lock.
    f.t().terminalLock().withLock([&] {
        for (const std::string* content : {&first, &last})
            handleKittyGraphicsCommand(f.t(), std::span(reinterpret_cast<const uint8_t*>(content->data()), content->size()));
    });
    EXPECT_TRUE(f.host->sent.empty());
    // Nothing is left pending: the next chunk is a command of its own.
    EXPECT_EQ(f.replies({"a=q,i=4,s=1,v=1;" + base64(4)}), reply("Gi=4;OK"));
}

// Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does here,
// so a plain open would hang this test instead of failing it.
TEST(KittyGraphicsCommands, AFifoIsRefusedAtOnce) {
    std::string pattern = (fs::temp_directory_path() / "velm-kitty-fifo-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    // Resolves symbolic links in the temporary path, so that the permitted folder and the path
    // sent below are spelled in resolved form.
    const fs::path folder = fs::canonical(pattern);
    const fs::path fifo = folder / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    TerminalOptions options = test_support::optionsOfSize(80, 24);
    // Local files are enabled and the folder is permitted, which leaves the kind of file as the
    // reason for the refusal.
    options.kittyGraphics.localMediaPolicy = LocalMediaPolicy::regularFiles;
    options.kittyGraphics.readableFileDirectories = {folder};
    GraphicsTerminal f(options);
    const std::string path = fifo.string();
    // With t=f the payload is the base64 text of a path, not of pixels.
    const std::string name = platform::Base64::encode(std::vector<uint8_t>(path.begin(), path.end()));
    EXPECT_EQ(f.replies({"a=q,i=2,t=f,s=1,v=1;" + name}), reply("Gi=2;EINVAL: bad payload"));
    fs::remove_all(folder);
}

// The output of a real program that sends images: chafa pads each chunk, so every chunk is a base64
// text of its own.
std::string chafaOutput() {
    std::string pattern = (fs::temp_directory_path() / "velm-kitty-chafa-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return {};
    const fs::path png = fs::path(pattern) / "t.png";
    // Draws a 32 x 16 picture, red on the left and blue from x=16 on, and prints it as a kitty
    // image 8 x 4 cells at most.
    const std::string command = "convert -size 32x16 xc:red -fill blue -draw 'rectangle 16,0 31,15' '" +
                                png.string() + "' && chafa -f kitty -s 8x4 '" + png.string() + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        // The && makes the exit status cover both programs. If either fails, partial output is
        // discarded and the caller sees an empty string.
        if (pclose(pipe) != 0) out.clear();
    }
    fs::remove_all(pattern);
    return out;
}

TEST(KittyGraphicsCommands, ChafaImageIsStoredAndPlacedAtTheCursor) {
    const std::string stream = chafaOutput();
    ASSERT_FALSE(stream.empty()) << "chafa and ImageMagick's convert are needed (scripts/install-deps)";
    // The sizes checked below come from this header, so a chafa that scales or chunks differently
    // stops the test here with a clear message.
    ASSERT_EQ(stream.rfind("\x1b_Ga=T,f=32,s=64,v=16,c=8,r=2,m=1\x1b\\", 0), 0u) << stream.substr(0, 40);

    GraphicsTerminal f;
    f.moveTo(3, 2);
    f.host->sent.clear();
    f.feed(stream);
    // The command names neither an id nor a number, so even its success goes unanswered.
    EXPECT_TRUE(f.host->sent.empty());

    const auto& screen = f.screen();
    ASSERT_EQ(screen.imagesById.size(), 1u);
    const auto& [id, image] = *screen.imagesById.begin();
    // The id is assigned by the terminal; the first one in a new terminal is 2 to the power of 31.
    EXPECT_EQ(id, 2'147'483'648u);
    ASSERT_EQ(std::tuple(image.payload.width, image.payload.height), std::tuple(64u, 16u));
    const auto& rgba = *image.payload.rgba;
    auto pixel = [&](size_t x, size_t y) {
        // Rows are 64 pixels of 4 bytes: pixel (48, 8) starts at (8 x 64 + 48) x 4 = 2240.
        const size_t at = (y * 64 + x) * 4;
        return std::vector<uint8_t>(rgba.begin() + static_cast<std::ptrdiff_t>(at),
                                    rgba.begin() + static_cast<std::ptrdiff_t>(at + 4));
    };
    EXPECT_EQ(pixel(0, 0), (std::vector<uint8_t>{0xff, 0x00, 0x00, 0xff}));
    // At twice the drawn width, blue begins at x=32, so x=48 is well inside it and away from
    // blended pixels at the edge.
    EXPECT_EQ(pixel(48, 8), (std::vector<uint8_t>{0x00, 0x00, 0xff, 0xff}));

    ASSERT_EQ(screen.placementsByKey.size(), 1u);
    const auto& placement = screen.placementsByKey.begin()->second;
    EXPECT_EQ(placement.imageId, id);
    // A placement's row counts from the start of the buffer, scrollback included; taking off yBase
    // gives the row on the screen.
    EXPECT_EQ(std::tuple(placement.col, placement.row - f.b().yBase()), std::tuple(3, 2));
    EXPECT_EQ(std::tuple(placement.cols, placement.rows), std::tuple(8, 2));
}

} // namespace
} // namespace pallux
