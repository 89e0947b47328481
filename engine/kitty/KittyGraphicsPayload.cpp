/*
 * Turns the base64 payload of a command into RGBA pixels, or into an error text. loadKittyPayload
 * chooses the way by medium: direct data is decoded as it is, while for files and shared memory
 * the decoded payload is only a name, which is checked before anything is opened. Both ways then
 * inflate the bytes when the command asks for it and end in decodeKittyPayloadData, which widens
 * raw pixels or hands an image file to the installed decoder. Lengths are checked again after each
 * step that can change them, so the order of base64, inflating and pixel decoding must stay.
 */
#include "engine/kitty/KittyGraphicsPayload.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/kitty/KittyGraphicsMedia.h"
#include "engine/kitty/KittyImageDecoder.h"
#include "platform/compression/Zlib.h"
#include "platform/encoding/Base64.h"

namespace pallux {

namespace {

using Bytes = std::vector<uint8_t>;

// Turns away spaces and line breaks before the decoder sees them. "=" passes at any position here;
// whether the padding stands in the right place is left to the decoder.
bool isBase64Character(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// The bytes of a payload, each chunk a complete base64 text of its own; none when the payload is
// empty or a chunk is not strict base64.
std::optional<Bytes> decodeBase64Chunks(const KittyGraphicsPayloadChunks& chunks) {
    if (chunks.empty()) return std::nullopt;
    if (!std::all_of(chunks.bytes.begin(), chunks.bytes.end(), isBase64Character)) return std::nullopt;
    if (chunks.chunkCount() == 1) {
        const auto text = chunks.chunk(0);
        return platform::Base64::decode(
            std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    }
    Bytes out;
    // Four characters give at most three bytes, so this is an upper estimate for padded text:
    // "QQ==" and "Qg==" reserve 6 and yield 2.
    out.reserve(chunks.size() / 4 * 3);
    for (size_t k = 0; k < chunks.chunkCount(); ++k) {
        const auto text = chunks.chunk(k);
        auto piece = platform::Base64::decode(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        // One bad chunk rejects the whole payload; the bytes already decoded are dropped.
        if (!piece) return std::nullopt;
        out.insert(out.end(), piece->begin(), piece->end());
    }
    return out;
}

// 0 is out of range, so a command without s or v, whose defaults are 0, fails here.
bool sideInRange(int64_t side) { return side >= 1 && side <= kittyMaximumImageSide; }

// The most bytes inflating may give for this command.
int64_t zlibLimit(const KittyGraphicsControl& control, const KittyGraphicsConfiguration& configuration) {
    const int64_t start =
        std::min<int64_t>(configuration.storageLimitBytesPerScreen, int64_t(kittyMaximumDataBytes));
    // Image files and commands without usable sides have no known length, so the general limit
    // applies to them.
    const auto expected = kittyExpectedDataSize(control);
    if (!expected) return start;
    const auto size = static_cast<int64_t>(*expected);
    // A raw 10 x 10 image in format 24 needs 300 bytes, so its limit is 300 unless the general
    // limit is lower. For action 'f' the larger of the two counts: such data may be longer than
    // its pixels need, and loadDirect accepts that.
    return control.action == 'f' ? std::max(start, size) : std::min(start, size);
}

// Inflates when the command asks for it; none for a failed inflate or an unknown compression.
std::optional<Bytes> decompress(Bytes data, const KittyGraphicsControl& control,
                                const KittyGraphicsConfiguration& configuration) {
    if (!control.compression) return data;
    if (*control.compression != 'z') return std::nullopt;
    auto inflated = platform::inflateZlib(data, zlibLimit(control, configuration));
    // The limit for action 'f' can lie above the data limit when the frame itself is that large,
    // so the result is measured once more.
    if (!inflated || inflated->size() > kittyMaximumDataBytes) return std::nullopt;
    return inflated;
}

// The pixels are moved into a shared constant buffer, so several holders can keep them without
// copying and none can change them through it. The sides must already be checked, because they are
// narrowed to 32 bits here.
KittyGraphicsPayload makePayload(Bytes rgba, int64_t width, int64_t height) {
    return KittyGraphicsPayload{std::make_shared<const Bytes>(std::move(rgba)), static_cast<uint32_t>(width),
                                static_cast<uint32_t>(height)};
}

// The bytes 00 00 01 02 give 258. Nothing is checked here: the caller must make sure that four
// bytes follow `at`.
uint32_t bigEndianWord(std::span<const uint8_t> data, size_t at) {
    return (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) | (uint32_t(data[at + 2]) << 8) |
           uint32_t(data[at + 3]);
}

constexpr uint8_t pngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool hasPngSignature(std::span<const uint8_t> data) {
    // The length test has to come first, because std::equal reads eight bytes from `data` whatever
    // its size.
    return data.size() >= 8 && std::equal(std::begin(pngSignature), std::end(pngSignature), data.begin());
}

// Image files through the decoder a host installed; none without one.
std::optional<KittyGraphicsPayload> decodeImageFile(std::span<const uint8_t> data) {
    // A PNG whose header breaks the rules or asks for too much memory is refused before the
    // decoder starts on it. Other image files go straight to the decoder.
    if (hasPngSignature(data) && !validateKittyPNGHeader(data)) return std::nullopt;
    const auto decoder = kittyImageDecoder();
    if (!decoder) return std::nullopt;
    auto image = decoder->decode(data, static_cast<uint32_t>(kittyMaximumImageSide));
    // The decoder comes from the host, so its result is measured again: later code relies on four
    // bytes for each pixel. Widening the first factor makes the whole product a size_t.
    if (!image || !sideInRange(image->width) || !sideInRange(image->height) ||
        image->rgba.size() != size_t{image->width} * image->height * 4)
        return std::nullopt;
    return makePayload(std::move(image->rgba), image->width, image->height);
}

std::string payloadText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isUtf8(std::string_view text) {
    size_t k = 0;
    while (k < text.size()) {
        const auto c = static_cast<uint8_t>(text[k]);
        size_t length = 0;
        uint32_t scalar = 0;
        // The first byte fixes the length of the sequence. C0 and C1 are left out because they
        // could only start overlong forms of ASCII, and F5 and above would lie past U+10FFFF. A
        // continuation byte in first place also ends in the last branch.
        if (c < 0x80) {
            ++k;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            scalar = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            scalar = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            scalar = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (k + length > text.size()) return false;
        // Each further byte adds six bits. For E2 82 AC the value grows from 0x2 to 0x82 to
        // 0x20AC.
        for (size_t j = 1; j < length; ++j) {
            const auto next = static_cast<uint8_t>(text[k + j]);
            if ((next & 0xC0) != 0x80) return false;
            scalar = (scalar << 6) | (next & 0x3F);
        }
        // The length alone does not make a value legal: ED A0 80 gives 0xD800, a surrogate, and F4
        // 90 80 80 gives 0x110000, just past the end. The two-byte case needs no test, since its
        // first byte already starts at C2.
        if ((length == 3 && (scalar < 0x800 || (scalar >= 0xD800 && scalar <= 0xDFFF))) ||
            (length == 4 && (scalar < 0x10000 || scalar > 0x10FFFF)))
            return false;
        k += length;
    }
    return true;
}

// The name or path a local medium names: the decoded payload as text, without 0 bytes, in UTF-8.
std::optional<std::string> decodeLocalName(const KittyGraphicsPayloadChunks& base64Payload, bool& decoded) {
    // `decoded` tells two failures apart for the caller: false when the base64 was bad or empty,
    // true when the bytes came through but are no usable name. loadFile answers them with
    // different errors.
    const auto bytes = decodeBase64Chunks(base64Payload);
    decoded = bytes && !bytes->empty();
    if (!decoded) return std::nullopt;
    std::string text = payloadText(*bytes);
    // The name is later passed on as a C string, which would end at a 0 byte. What is opened would
    // then differ from what was checked.
    if (text.find('\0') != std::string::npos || !isUtf8(text)) return std::nullopt;
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Files and shared-memory objects the protocol's own senders make carry this prefix in their names.
constexpr std::string_view protocolNamePrefix = "tty-graphics-protocol";

// The loaded bytes of a local medium, made pixels.
KittyGraphicsLoadResult finishLocalLoad(std::optional<Bytes> data, const KittyGraphicsControl& control,
                                        const KittyGraphicsConfiguration& configuration) {
    // Failures after the name was accepted share this one text, so the reply does not tell a
    // missing or unreadable file from one with bad contents.
    const KittyGraphicsLoadResult badPayload = KittyGraphicsLoadResult::failure("EINVAL: bad payload");
    if (!data) return badPayload;
    auto inflated = decompress(std::move(*data), control, configuration);
    if (!inflated || inflated->size() > kittyMaximumDataBytes) return badPayload;
    auto pixels = decodeKittyPayloadData(control, std::move(*inflated));
    if (!pixels) return badPayload;
    return {std::move(pixels), {}};
}

KittyGraphicsLoadResult loadDirect(const KittyGraphicsControl& control,
                                   const KittyGraphicsPayloadChunks& base64Payload,
                                   const KittyGraphicsConfiguration& configuration) {
    // The order of the checks below decides which error a command with several mistakes gets: data
    // first, then format, sides, compression and length.
    auto data = decodeBase64Chunks(base64Payload);
    if (!data || data->empty() || data->size() > kittyMaximumDataBytes)
        return KittyGraphicsLoadResult::failure("EINVAL: invalid data");
    const int64_t format = control.format;
    if (format != 0 && format != 24 && format != 32 && format != 100)
        return KittyGraphicsLoadResult::failure("EINVAL: unsupported format");
    // An image file brings its own sides, so s and v are required only for raw pixels.
    if (format != 100) {
        if (control.width < 1 || control.height < 1)
            return KittyGraphicsLoadResult::failure("EINVAL: dimensions required");
        if (control.width > kittyMaximumImageSide || control.height > kittyMaximumImageSide)
            return KittyGraphicsLoadResult::failure("EINVAL: dimensions too large");
    }
    // decompress returns none both for an unknown method and for broken data. Testing the method
    // here gives the first case its own error.
    if (control.compression && *control.compression != 'z')
        return KittyGraphicsLoadResult::failure("EINVAL: unsupported format");
    auto inflated = decompress(std::move(*data), control, configuration);
    if (!inflated) return KittyGraphicsLoadResult::failure("EINVAL: decompression failed");
    if (format != 100) {
        // Reading the value without a test holds only because format and sides were checked above;
        // moving this line up would break that.
        const size_t expected = *kittyExpectedDataSize(control);
        // A 2 x 2 image in format 24 needs 12 bytes: 11 are reported as missing data and 13 as
        // invalid. For action 'f' the extra byte is allowed, and decodeKittyPayloadData leaves it
        // out.
        if (inflated->size() < expected) return KittyGraphicsLoadResult::failure("ENODATA: insufficient data");
        if (inflated->size() > expected && control.action != 'f')
            return KittyGraphicsLoadResult::failure("EINVAL: invalid data");
    }
    auto pixels = decodeKittyPayloadData(control, std::move(*inflated));
    if (!pixels) return KittyGraphicsLoadResult::failure("EINVAL: invalid data");
    return {std::move(pixels), {}};
}

KittyGraphicsLoadResult loadFile(const KittyGraphicsControl& control, const KittyGraphicsPayloadChunks& base64Payload,
                                 const KittyGraphicsConfiguration& configuration, bool temporary) {
    bool decoded = false;
    const auto path = decodeLocalName(base64Payload, decoded);
    if (!decoded) return KittyGraphicsLoadResult::failure("EINVAL: bad payload");
    const KittyGraphicsLoadResult badPath = KittyGraphicsLoadResult::failure("EINVAL: bad path");
    if (!path) return badPath;
    // From here on only the resolved path is used, for the checks and for the reading. A link
    // inside an allowed folder is therefore judged by where it leads.
    const auto realPath = resolveKittyRealPath(*path);
    if (!realPath) return badPath;
    // These trees hold kernel and device entries, not stored files. /dev/shm is let through
    // because it holds ordinary files in memory.
    if (startsWith(*realPath, "/proc/") || startsWith(*realPath, "/sys/") ||
        (startsWith(*realPath, "/dev/") && !startsWith(*realPath, "/dev/shm/")))
        return badPath;
    if (temporary) {
        // A temporary file is deleted after reading, so it must pass two tests: it lies in the
        // configured directory and its own name starts with the protocol's prefix. The resolved
        // path is absolute, so the search for the last slash finds one.
        const auto directory = configuration.trustedTemporaryDirectory();
        const std::string fileName = realPath->substr(realPath->rfind('/') + 1);
        if (!directory || !isKittyPathInsideDirectory(*realPath, directory->lexically_normal().native()) ||
            !startsWith(fileName, protocolNamePrefix))
            return KittyGraphicsLoadResult::failure("EINVAL: temporary file not in temp dir");
    } else {
        // Output, from any program and any host, names these files: only the folders the host
        // lists are open to it.
        const auto& folders = configuration.readableFileDirectories;
        // With an empty list none_of is true, so no regular file can be read until the host names
        // a folder.
        if (std::none_of(folders.begin(), folders.end(), [&](const std::filesystem::path& folder) {
                return isKittyPathInsideDirectory(*realPath, folder.lexically_normal().native());
            }))
            return badPath;
    }
    // `temporary` is also the flag for deleting after the read, so files of medium 'f' stay in
    // place.
    return finishLocalLoad(readKittyFileData(*realPath, control.dataOffset, control.dataSize, temporary), control,
                           configuration);
}

KittyGraphicsLoadResult loadSharedMemory(const KittyGraphicsControl& control,
                                         const KittyGraphicsPayloadChunks& base64Payload,
                                         const KittyGraphicsConfiguration& configuration) {
    const KittyGraphicsLoadResult badPayload = KittyGraphicsLoadResult::failure("EINVAL: bad payload");
    bool decoded = false;
    const auto name = decodeLocalName(base64Payload, decoded);
    // Only objects named as the protocol's senders name them are opened, and so unlinked: output
    // cannot destroy the user's other shared memory.
    if (!name || !isPlausibleSharedMemoryName(*name) || !startsWith(std::string_view(*name).substr(1), protocolNamePrefix))
        return badPayload;
    // Raw pixels need valid sides before the object is opened. Format 100 has no expected length
    // and may go on without one.
    const auto expected = kittyExpectedDataSize(control);
    if (control.format != 100 && !expected) return badPayload;
    // The length of compressed data says nothing about the pixel count, so no expected size is
    // passed for it; the pixels are measured after inflating instead.
    return finishLocalLoad(readKittySharedMemory(*name, control.compression ? std::nullopt : expected,
                                                 control.dataOffset, control.dataSize),
                           control, configuration);
}

} // namespace

// A 3 x 2 image takes 24 bytes in format 32 and 18 in format 24. None stands for a side out of
// range and also for formats whose length does not follow from the sides, such as 100, so callers
// must not read it as an error in each case.
std::optional<size_t> kittyExpectedDataSize(const KittyGraphicsControl& control) {
    if (!sideInRange(control.width) || !sideInRange(control.height)) return std::nullopt;
    const auto pixels = static_cast<size_t>(control.width) * static_cast<size_t>(control.height);
    if (control.format == 0 || control.format == 32) return pixels * 4;
    if (control.format == 24) return pixels * 3;
    return std::nullopt;
}

bool validateKittyPNGHeader(std::span<const uint8_t> data) {
    // The signature takes 8 bytes and the IHDR chunk 25, which makes 33. This test also covers the
    // fixed positions read below, the last of which is 25.
    if (data.size() < 33 || !hasPngSignature(data)) return false;
    constexpr uint8_t ihdr[8] = {0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52};
    if (!std::equal(std::begin(ihdr), std::end(ihdr), data.begin() + 8)) return false;
    const uint32_t width = bigEndianWord(data, 16);
    const uint32_t height = bigEndianWord(data, 20);
    const uint8_t depth = data[24];
    const uint8_t colourType = data[25];
    // The bit depths each colour type allows, and its channels.
    static constexpr struct {
        uint8_t colourType;
        uint32_t channels;
        std::array<uint8_t, 5> depths; // 0 pads
    } colourTypes[] = {
        {0, 1, {1, 2, 4, 8, 16}}, {2, 3, {8, 16}}, {3, 1, {1, 2, 4, 8}}, {4, 2, {8, 16}}, {6, 4, {8, 16}},
    };
    uint32_t channels = 0;
    // `channels` stays 0 unless the file's pair of colour type and depth is in the table. The test
    // for depth 0 is needed because the padding zeros in `depths` would match it.
    for (const auto& type : colourTypes)
        if (type.colourType == colourType && depth != 0 &&
            std::find(type.depths.begin(), type.depths.end(), depth) != type.depths.end())
            channels = type.channels;
    if (channels == 0) return false;
    const uint32_t bits = channels * depth;
    // Up to 24 bits a pixel still counts as 4 bytes, the size it has as RGBA. Deeper pixels count
    // in full: 16-bit RGB has 48 bits and so 6 bytes, 16-bit RGBA has 8.
    const uint64_t bytesPerPixel = bits <= 24 ? 4 : (bits + 7) / 8;
    if (!sideInRange(width) || !sideInRange(height)) return false;
    // The sides are checked first, and the product is formed in 64 bits. Dividing the limit spares
    // a further multiplication on the left.
    return uint64_t{width} * height <= kittyMaximumDataBytes / bytesPerPixel;
}

std::optional<KittyGraphicsPayload> decodeKittyPayloadData(const KittyGraphicsControl& control,
                                                           std::vector<uint8_t> rawData) {
    if (rawData.size() > kittyMaximumDataBytes) return std::nullopt;
    const int64_t format = control.format;
    if (format == 100) return decodeImageFile(rawData);
    if (format != 0 && format != 24 && format != 32) return std::nullopt;
    const auto expected = kittyExpectedDataSize(control);
    // Data that is too short is refused here, so the loop and the resize below never run past what
    // was sent.
    if (!expected || rawData.size() < *expected) return std::nullopt;
    if (format == 24) {
        const size_t pixels = *expected / 3;
        Bytes rgba(pixels * 4);
        // Pixel 1 reads bytes 3 to 5 and writes bytes 4 to 7. The format has no alpha, so each
        // pixel becomes opaque with 255. Bytes after the last pixel are not read.
        for (size_t p = 0; p < pixels; ++p) {
            rgba[p * 4] = rawData[p * 3];
            rgba[p * 4 + 1] = rawData[p * 3 + 1];
            rgba[p * 4 + 2] = rawData[p * 3 + 2];
            rgba[p * 4 + 3] = 255;
        }
        return makePayload(std::move(rgba), control.width, control.height);
    }
    // Shorter data was refused above, so this can only cut surplus bytes and never adds zeros.
    rawData.resize(*expected);
    return makePayload(std::move(rawData), control.width, control.height);
}

KittyGraphicsLoadResult loadKittyPayload(const KittyGraphicsControl& control,
                                         const KittyGraphicsPayloadChunks& base64Payload,
                                         const KittyGraphicsConfiguration& configuration) {
    // The policy governs the local media only; direct data is read whatever it says. A medium that
    // is switched off leaves the switch by break and gets the same error as an unknown letter.
    const auto policy = configuration.localMediaPolicy;
    switch (control.transmission) {
    case 'd':
        return loadDirect(control, base64Payload, configuration);
    case 'f':
        if (contains(policy, LocalMediaPolicy::regularFiles))
            return loadFile(control, base64Payload, configuration, false);
        break;
    case 't':
        // Temporary files need the policy flag and also a directory. Without one the medium counts
        // as unsupported, and the payload is not even decoded.
        if (contains(policy, LocalMediaPolicy::temporaryFiles) && configuration.trustedTemporaryDirectory())
            return loadFile(control, base64Payload, configuration, true);
        break;
    case 's':
        if (contains(policy, LocalMediaPolicy::sharedMemory)) return loadSharedMemory(control, base64Payload, configuration);
        break;
    default:
        break;
    }
    return KittyGraphicsLoadResult::failure("EINVAL: unsupported medium");
}

} // namespace pallux
