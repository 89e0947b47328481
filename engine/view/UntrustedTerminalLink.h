#pragma once

#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pallux {

// Link text from terminal output, judged before anything opens it: open at once, ask first, or
// refuse with a reason. Reads only the text and the local file system; opens and shows nothing.
struct UntrustedTerminalLink {
    enum class DenialReason : uint8_t {
        malformedURL,
        unsafeCharacters,
        invalidWebURL,
        inaccessibleFile,
        unsafeFile
    };
    struct Allow {
        QUrl url;
        bool operator==(const Allow&) const = default;
    };
    struct Confirm {
        QUrl url;
        bool operator==(const Confirm&) const = default;
    };
    struct Deny {
        DenialReason reason;
        bool operator==(const Deny&) const = default;
    };
    using Decision = std::variant<Allow, Confirm, Deny>;

    std::string string;

    bool operator==(const UntrustedTerminalLink&) const = default;

    Decision decision() const;
    // The text as the alerts and the preview show it: a file URL as its resolved path, every hidden
    // or control character escaped as \u{HEX}.
    std::string displayString() const;
    // Controls, zero-width characters, line and paragraph separators, bidi controls, the BOM.
    static bool isUnsafeScalar(char32_t scalar);
    static bool containsUnsafeCharacters(std::string_view text);
    static Decision fileDecision(const QUrl& url);
    // An application entry, an executable or a script (by extension, MIME type or execute bit).
    static bool isUnsafeFile(const std::string& resolvedPath);
    // The local path a file URL names, when its host is empty, "localhost" or this machine.
    static std::optional<std::string> localPath(const QUrl& url);
    // Empty, "localhost" in any case, or this machine's name (a trailing ".local" dropped on both).
    static bool isLocalHost(std::string_view host);
};

} // namespace pallux
