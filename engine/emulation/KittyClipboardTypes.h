#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/util/BitFlags.h"
namespace pallux {

// The clipboard directions a host lets programs use over OSC 5522; empty refuses every request.
enum class KittyClipboardPolicy : uint8_t {
    none = 0,
    read = 1,
    write = 2,
};

PLATFORM_BIT_FLAGS(KittyClipboardPolicy)

// What the host's clipboards can do right now, as the delegate reports it.
enum class KittyClipboardCapabilities : uint8_t {
    none = 0,
    standardRead = 1,
    standardWrite = 2,
    primaryRead = 4,
    primaryWrite = 8,
};

PLATFORM_BIT_FLAGS(KittyClipboardCapabilities)

enum class KittyClipboardLocation : uint8_t {
    // The general clipboard.
    standard,
    // The selection clipboard.
    primary,
};

enum class KittyClipboardPermissionDirection : uint8_t { read, write };

// What the host is asked to let a program do; the host may prompt the user with it.
struct KittyClipboardPermissionRequest {
    KittyClipboardPermissionDirection direction = KittyClipboardPermissionDirection::read;
    KittyClipboardLocation location = KittyClipboardLocation::standard;
    // The requesting program's name as it sent it; may be empty.
    std::string name;
    std::vector<std::string> mimeTypes;
    // Whether the host may offer to remember the answer.
    bool canRememberPassword = false;

    bool operator==(const KittyClipboardPermissionRequest&) const = default;
};

// The cases of the host's answer to a permission request.
namespace KittyClipboardPermissionResults {
struct Allow {
    bool rememberPassword = false;
    bool operator==(const Allow&) const = default;
};
struct Deny {
    bool operator==(const Deny&) const = default;
};
} // namespace KittyClipboardPermissionResults

using KittyClipboardPermissionResult =
    std::variant<KittyClipboardPermissionResults::Allow, KittyClipboardPermissionResults::Deny>;

// One MIME representation of written content.
struct KittyClipboardRepresentation {
    std::string mimeType;
    std::vector<uint8_t> data;

    bool operator==(const KittyClipboardRepresentation&) const = default;
};

// A further MIME type that stands for the representation whose type is `target`.
struct KittyClipboardAlias {
    std::string name;
    std::string target;

    bool operator==(const KittyClipboardAlias&) const = default;
};

// Everything one write puts on a clipboard.
struct KittyClipboardWriteContent {
    std::vector<KittyClipboardRepresentation> representations;
    std::vector<KittyClipboardAlias> aliases;

    // The representations, then one copy of a representation's data under each alias name that
    // resolves: its target names a representation (letter case aside) and its name is not taken.
    std::vector<KittyClipboardRepresentation> flattened() const;

    bool operator==(const KittyClipboardWriteContent&) const = default;
};

// A MIME name with only ASCII A-Z lowered, as every comparison of clipboard types is made.
std::string kittyClipboardLowered(std::string_view text);

// The cases of the host's answer to a clipboard read.
namespace KittyClipboardReadResults {
struct Data {
    std::vector<uint8_t> bytes;
    bool operator==(const Data&) const = default;
};
struct Unavailable {
    bool operator==(const Unavailable&) const = default;
};
struct Denied {
    bool operator==(const Denied&) const = default;
};
struct Busy {
    bool operator==(const Busy&) const = default;
};
} // namespace KittyClipboardReadResults

using KittyClipboardReadResult =
    std::variant<KittyClipboardReadResults::Data, KittyClipboardReadResults::Unavailable,
                 KittyClipboardReadResults::Denied, KittyClipboardReadResults::Busy>;

// The host's answer to a clipboard write. The order is binding: each case's value plus 2 is the
// index of the status word that answers the write.
enum class KittyClipboardWriteResult : uint8_t {
    success = 0,
    denied = 1,
    unsupported = 2,
    busy = 3,
    invalidData = 4,
    ioError = 5,
    tooLarge = 6,
};

// What was on one host clipboard when the user pasted, for a paste event that lists its types.
struct TerminalClipboardSnapshot {
    // Reads one MIME type of this content; the callback and its completion may run on any thread.
    // True promises one call of the completion; false means it is never called.
    using Read = std::function<bool(const std::string& mimeType,
                                    std::function<void(KittyClipboardReadResult)> completion)>;

    KittyClipboardLocation location = KittyClipboardLocation::standard;
    // In the host's order.
    std::vector<std::string> mimeTypes = {};
    // A host value that tells this content apart, such as a change counter.
    uint64_t identity = 0;
    // Seconds a paste token for this snapshot may live; none takes the longest allowed.
    std::optional<double> expiresAfter = std::nullopt;
    Read read = nullptr;
};

// One paste: the text to type, and the clipboard it came from when a paste event may stand for it.
struct TerminalPasteRequest {
    std::optional<std::string> text = std::nullopt;
    std::optional<TerminalClipboardSnapshot> snapshot = std::nullopt;
};

enum class TerminalPasteResult : uint8_t {
    eventSent,
    textSent,
    rejected,
    failed,
};

// A failed paste may still be typed by the host itself; a rejected one was refused on purpose.
constexpr bool needsTextFallback(TerminalPasteResult result) { return result == TerminalPasteResult::failed; }

} // namespace pallux
