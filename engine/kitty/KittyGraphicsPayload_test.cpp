/*
 * Feeds the payload loader tables of commands, payloads and configurations, and compares each
 * outcome as one line of text. A test builds a control and base64 chunks with the helpers at the
 * top, passes both to loadKittyPayload, and flattens the pixels or the error into a string the
 * table can hold. Direct payloads carry the pixels themselves, while local media payloads carry an
 * encoded path or object name that the loader has to open. The installed image decoder is shared
 * by the whole process, so a test that sets one must clear it before another test relies on there
 * being none. Files live in a fresh folder per test, and shared-memory names carry the process id.
 */
#include "engine/kitty/KittyGraphicsPayload.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/kitty/KittyGraphicsMedia.h"
#include "engine/kitty/KittyImageDecoder.h"
#include "platform/encoding/Base64.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

using test_support::ownedBytesOf;

// Each argument is appended on its own, so chunk boundaries reach the loader just as the test
// wrote them. The text must already be base64, or deliberately broken base64.
KittyGraphicsPayloadChunks chunksOf(std::initializer_list<std::string_view> chunks) {
    KittyGraphicsPayloadChunks out;
    for (auto chunk : chunks) out.append(std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
    return out;
}

// The whole text goes in as a single chunk; tests about chunk boundaries call chunksOf directly.
KittyGraphicsPayloadChunks encoded(const Bytes& data) {
    const std::string text = platform::Base64::encode(data);
    return chunksOf({text});
}

// Values start at 1, so a byte that was left zero or read from the wrong offset shows up. They
// wrap after 255: index 255 holds 0.
Bytes counting(size_t size) {
    Bytes data(size);
    for (size_t k = 0; k < size; ++k) data[k] = static_cast<uint8_t>(k + 1);
    return data;
}

Bytes deflated(const Bytes& data) {
    // compressBound gives the worst-case size. compress2 then overwrites length with the size
    // really used, and the resize below cuts off the unused tail, which would otherwise count as
    // bytes after the stream.
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    Bytes out(length);
    compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), 6);
    out.resize(length);
    return out;
}

// Fields not set here keep their defaults, so no compression or medium is chosen. Action 't' is a
// transmission and 'f' an animation frame, for which the loader tolerates excess data.
KittyGraphicsControl control(int64_t format, int64_t width, int64_t height, char action = 't') {
    KittyGraphicsControl c;
    c.action = action;
    c.format = format;
    c.width = width;
    c.height = height;
    return c;
}

KittyGraphicsControl compressed(KittyGraphicsControl c) {
    c.compression = 'z';
    return c;
}

// The first 33 bytes of a PNG file: signature and IHDR.
Bytes pngHeader(uint32_t width, uint32_t height, uint8_t depth = 8, uint8_t colourType = 6) {
    // The 8-byte signature is followed by the chunk length, 13, and the chunk type, which starts
    // at index 12. PngHeaderCheck overwrites that index to spoil the type.
    Bytes b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG integers are big-endian, so the highest byte goes first: 10,000 is 0x2710 and becomes 0,
    // 0, 0x27, 0x10.
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
    // The three zeros are the compression, filter and interlace methods, which complete the 13
    // bytes of IHDR data.
    for (uint8_t v : {depth, colourType, uint8_t(0), uint8_t(0), uint8_t(0)}) b.push_back(v);
    for (int k = 0; k < 4; ++k) b.push_back(0); // the chunk's CRC, not checked
    return b;
}

// A failure gives its error text unchanged. A success gives sides and byte count, so a 2 by 1
// image reads "OK 2x1 8": two pixels of four bytes, whatever the input format was.
std::string resultText(const KittyGraphicsLoadResult& result) {
    if (!result.payload) return result.errorMessage;
    return "OK " + std::to_string(result.payload->width) + "x" + std::to_string(result.payload->height) + " " +
           std::to_string(result.payload->byteCount());
}

// MediaFolder tests also count on this configuration refusing the media 'f', 't' and 's'.
const KittyGraphicsConfiguration defaults;

TEST(KittyGraphicsPayload, DirectMediumChecksInOrder) {
    // Byte 1 of a zlib stream holds the flags. The new value still passes the header's
    // divisibility check, so inflating gets as far as asking for a dictionary instead of stopping
    // at a malformed header.
    Bytes presetDictionary = deflated(counting(16));
    presetDictionary[1] = 0xBB; // 0x78BB: a multiple of 31 with the dictionary bit
    Bytes wrongChecksum = deflated(counting(16));
    // The last byte belongs to the Adler-32 checksum. The 16 data bytes still inflate correctly,
    // so this row fails only if the checksum is really compared.
    wrongChecksum.back() ^= 1;
    // A 2 by 2 image in format 32 needs 16 bytes: 15 are too few, 17 are invalid for a
    // transmission, and a frame drops the 17th. The rows also fix which error wins. At 10,001 by 1
    // the 4 bytes given are far too few, yet the reply names the dimensions, so sides are checked
    // before the data length. Excess found while inflating is reported as a decompression failure,
    // not as invalid data.
    const struct {
        const char* name;
        KittyGraphicsControl control;
        KittyGraphicsPayloadChunks payload;
        std::string expected;
    } cases[] = {
        {"rgb", control(24, 2, 1), encoded(counting(6)), "OK 2x1 8"},
        {"rgba exact", control(32, 2, 2), encoded(counting(16)), "OK 2x2 16"},
        {"format 0 is rgba", control(0, 1, 1), encoded(counting(4)), "OK 1x1 4"},
        {"one byte short", control(32, 2, 2), encoded(counting(15)), "ENODATA: insufficient data"},
        {"one byte over", control(32, 2, 2), encoded(counting(17)), "EINVAL: invalid data"},
        {"one byte over in a frame", control(32, 2, 2, 'f'), encoded(counting(17)), "OK 2x2 16"},
        {"empty payload", control(32, 1, 1), chunksOf({}), "EINVAL: invalid data"},
        {"line break", control(32, 1, 1), chunksOf({"AQID\nBA=="}), "EINVAL: invalid data"},
        {"outside the alphabet", control(32, 1, 1), chunksOf({"AQI*"}), "EINVAL: invalid data"},
        {"not a multiple of four", control(32, 1, 1), chunksOf({"AQIDB"}), "EINVAL: invalid data"},
        {"unknown format", control(7, 1, 1), encoded(counting(4)), "EINVAL: unsupported format"},
        {"no width", control(32, 0, 1), encoded(counting(4)), "EINVAL: dimensions required"},
        {"no height", control(24, 1, 0), encoded(counting(4)), "EINVAL: dimensions required"},
        {"too wide", control(32, 10'001, 1), encoded(counting(4)), "EINVAL: dimensions too large"},
        {"unknown compression", [] { auto c = control(32, 1, 1); c.compression = 'x'; return c; }(),
         encoded(counting(4)), "EINVAL: unsupported format"},
        {"zlib", compressed(control(32, 2, 2)), encoded(deflated(counting(16))), "OK 2x2 16"},
        {"zlib preset dictionary", compressed(control(32, 2, 2)), encoded(presetDictionary),
         "EINVAL: decompression failed"},
        {"zlib checksum", compressed(control(32, 2, 2)), encoded(wrongChecksum), "EINVAL: decompression failed"},
        {"zlib not a stream", compressed(control(32, 1, 1)), encoded(counting(4)), "EINVAL: decompression failed"},
        // Inflating stops at the expected size, except for frames, whose excess is ignored.
        {"zlib past the expected size", compressed(control(32, 2, 2)), encoded(deflated(counting(20))),
         "EINVAL: decompression failed"},
        {"zlib past the expected size in a frame", compressed(control(32, 2, 2, 'f')),
         encoded(deflated(counting(20))), "OK 2x2 16"},
        {"png header too wide", control(100, 0, 0), encoded(pngHeader(20'000, 10)), "EINVAL: invalid data"},
        {"image file without a decoder", control(100, 0, 0), encoded(pngHeader(2, 2)), "EINVAL: invalid data"},
    };
    // The last row expects a refusal because nothing can decode the file. A decoder left installed
    // by another test would change that result, so the test stops here if there is one.
    ASSERT_FALSE(kittyImageDecoder());
    for (const auto& c : cases)
        EXPECT_EQ(resultText(loadKittyPayload(c.control, c.payload, defaults)), c.expected) << c.name;
}

TEST(KittyGraphicsPayload, RawPixelsComeOutRgbaInOrder) {
    // Format 24 has no alpha, so every three input bytes gain a fourth of 255.
    const auto rgb = loadKittyPayload(control(24, 2, 1), encoded(Bytes{1, 2, 3, 4, 5, 6}), defaults);
    ASSERT_TRUE(rgb.payload);
    EXPECT_EQ(*rgb.payload->rgba, (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
    // One pixel takes 4 bytes; the fifth is excess, which a frame ignores, so 5 must not appear in
    // the result.
    const auto frame = loadKittyPayload(control(32, 1, 1, 'f'), encoded(Bytes{9, 8, 7, 6, 5}), defaults);
    ASSERT_TRUE(frame.payload);
    EXPECT_EQ(*frame.payload->rgba, (Bytes{9, 8, 7, 6}));
}

// Senders pad every chunk of a chunked transmission; each chunk is then a base64 text of its own.
TEST(KittyGraphicsPayload, ChunksAreDecodedOneByOne) {
    // "AQID", "BAU=" and "BgcI" decode to 1 2 3, 4 5 and 6 7 8, the 8 bytes of a 2 by 1 image.
    // Joining the chunks before decoding would get two rows wrong: it would put padding in the
    // middle of the first row's text, and it would turn "AQIDBA" and "UGBwg=" into valid base64
    // that has to be refused.
    const struct {
        const char* name;
        KittyGraphicsPayloadChunks payload;
        std::string expected;
    } cases[] = {
        {"each chunk padded", chunksOf({"AQID", "BAU=", "BgcI"}), "OK 2x1 8"},
        {"padding only at the end", chunksOf({"AQID", "BAUG", "Bwg="}), "OK 2x1 8"},
        {"empty chunks add nothing", chunksOf({"", "AQIDBAUG", "", "Bwg=", ""}), "OK 2x1 8"},
        {"padding inside a chunk", chunksOf({"BAU=AQID", "BgcI"}), "EINVAL: invalid data"},
        {"a chunk that is not whole groups", chunksOf({"AQIDBA", "UGBwg="}), "EINVAL: invalid data"},
        {"whitespace in a chunk", chunksOf({"AQID ", "BAUGBwg="}), "EINVAL: invalid data"},
        {"only empty chunks", chunksOf({"", ""}), "EINVAL: invalid data"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resultText(loadKittyPayload(control(32, 2, 1), c.payload, defaults)), c.expected) << c.name;
}

TEST(KittyGraphicsPayload, PngHeaderCheck) {
    // Depth is judged together with colour type: 4 bits are refused for RGB and 16 for a palette,
    // though both depths exist in PNG. At 10,000 by 10,000, 8-bit RGBA takes 400,000,000 bytes and
    // stays below kittyMaximumDataBytes, while 16-bit RGBA takes 800,000,000. Halving the height
    // brings that back to 400,000,000. The "short" row lacks just one CRC byte, so all 33 bytes
    // must be present even though the CRC value is not checked.
    const struct {
        const char* name;
        Bytes header;
        bool valid;
    } cases[] = {
        {"rgba 8", pngHeader(10, 10), true},
        {"grey 1", pngHeader(10, 10, 1, 0), true},
        {"palette 8", pngHeader(10, 10, 8, 3), true},
        {"grey-alpha 16", pngHeader(10, 10, 16, 4), true},
        {"largest side", pngHeader(10'000, 10'000), true},
        // 8 bytes a pixel: 10,000 x 10,000 would pass the data limit.
        {"rgba 16 at the largest sides", pngHeader(10'000, 10'000, 16, 6), false},
        {"rgba 16 within the data limit", pngHeader(10'000, 5'000, 16, 6), true},
        {"width 0", pngHeader(0, 10), false},
        {"height 10,001", pngHeader(10, 10'001), false},
        {"rgb 4 bits", pngHeader(10, 10, 4, 2), false},
        {"palette 16 bits", pngHeader(10, 10, 16, 3), false},
        {"colour type 5", pngHeader(10, 10, 8, 5), false},
        {"short", [] { auto h = pngHeader(10, 10); h.pop_back(); return h; }(), false},
        {"chunk not IHDR", [] { auto h = pngHeader(10, 10); h[12] = 'X'; return h; }(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(validateKittyPNGHeader(c.header), c.valid) << c.name;
}

TEST(KittyGraphicsPayload, PremultipliedAlphaIsUndoneByTheIntegerFormula) {
    // Four pixels, one for each case: opaque stays as it is, alpha 0 becomes all zeros since there
    // is nothing to divide by, alpha 128 divides with rounding, and alpha 100 also needs the cap
    // at 255. In the last pixel, (50 * 255 + 50) / 100 = 128, where plain truncation would give
    // 127.
    Bytes pixels = {10, 20, 30, 255, 50, 60, 70, 0, 64, 32, 0, 128, 200, 100, 50, 100};
    undoPremultipliedAlpha(pixels);
    // (64 * 255 + 64) / 128 = 128; (32 * 255 + 64) / 128 = 64; 200 * 255 / 100 is over 255.
    EXPECT_EQ(pixels, (Bytes{10, 20, 30, 255, 0, 0, 0, 0, 128, 64, 0, 128, 255, 255, 128, 100}));
}

// A decoder a test installs, and removes again.
struct ScopedDecoder {
    // The destructor also runs when a failed assertion leaves the test early. It installs none
    // instead of restoring an earlier decoder, so after a nested use the outer one would be gone
    // as well.
    explicit ScopedDecoder(std::shared_ptr<const KittyImageDecoder> decoder) { setKittyImageDecoder(std::move(decoder)); }
    ~ScopedDecoder() { setKittyImageDecoder(nullptr); }
};

// Ignores its input and returns the same single pixel, so a bare header is enough to stand for a
// file. The counter is mutable because decode is const; it shows whether the loader reached the
// decoder at all.
struct OnePixelDecoder final : KittyImageDecoder {
    mutable int calls = 0;
    std::optional<Image> decode(std::span<const uint8_t>, uint32_t) const override {
        ++calls;
        return Image{{1, 2, 3, 4}, 1, 1};
    }
};

TEST(KittyGraphicsPayload, ImageFilesGoToTheInstalledDecoderAfterTheHeaderCheck) {
    auto decoder = std::make_shared<OnePixelDecoder>();
    ScopedDecoder installed(decoder);
    EXPECT_EQ(resultText(loadKittyPayload(control(100, 0, 0), encoded(pngHeader(1, 1)), defaults)), "OK 1x1 4");
    // Not a PNG: straight to the decoder, as a JPEG would.
    EXPECT_EQ(resultText(loadKittyPayload(control(100, 0, 0), encoded(Bytes{0xFF, 0xD8, 0xFF}), defaults)),
              "OK 1x1 4");
    // The decoder would accept these bytes too, so the error can come only from the header check
    // ahead of it.
    EXPECT_EQ(resultText(loadKittyPayload(control(100, 0, 0), encoded(pngHeader(20'000, 1)), defaults)),
              "EINVAL: invalid data");
    // One call for each of the two accepted files. A third would mean the oversized PNG was handed
    // over before its header was checked.
    EXPECT_EQ(decoder->calls, 2);
}

// ---- Local media

struct MediaFolder : ::testing::Test {
    // Absolute and free of symbolic links once SetUp has run. GoogleTest makes a new fixture
    // object for each test, so no files carry over from one to the next.
    fs::path folder;
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velm-kitty-media-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the string's own writable
        // buffer, and pattern holds the real name afterwards.
        ASSERT_TRUE(mkdtemp(pattern.data()));
        // The system's temporary directory may itself be reached through a link. Resolving it here
        // keeps the tests' paths and the listed folders in one spelling.
        folder = fs::canonical(pattern);
    }
    // remove_all deletes symbolic links without following them, so the link to /dev/zero goes and
    // its target stays.
    void TearDown() override { fs::remove_all(folder); }

    // The name is relative to the test's folder and may contain subfolders, which must already
    // exist because a stream does not create them. The temporary stream closes at the end of its
    // statement, so the bytes are in the file before the path is returned.
    fs::path write(const std::string& name, const Bytes& data) {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                     static_cast<std::streamsize>(data.size()));
        return path;
    }

    // The list of folders serves medium 'f', and the optional folder serves medium 't'. One does
    // not replace the other: with temporary files allowed but that folder left out, 't' is refused
    // even for a file in a listed folder.
    static KittyGraphicsConfiguration filesIn(std::vector<fs::path> folders,
                                              LocalMediaPolicy policy = LocalMediaPolicy::all,
                                              std::optional<fs::path> temporary = std::nullopt) {
        KittyGraphicsConfiguration c(10'000'000, policy, std::move(temporary));
        c.readableFileDirectories = std::move(folders);
        return c;
    }

    // The image is always 2 by 2 in format 32, so 16 bytes are needed. Size 0 sets no length: from
    // offset 4, a 20-byte file gives bytes 4 to 19, exactly enough.
    static KittyGraphicsControl fileControl(char medium, int64_t offset = 0, int64_t size = 0) {
        KittyGraphicsControl c = control(32, 2, 2);
        c.transmission = medium;
        c.dataOffset = offset;
        c.dataSize = size;
        return c;
    }

    // For local media the payload is the encoded path or object name, not pixel data.
    static std::string load(const KittyGraphicsControl& c, const std::string& name,
                            const KittyGraphicsConfiguration& configuration) {
        return resultText(loadKittyPayload(c, encoded(ownedBytesOf(name)), configuration));
    }
};

TEST_F(MediaFolder, LocalMediaAreOffUnlessTheHostAllowsThem) {
    // The name has the form that temporary files need, so the 't' rows are refused because of the
    // configuration and not because of the name.
    const fs::path file = write("tty-graphics-protocol-a", counting(16));
    const struct {
        const char* name;
        char medium;
        KittyGraphicsConfiguration configuration;
    } cases[] = {
        {"file by default", 'f', defaults},
        {"temporary file by default", 't', defaults},
        {"shared memory by default", 's', defaults},
        {"temporary files allowed without a trusted folder", 't',
         filesIn({folder}, LocalMediaPolicy::temporaryFiles)},
        {"files allowed, not shared memory", 's', filesIn({folder}, LocalMediaPolicy::regularFiles)},
        {"an unknown medium", 'x', filesIn({folder})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(load(fileControl(c.medium), file.string(), c.configuration), "EINVAL: unsupported medium") << c.name;
    // A temporary file is deleted once the loader accepts its path. Here the medium is refused
    // first, so the file must survive.
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(MediaFolder, RegularFilesAreReadInsideTheListedFoldersOnly) {
    const fs::path file = write("image", counting(20));
    fs::create_symlink("/dev/zero", folder / "zero");
    fs::create_symlink(file, folder / "link");
    // Nothing ever writes to this FIFO, so a loader that opened it in blocking mode would hang the
    // test instead of failing it.
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_directory(folder / "inner");
    const fs::path inner = write("inner/image", counting(16));
    // A path longer than the 1,024 bytes some systems allow: Linux paths reach 4,096.
    fs::path deep = folder;
    // Twelve parts of 101 bytes, slash included, add 1,212 bytes to the path, while each name
    // stays below the usual limit of 255 bytes for one file name.
    for (int k = 0; k < 12; ++k) deep /= std::string(100, char('a' + k));
    fs::create_directories(deep);
    const fs::path deepFile = deep / "image";
    std::ofstream(deepFile, std::ios::binary).write(reinterpret_cast<const char*>(counting(16).data()), 16);
    ASSERT_GT(deepFile.string().size(), 1024u);

    const auto inFolder = filesIn({folder});
    // A path that is missing, malformed or outside the allowed places gives "bad path"; an allowed
    // path whose object has the wrong kind or length gives "bad payload". Rows that list "/"
    // contain every absolute path, so their refusal must come from a rule other than the folder
    // list. The "/inn" row shows that folders are matched by whole path parts, since as plain text
    // it is a prefix of "/inner". With 20 bytes in the file, offset 4 plus size 16 just fits,
    // while size 21 or offset 21 does not.
    const struct {
        const char* name;
        KittyGraphicsControl control;
        std::string path;
        KittyGraphicsConfiguration configuration;
        std::string expected;
    } cases[] = {
        {"a longer file gives its first pixels", fileControl('f'), file.string(), inFolder, "OK 2x2 16"},
        {"first 16 bytes", fileControl('f', 0, 16), file.string(), inFolder, "OK 2x2 16"},
        {"16 bytes from 4", fileControl('f', 4, 16), file.string(), inFolder, "OK 2x2 16"},
        {"to the end from 4", fileControl('f', 4, 0), file.string(), inFolder, "OK 2x2 16"},
        {"more than the file holds", fileControl('f', 0, 21), file.string(), inFolder, "EINVAL: bad payload"},
        {"offset beyond the end", fileControl('f', 21, 0), file.string(), inFolder, "EINVAL: bad payload"},
        {"through a link inside the folder", fileControl('f', 0, 16), (folder / "link").string(), inFolder,
         "OK 2x2 16"},
        {"a subfolder", fileControl('f'), inner.string(), inFolder, "OK 2x2 16"},
        {"a long path", fileControl('f'), deepFile.string(), inFolder, "OK 2x2 16"},
        {"a link to /dev/zero", fileControl('f', 0, 16), (folder / "zero").string(), filesIn({"/"}),
         "EINVAL: bad path"},
        {"under /proc", fileControl('f', 0, 16), "/proc/self/status", filesIn({"/"}), "EINVAL: bad path"},
        {"under /sys", fileControl('f', 0, 16), "/sys/kernel/uevent_seqnum", filesIn({"/"}), "EINVAL: bad path"},
        {"a FIFO", fileControl('f', 0, 16), (folder / "fifo").string(), inFolder, "EINVAL: bad payload"},
        {"a folder", fileControl('f', 0, 16), (folder / "inner").string(), inFolder, "EINVAL: bad payload"},
        {"missing", fileControl('f'), (folder / "missing").string(), inFolder, "EINVAL: bad path"},
        {"no folder listed", fileControl('f', 0, 16), file.string(), filesIn({}), "EINVAL: bad path"},
        {"outside the listed folder", fileControl('f', 0, 16), file.string(), filesIn({folder / "inner"}),
         "EINVAL: bad path"},
        {"a folder whose name the path only starts with", fileControl('f'), inner.string(),
         filesIn({folder.string() + "/inn"}), "EINVAL: bad path"},
        {"a 0 byte in the path", fileControl('f'), file.string() + std::string(1, '\0'), inFolder,
         "EINVAL: bad path"},
        {"not UTF-8", fileControl('f'), folder.string() + "/\xff", inFolder, "EINVAL: bad path"},
    };
    for (const auto& c : cases) EXPECT_EQ(load(c.control, c.path, c.configuration), c.expected) << c.name;
    // Undecodable base64 counts as "bad payload" for a file, where the direct medium says "invalid
    // data".
    EXPECT_EQ(resultText(loadKittyPayload(fileControl('f'), chunksOf({"not base64"}), inFolder)),
              "EINVAL: bad payload");
    // Medium 'f' leaves the file in place after all those reads, unlike 't'.
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(MediaFolder, TemporaryFilesAreReadFromTheTrustedFolderAndDeleted) {
    fs::create_directory(folder / "trusted");
    fs::create_directory(folder / "trusted" / "inner");
    fs::create_directory(folder / "trustedness");
    // The list of readable folders is empty, so whatever loads below was allowed by the temporary
    // folder alone.
    const auto trusted = filesIn({}, LocalMediaPolicy::temporaryFiles, folder / "trusted");
    for (const char* name : {"trusted/tty-graphics-protocol-1", "trusted/inner/tty-graphics-protocol-2"}) {
        const fs::path file = write(name, counting(16));
        EXPECT_EQ(load(fileControl('t'), file.string(), trusted), "OK 2x2 16") << name;
        EXPECT_FALSE(fs::exists(file)) << name;
    }

    const fs::path tooShort = write("trusted/tty-graphics-protocol-3", counting(16));
    // Asking for 17 of 16 bytes makes the read fail, yet the file is gone afterwards: deletion
    // depends on the path being accepted, not on the load succeeding.
    EXPECT_EQ(load(fileControl('t', 0, 17), tooShort.string(), trusted), "EINVAL: bad payload");
    EXPECT_FALSE(fs::exists(tooShort));

    // Three near misses: the right folder with the wrong name, the right name one level too high,
    // and a folder whose name merely begins with "trusted". A refused file must not be deleted, as
    // it may belong to someone else.
    for (const char* name : {"trusted/image-4", "tty-graphics-protocol-5", "trustedness/tty-graphics-protocol-6"}) {
        const fs::path kept = write(name, counting(16));
        EXPECT_EQ(load(fileControl('t'), kept.string(), trusted), "EINVAL: temporary file not in temp dir") << name;
        EXPECT_TRUE(fs::exists(kept)) << name;
    }
    // The trusted folder spelt with a trailing slash and a dot still names the same folder.
    const fs::path spelt = write("trusted/tty-graphics-protocol-7", counting(16));
    EXPECT_EQ(load(fileControl('t'), spelt.string(),
                   filesIn({}, LocalMediaPolicy::temporaryFiles, folder / "trusted" / "./")),
              "OK 2x2 16");
}

// A shared-memory object a test makes, unlinked at the end if the loader left it.
struct SharedMemoryObject {
    std::string name;
    SharedMemoryObject(std::string objectName, const Bytes& data) : name(std::move(objectName)) {
        // O_EXCL makes creation fail when the name is taken, so a test never writes into an object
        // it did not make.
        const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        // GoogleTest's ASSERT macros cannot be used in a constructor, so the failure is recorded
        // here and the next line leaves before the invalid descriptor is used.
        EXPECT_GE(fd, 0) << name;
        if (fd < 0) return;
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(data.size())), 0);
        EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        close(fd);
    }
    bool exists() const {
        // Without O_CREAT the probe cannot bring the object into being.
        const int fd = shm_open(name.c_str(), O_RDONLY, 0);
        if (fd >= 0) close(fd);
        return fd >= 0;
    }
    // If the loader has already removed the name, this call just returns an error, which is
    // ignored.
    ~SharedMemoryObject() { shm_unlink(name.c_str()); }
};

TEST_F(MediaFolder, SharedMemoryOpensOnlyTheProtocolsOwnNames) {
    // Shared-memory names are visible across the system; the process id keeps test runs at the
    // same time apart.
    const std::string tag = std::to_string(getpid());
    const auto allowed = filesIn({}, LocalMediaPolicy::sharedMemory);

    SharedMemoryObject good("/tty-graphics-protocol-" + tag, counting(16));
    EXPECT_EQ(load(fileControl('s'), good.name, allowed), "OK 2x2 16");
    EXPECT_FALSE(good.exists());

    // 24 bytes less the offset of 8 leave exactly the 16 that the image needs.
    SharedMemoryObject offset("/tty-graphics-protocol-o" + tag, counting(24));
    EXPECT_EQ(load(fileControl('s', 8, 0), offset.name, allowed), "OK 2x2 16");

    // One byte short of the image. As with temporary files, the object is removed although the
    // load fails.
    SharedMemoryObject small("/tty-graphics-protocol-s" + tag, counting(15));
    EXPECT_EQ(load(fileControl('s'), small.name, allowed), "EINVAL: bad payload");
    EXPECT_FALSE(small.exists());

    // Names of other programs' objects are neither read nor unlinked.
    SharedMemoryObject foreign("/velm-other-" + tag, counting(16));
    EXPECT_EQ(load(fileControl('s'), foreign.name, allowed), "EINVAL: bad payload");
    EXPECT_TRUE(foreign.exists());
    // A name without its leading slash, one with a second slash after the prefix, and a slash
    // alone.
    for (const std::string& name : {foreign.name.substr(1), "/tty-graphics-protocol/" + tag, std::string("/")})
        EXPECT_EQ(load(fileControl('s'), name, allowed), "EINVAL: bad payload") << name;

    // Raw data without dimensions has no size to read.
    SharedMemoryObject noSize("/tty-graphics-protocol-n" + tag, counting(16));
    auto sized = fileControl('s');
    sized.width = 0;
    EXPECT_EQ(load(sized, noSize.name, allowed), "EINVAL: bad payload");

    // A FIFO where an object should be: refused at once, and removed.
    const std::string fifoName = "/tty-graphics-protocol-f" + tag;
    // On Linux a shared-memory object is a file under /dev/shm, so a FIFO made there takes an
    // object's name. This must succeed before going on: with nothing there, the checks below could
    // pass without testing a FIFO.
    ASSERT_EQ(mkfifo(("/dev/shm" + fifoName).c_str(), 0600), 0);
    EXPECT_EQ(load(fileControl('s'), fifoName, allowed), "EINVAL: bad payload");
    // Looks at the path instead of using shm_open, which could wait for a writer if the FIFO were
    // still there.
    EXPECT_FALSE(fs::exists("/dev/shm" + fifoName));
}

} // namespace
} // namespace pallux
