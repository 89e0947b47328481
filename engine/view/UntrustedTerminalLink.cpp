#include "engine/view/UntrustedTerminalLink.h"

#include <QMimeDatabase>
#include <QRegularExpression>
#include <QString>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <sys/stat.h>

namespace pallux {

namespace {

using Link = UntrustedTerminalLink;

// Foundation's strict parse: no spaces or other characters a URL may not hold.
std::optional<QUrl> parsedURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || text.isEmpty()) return std::nullopt;
    return url;
}

QString lowerCased(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toLower();
}

// A name, a colon and a number, optionally a second colon and number: a file with a line and
// column, or a host and port.
bool looksLikeNameAndNumbers(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[^:]+:[0-9]+(?::[0-9]+)?$"));
    return pattern.match(text).hasMatch();
}

const std::array<std::string_view, 17> unsafePathExtensions = {
    "action", "app", "applescript", "class",    "command", "desktop", "inetloc", "jar",     "mobileconfig",
    "mpkg",   "pkg", "scpt",        "terminal", "tool",    "url",     "webloc",  "workflow"};

// What runs code here: executables and shared objects (a PIE executable reads as one), every script
// type (shared-mime-info files them under the executable type), and desktop entries and AppImages,
// which launch programs.
const std::array<const char*, 6> unsafeMimeTypes = {
    "application/x-executable", "application/x-sharedlib",  "application/x-pie-executable",
    "application/x-desktop",    "application/vnd.appimage", "application/x-ms-dos-executable"};

// JSON is data, though shared-mime-info files it under JavaScript for its syntax, and with it every
// *+json format (notebooks, GeoJSON, schemas): the walk up the type tree stops there.
const QString dataRootMimeType = QStringLiteral("application/json");

// Whether the type is one of the code types or a kind of one (a script language, a dialect of one),
// where a line up through JSON counts as data.
bool runsCode(const QMimeDatabase& database, const QMimeType& type, int depth = 0) {
    if (!type.isValid() || depth > 16 || type.name() == dataRootMimeType) return false;
    for (const char* unsafe : unsafeMimeTypes)
        if (type.name() == QLatin1String(unsafe)) return true;
    const QStringList parents = type.parentMimeTypes();
    return std::any_of(parents.begin(), parents.end(), [&](const QString& parent) {
        return runsCode(database, database.mimeTypeForName(parent), depth + 1);
    });
}

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string withoutLocalSuffix(std::string name) {
    name = lowerAscii(std::move(name));
    constexpr std::string_view suffix = ".local";
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

} // namespace

bool UntrustedTerminalLink::isUnsafeScalar(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
           c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || c == 0x2060 ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool UntrustedTerminalLink::containsUnsafeCharacters(std::string_view text) {
    const QList<uint> scalars = QString::fromUtf8(text.data(), qsizetype(text.size())).toUcs4();
    return std::any_of(scalars.begin(), scalars.end(), [](uint c) { return isUnsafeScalar(char32_t(c)); });
}

bool UntrustedTerminalLink::isLocalHost(std::string_view host) {
    if (host.empty() || lowerCased(host) == QStringLiteral("localhost")) return true;
    std::array<char, 257> buffer{};
    if (gethostname(buffer.data(), 256) != 0) return false;
    const std::string machine = QString::fromUtf8(buffer.data()).toStdString();
    return withoutLocalSuffix(machine) ==
           withoutLocalSuffix(QString::fromUtf8(host.data(), qsizetype(host.size())).toLower().toStdString());
}

std::optional<std::string> UntrustedTerminalLink::localPath(const QUrl& url) {
    if (url.scheme().toLower() != QStringLiteral("file")) return std::nullopt;
    // `ls --hyperlink` and other programs name this machine as the host: that is a local path too.
    if (!isLocalHost(url.host().toStdString())) return std::nullopt;
    return url.path(QUrl::FullyDecoded).toStdString();
}

UntrustedTerminalLink::Decision UntrustedTerminalLink::decision() const {
    if (string.empty()) return Deny{DenialReason::malformedURL};
    if (containsUnsafeCharacters(string)) return Deny{DenialReason::unsafeCharacters};
    const QString text = QString::fromStdString(string);
    const auto url = parsedURL(text);
    if (!url || url->scheme().isEmpty()) return Deny{DenialReason::malformedURL};
    const QString scheme = url->scheme().toLower();
    if (scheme.contains(QLatin1Char('.')) && looksLikeNameAndNumbers(text))
        return Deny{DenialReason::malformedURL};
    if (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) {
        if (url->host().isEmpty()) return Deny{DenialReason::invalidWebURL};
        return Allow{*url};
    }
    if (scheme == QStringLiteral("mailto")) {
        if (url->path().isEmpty()) return Deny{DenialReason::malformedURL};
        return Allow{*url};
    }
    if (scheme == QStringLiteral("file")) return fileDecision(*url);
    return Confirm{*url};
}

UntrustedTerminalLink::Decision UntrustedTerminalLink::fileDecision(const QUrl& url) {
    if (url.scheme().toLower() != QStringLiteral("file") || url.hasQuery() || url.hasFragment())
        return Deny{DenialReason::malformedURL};
    const auto path = localPath(url);
    if (!path) return Deny{DenialReason::malformedURL};
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(std::filesystem::path(*path), error);
    if (error) return Deny{DenialReason::inaccessibleFile};
    const auto type = std::filesystem::status(target, error).type();
    if (error) return Deny{DenialReason::inaccessibleFile};
    if (type != std::filesystem::file_type::directory && type != std::filesystem::file_type::regular)
        return Deny{DenialReason::inaccessibleFile};
    if (isUnsafeFile(target.string())) return Deny{DenialReason::unsafeFile};
    return Allow{QUrl::fromLocalFile(QString::fromStdString(target.string()))};
}

bool UntrustedTerminalLink::isUnsafeFile(const std::string& resolvedPath) {
    const std::filesystem::path path(resolvedPath);
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    extension = lowerAscii(extension);
    if (std::find(unsafePathExtensions.begin(), unsafePathExtensions.end(), extension) !=
        unsafePathExtensions.end())
        return true;
    std::error_code error;
    const bool directory = std::filesystem::is_directory(path, error);
    if (!directory) {
        // By name and content: a script without an extension or execute bit is known by its "#!".
        static const QMimeDatabase database;
        if (runsCode(database, database.mimeTypeForFile(QString::fromStdString(resolvedPath)))) return true;
        struct stat info {};
        if (::stat(resolvedPath.c_str(), &info) == 0 && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) &&
            access(resolvedPath.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

std::string UntrustedTerminalLink::displayString() const {
    const QString text = QString::fromStdString(string);
    QString shown;
    const auto url = parsedURL(text);
    if (url && !url->scheme().isEmpty()) {
        if (url->scheme().toLower() == QStringLiteral("file")) {
            const std::filesystem::path path(url->path(QUrl::FullyDecoded).toStdString());
            std::error_code error;
            const auto resolved = std::filesystem::weakly_canonical(path, error);
            shown = QString::fromStdString((error ? path.lexically_normal() : resolved).string());
        } else {
            shown = text;
        }
    } else {
        std::error_code error;
        const std::filesystem::path absolute =
            std::filesystem::absolute(std::filesystem::path(string), error);
        shown = QString::fromStdString(absolute.lexically_normal().string());
    }
    QString escaped;
    for (const uint scalar : shown.toUcs4()) {
        if (isUnsafeScalar(char32_t(scalar)))
            escaped += QStringLiteral("\\u{") + QString::number(scalar, 16).toUpper() + QLatin1Char('}');
        else
            escaped += QString::fromUcs4(reinterpret_cast<const char32_t*>(&scalar), 1);
    }
    return escaped.toStdString();
}

} // namespace pallux
