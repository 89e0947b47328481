#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/emulation/KittyClipboardTypes.h"

namespace pallux {

// What an OSC 5522 request asks; the raw value is the word on the wire.
enum class KittyClipboardOperation : uint8_t { read, write, wdata, walias };

// The operation whose word is exactly `bytes`; none for any other value.
std::optional<KittyClipboardOperation> kittyClipboardOperation(std::span<const uint8_t> bytes);
std::optional<KittyClipboardOperation> kittyClipboardOperation(std::string_view rawValue);
std::string_view kittyClipboardOperationWord(KittyClipboardOperation operation);

// The status of a reply. The write results map onto DONE..EFBIG by their own order.
enum class KittyClipboardStatus : uint8_t {
    ok = 0,
    data = 1,
    done = 2,
    eperm = 3,
    enosys = 4,
    ebusy = 5,
    einval = 6,
    eio = 7,
    efbig = 8,
};

std::string_view kittyClipboardStatusWord(KittyClipboardStatus status);
constexpr KittyClipboardStatus kittyClipboardStatus(KittyClipboardWriteResult result) {
    return static_cast<KittyClipboardStatus>(static_cast<uint8_t>(result) + 2);
}

struct KittyClipboardMetadataParseResult;

// The metadata of one request, its values checked and decoded.
struct KittyClipboardMetadata {
    KittyClipboardOperation operation = KittyClipboardOperation::read;
    KittyClipboardLocation location = KittyClipboardLocation::standard;
    std::string id;
    std::string mime;
    std::string name;
    std::string password;

    using ParseResult = KittyClipboardMetadataParseResult;

    // "key=value" items split at ":"; unknown keys are ignored and the last of a repeated key wins.
    static ParseResult parse(std::span<const uint8_t> bytes);
    // The id value with every byte outside A-Z a-z 0-9 + - . _ dropped, at most 512 bytes kept:
    // safe to echo into a reply.
    static std::string sanitizedID(std::optional<std::span<const uint8_t>> value);

    bool operator==(const KittyClipboardMetadata&) const = default;
};

struct KittyClipboardMetadataParseResult {
    enum class Kind : uint8_t { valid, invalidValue, invalidSyntax };
    Kind kind = Kind::invalidSyntax;
    // Whole when valid; only the operation and the id for an invalid value.
    KittyClipboardMetadata metadata = {};
};

namespace KittyClipboardMime {
// type "/" subtype of 3 to 255 bytes, both halves of RFC 6838's restricted-name characters; no
// parameters.
bool isValid(std::string_view mime);
} // namespace KittyClipboardMime

// A strict base64 decoder that takes its input in pieces: a quartet may be split between pieces,
// padded quartets may be followed by more, and the decoded size is held to a limit as it grows.
struct KittyClipboardBase64Decoder {
    enum class Failure : uint8_t { malformed, overLimit };

    uint32_t accumulator = 0;
    int quartetCount = 0;
    int padding = 0;
    std::vector<uint8_t> decoded;

    // `remainingLimit` is the largest size `decoded` may reach. After a failure the decoder holds
    // whatever came before the fault and must be thrown away.
    std::optional<Failure> append(std::span<const uint8_t> input, int64_t remainingLimit);

    // One complete base64 text; none when it is malformed, over the limit or ends inside a quartet.
    static std::optional<std::vector<uint8_t>> decode(std::span<const uint8_t> input, int64_t maximumDecodedBytes);
    // Padded base64 of the text's bytes, with no line breaks.
    static std::string encode(std::string_view text);
};

// Calls `body` with each run of bytes between ASCII white space (9-13, 32); stops when it answers false.
void scanASCIIWords(std::span<const uint8_t> bytes, const std::function<bool(std::span<const uint8_t>)>& body);

// The reply packets, byte for byte: always the 7-bit introducer and terminator.
namespace KittyClipboardReplies {
std::vector<uint8_t> encodePacket(KittyClipboardOperation operation, KittyClipboardStatus status,
                                  std::string_view id);
// The type list of a read, and a paste event: OK (with the location and password when given),
// DATA of the pseudo type "." holding the types joined by spaces and ended by a line feed, DONE.
std::vector<uint8_t> encodeMimeList(const std::vector<std::string>& mimeTypes,
                                    std::optional<KittyClipboardLocation> location, std::string_view id,
                                    std::optional<std::string_view> password);
// OK, one DATA packet per 4,096 bytes of each representation (one for empty data), DONE.
std::vector<uint8_t> encodeReadSuccess(std::string_view id,
                                       const std::vector<KittyClipboardRepresentation>& representations);
} // namespace KittyClipboardReplies

} // namespace pallux
