/*
 * Reads and writes the text of OSC 5522 clipboard packets. On the way in, metadata is split into
 * key=value items first and judged afterwards, with encoded values passing through the strict
 * base64 decoder and a UTF-8 check. On the way out, the reply builders assemble each packet from
 * the same head, id and end helpers, so the order of fields is fixed in one place. The word tables
 * tie the enums to the wire by position. Decoder state lives in the decoder object between pieces;
 * everything else here works on its arguments alone.
 */
#include "engine/kitty/KittyClipboardWire.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/encoding/Base64.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

namespace {

// The view shares the span's memory, so it must not outlive the bytes; the same goes for the
// reverse conversion below.
std::string_view asText(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Indexed by the numeric value of KittyClipboardOperation, in both directions, so the words must
// stay in the order of the enumerators.
constexpr std::array<std::string_view, 4> operationWords = {"read", "write", "wdata", "walias"};
// Indexed by the numeric value of KittyClipboardStatus: ok at 0 up to efbig at 8. Reordering
// either side would send the wrong word without a compile error.
constexpr std::array<std::string_view, 9> statusWords = {"OK",     "DATA",   "DONE", "EPERM", "ENOSYS",
                                                         "EBUSY", "EINVAL", "EIO",  "EFBIG"};

// The value of each base64 character, -1 for every other byte.
const std::array<int8_t, 256>& decodingTable() {
    // Built on the first call and shared after that. The pad character maps to -1 as well, so a
    // caller has to handle '=' before looking it up.
    static const std::array<int8_t, 256> table = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (size_t i = 0; i < alphabet.size(); ++i)
            t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
        return t;
    }();
    return table;
}

bool isLetterOrDigit(uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

bool isWordSeparator(uint8_t b) {
    return (b >= 9 && b <= 13) || b == 32;
}

void appendText(std::vector<uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// ESC ] 5522;type=OPERATION:status=STATUS[:id=ID]
void appendHead(std::vector<uint8_t>& out, KittyClipboardOperation operation, KittyClipboardStatus status) {
    appendText(out, "\x1b]5522;type=");
    appendText(out, kittyClipboardOperationWord(operation));
    appendText(out, ":status=");
    appendText(out, kittyClipboardStatusWord(status));
}

void appendId(std::vector<uint8_t>& out, std::string_view id) {
    // An empty id leaves the whole field out, instead of writing a bare ":id=".
    if (id.empty()) return;
    appendText(out, ":id=");
    appendText(out, id);
}

void appendEnd(std::vector<uint8_t>& out) {
    appendText(out, "\x1b\\");
}

// Rounds up to whole quartets, padding included: 4,096 bytes give 4098 / 3 = 1366 quartets, which
// is 5,464 characters.
size_t base64Length(size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

} // namespace

std::optional<KittyClipboardOperation> kittyClipboardOperation(std::span<const uint8_t> bytes) {
    return kittyClipboardOperation(asText(bytes));
}

std::optional<KittyClipboardOperation> kittyClipboardOperation(std::string_view rawValue) {
    for (size_t i = 0; i < operationWords.size(); ++i)
        if (operationWords[i] == rawValue) return static_cast<KittyClipboardOperation>(i);
    return std::nullopt;
}

// The index is unchecked, so the value must be one of the declared enumerators; the status lookup
// below has the same precondition.
std::string_view kittyClipboardOperationWord(KittyClipboardOperation operation) {
    return operationWords[static_cast<size_t>(operation)];
}

std::string_view kittyClipboardStatusWord(KittyClipboardStatus status) {
    return statusWords[static_cast<size_t>(status)];
}

// Works in two passes: the loop records the last raw value of each known key, then the values are
// checked. A bad value that a later item with the same key replaces therefore does no harm.
// Without a known operation the result stays invalidSyntax; after that, any fault gives
// invalidValue, with the operation and id already filled in so that a reply can name them.
KittyClipboardMetadata::ParseResult KittyClipboardMetadata::parse(std::span<const uint8_t> bytes) {
    using Kind = ParseResult::Kind;
    enum Key { type, loc, id, mime, name, pw, keyCount };
    constexpr std::array<std::string_view, keyCount> keys = {"type", "loc", "id", "mime", "name", "pw"};
    std::array<std::optional<std::span<const uint8_t>>, keyCount> values;
    bool malformedItem = false;

    size_t start = 0;
    while (true) {
        size_t end = start;
        while (end < bytes.size() && bytes[end] != ':')
            ++end;
        const std::span<const uint8_t> item = bytes.subspan(start, end - start);
        size_t equals = 0;
        while (equals < item.size() && item[equals] != '=')
            ++equals;
        if (item.empty() || equals == item.size()) {
            // Remembered instead of returned, because the type and id may still follow, as in
            // "type=read::id=a". An item such as "=x" is not malformed: its empty key matches
            // nothing and is ignored.
            malformedItem = true;
        } else {
            const std::string_view key = asText(item.first(equals));
            for (size_t k = 0; k < keys.size(); ++k)
                if (keys[k] == key) values[k] = item.subspan(equals + 1);
        }
        // Tested after the item is handled, so a trailing ':' yields one more, empty item:
        // "type=read:" has 10 bytes, start becomes 10, and the empty span there marks the metadata
        // malformed.
        if (end == bytes.size()) break;
        start = end + 1;
    }

    ParseResult result;
    const auto operation = values[type] ? kittyClipboardOperation(*values[type]) : std::nullopt;
    if (!operation) return result;
    result.metadata.operation = *operation;
    result.metadata.id = sanitizedID(values[id]);
    // From here each early return reports a bad value; valid is set once every check has passed.
    result.kind = Kind::invalidValue;
    if (malformedItem) return result;

    if (values[loc] && !values[loc]->empty()) {
        // "primary" is the one word accepted. The standard location is expressed by a missing or
        // empty value, so even "loc=standard" is refused.
        if (asText(*values[loc]) != "primary") return result;
        result.metadata.location = KittyClipboardLocation::primary;
    }
    for (auto [key, field] : {std::pair{mime, &KittyClipboardMetadata::mime},
                              std::pair{name, &KittyClipboardMetadata::name},
                              std::pair{pw, &KittyClipboardMetadata::password}}) {
        // An absent or empty value leaves the field as an empty string, so callers cannot tell the
        // two apart.
        if (!values[key] || values[key]->empty()) continue;
        // The limit of 4,096 applies to the decoded bytes of each value separately.
        const auto decoded = KittyClipboardBase64Decoder::decode(*values[key], 4096);
        if (!decoded) return result;
        std::string text(decoded->begin(), decoded->end());
        if (!platform::Utf8::isValid(text)) return result;
        result.metadata.*field = std::move(text);
    }
    result.kind = Kind::valid;
    return result;
}

std::string KittyClipboardMetadata::sanitizedID(std::optional<std::span<const uint8_t>> value) {
    std::string id;
    if (!value) return id;
    for (uint8_t b : *value) {
        // Counts the bytes kept, not those read, so dropped characters do not use up the 512.
        if (id.size() >= 512) break;
        if (isLetterOrDigit(b) || b == '+' || b == '-' || b == '.' || b == '_') id.push_back(static_cast<char>(b));
    }
    return id;
}

// The length bounds include the slash, which makes "a/b" the shortest accepted name. Requiring
// exactly one slash with text on both sides comes first; then every other byte must be a letter, a
// digit or listed punctuation, which shuts out spaces and the ';' of parameters.
bool KittyClipboardMime::isValid(std::string_view mime) {
    if (mime.size() < 3 || mime.size() > 255) return false;
    const size_t slash = mime.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash == mime.size() - 1) return false;
    if (mime.find('/', slash + 1) != std::string_view::npos) return false;
    constexpr std::string_view punctuation = "!#$&+-.^_";
    for (size_t i = 0; i < mime.size(); ++i) {
        if (i == slash) continue;
        const auto b = static_cast<uint8_t>(mime[i]);
        if (!isLetterOrDigit(b) && punctuation.find(static_cast<char>(b)) == std::string_view::npos) return false;
    }
    return true;
}

// Carries an open quartet in accumulator, quartetCount and padding from one call to the next.
// Output gathers in a local buffer and joins `decoded` at the end, on failure too.
std::optional<KittyClipboardBase64Decoder::Failure>
KittyClipboardBase64Decoder::append(std::span<const uint8_t> input, int64_t remainingLimit) {
    if (input.empty()) return std::nullopt;
    if (static_cast<int64_t>(decoded.size()) > remainingLimit) return Failure::overLimit;
    // Not negative, thanks to the check above; it is what this call may still add.
    const int64_t room = remainingLimit - static_cast<int64_t>(decoded.size());
    std::vector<uint8_t> pending;
    pending.reserve(input.size() / 4 * 3 + 3);
    std::optional<Failure> failure;
    const auto& table = decodingTable();

    for (uint8_t b : input) {
        bool countsTowardsLimit = true;
        if (b == '=') {
            // A pad may stand third or fourth in a quartet. With fewer than two characters before
            // it there are not enough bits for one byte, so "Q===" fails at its first '='.
            if (quartetCount < 2) {
                failure = Failure::malformed;
                break;
            }
            ++padding;
            ++quartetCount;
            // Shifts in six zero bits so that the data ends up where a full quartet would have it.
            // "QQ==" becomes 0x410000, and its top byte is 'A'.
            accumulator <<= 6;
            if (quartetCount < 4) {
                countsTowardsLimit = false;
            } else {
                // The bits under the pad carry no data and must be zero.
                if (padding == 2) {
                    // Two characters carry 12 bits, of which 8 are data. "QR==" gives 0x411000,
                    // whose spare four bits are 1, so it is refused and each byte sequence keeps a
                    // single spelling.
                    if ((accumulator >> 12) & 0xF) {
                        failure = Failure::malformed;
                        break;
                    }
                    pending.push_back(static_cast<uint8_t>(accumulator >> 16));
                } else {
                    // Three characters carry 18 bits for two bytes, which leaves two spare bits to
                    // check.
                    if ((accumulator >> 6) & 0x3) {
                        failure = Failure::malformed;
                        break;
                    }
                    pending.push_back(static_cast<uint8_t>(accumulator >> 16));
                    pending.push_back(static_cast<uint8_t>(accumulator >> 8));
                }
                // A closed padded quartet resets the state completely, which lets "QQ==QUJD"
                // decode to "AABC".
                accumulator = 0;
                quartetCount = 0;
                padding = 0;
            }
        } else {
            const int8_t value = table[b];
            // Inside a quartet only another pad may follow a pad, hence "QQ=A" is malformed.
            if (padding != 0 || value < 0) {
                failure = Failure::malformed;
                break;
            }
            accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
            if (++quartetCount == 4) {
                pending.push_back(static_cast<uint8_t>(accumulator >> 16));
                pending.push_back(static_cast<uint8_t>(accumulator >> 8));
                pending.push_back(static_cast<uint8_t>(accumulator));
                accumulator = 0;
                quartetCount = 0;
            }
        }
        // Checked after the bytes are stored, so on overLimit `decoded` ends up larger than the
        // limit, and a further non-empty append with that limit fails at once.
        if (countsTowardsLimit && static_cast<int64_t>(pending.size()) > room) {
            failure = Failure::overLimit;
            break;
        }
    }
    decoded.insert(decoded.end(), pending.begin(), pending.end());
    return failure;
}

std::optional<std::vector<uint8_t>> KittyClipboardBase64Decoder::decode(std::span<const uint8_t> input,
                                                                        int64_t maximumDecodedBytes) {
    KittyClipboardBase64Decoder decoder;
    // append accepts an open quartet because more input could come; here the text is complete, so
    // leftover characters such as "QUJ" are an error.
    if (decoder.append(input, maximumDecodedBytes) || decoder.quartetCount != 0) return std::nullopt;
    // The explicit move is needed because a member of a local object would otherwise be copied.
    return std::move(decoder.decoded);
}

std::string KittyClipboardBase64Decoder::encode(std::string_view text) {
    return platform::Base64::encode(asBytes(text));
}

// The spans passed to `body` point into `bytes` and are not empty: runs of separators, also at
// either end, produce no call.
void scanASCIIWords(std::span<const uint8_t> bytes, const std::function<bool(std::span<const uint8_t>)>& body) {
    size_t i = 0;
    while (i < bytes.size()) {
        while (i < bytes.size() && isWordSeparator(bytes[i]))
            ++i;
        const size_t start = i;
        while (i < bytes.size() && !isWordSeparator(bytes[i]))
            ++i;
        if (i > start && !body(bytes.subspan(start, i - start))) return;
    }
}

namespace KittyClipboardReplies {

std::vector<uint8_t> encodePacket(KittyClipboardOperation operation, KittyClipboardStatus status,
                                  std::string_view id) {
    std::vector<uint8_t> out;
    out.reserve(id.size() + 64);
    appendHead(out, operation, status);
    appendId(out, id);
    appendEnd(out);
    return out;
}

// The whole list goes into a single DATA packet, however long it is. Location and password appear
// in the OK packet alone, while the id is repeated in all three.
std::vector<uint8_t> encodeMimeList(const std::vector<std::string>& mimeTypes,
                                    std::optional<KittyClipboardLocation> location, std::string_view id,
                                    std::optional<std::string_view> password) {
    std::string list;
    // An empty list stays fully empty, without the line feed, and the DATA packet is then sent
    // with no payload.
    if (!mimeTypes.empty()) {
        for (const auto& mime : mimeTypes) {
            if (!list.empty()) list.push_back(' ');
            list += mime;
        }
        list.push_back('\n');
    }
    const std::string body = platform::Base64::encode(asBytes(list));
    std::vector<uint8_t> out;
    out.reserve(3 * (id.size() + 64) + body.size());
    constexpr auto read = KittyClipboardOperation::read;

    appendHead(out, read, KittyClipboardStatus::ok);
    // The standard location is left implicit, just as the parser expects it.
    if (location == KittyClipboardLocation::primary) appendText(out, ":loc=primary");
    appendId(out, id);
    if (password && !password->empty()) {
        appendText(out, ":pw=");
        appendText(out, KittyClipboardBase64Decoder::encode(*password));
    }
    appendEnd(out);

    appendHead(out, read, KittyClipboardStatus::data);
    appendId(out, id);
    appendText(out, ":mime=Lg==;");
    appendText(out, body);
    appendEnd(out);

    appendHead(out, read, KittyClipboardStatus::done);
    appendId(out, id);
    appendEnd(out);
    return out;
}

std::vector<uint8_t> encodeReadSuccess(std::string_view id,
                                       const std::vector<KittyClipboardRepresentation>& representations) {
    constexpr size_t chunkBytes = 4096;
    size_t reserve = 2 * (id.size() + 64);
    for (const auto& r : representations) {
        // Rounds up, with a minimum of one for empty data: 4,097 bytes give 8192 / 4096 = 2
        // packets.
        const size_t chunks = std::max<size_t>(1, (r.data.size() + chunkBytes - 1) / chunkBytes);
        reserve += (id.size() + 2 * r.mimeType.size() + 80) * chunks + base64Length(r.data.size());
    }
    std::vector<uint8_t> out;
    out.reserve(reserve);
    constexpr auto read = KittyClipboardOperation::read;

    appendHead(out, read, KittyClipboardStatus::ok);
    appendId(out, id);
    appendEnd(out);
    for (const auto& r : representations) {
        const std::string mime = KittyClipboardBase64Decoder::encode(r.mimeType);
        size_t offset = 0;
        // The test comes last so that empty data still gets its one packet, which tells the
        // receiver that the type exists.
        do {
            const size_t length = std::min(chunkBytes, r.data.size() - offset);
            appendHead(out, read, KittyClipboardStatus::data);
            appendId(out, id);
            appendText(out, ":mime=");
            appendText(out, mime);
            out.push_back(';');
            // Each chunk is encoded on its own. As 4,096 is not a multiple of 3, a full chunk ends
            // in "==", so the joined payloads contain pads in the middle and need a decoder that
            // carries on after them.
            appendText(out, platform::Base64::encode(std::span(r.data).subspan(offset, length)));
            appendEnd(out);
            offset += length;
        } while (offset < r.data.size());
    }
    appendHead(out, read, KittyClipboardStatus::done);
    appendId(out, id);
    appendEnd(out);
    return out;
}

} // namespace KittyClipboardReplies

} // namespace pallux
