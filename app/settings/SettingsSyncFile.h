#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringView>

namespace velm {

// The file that carries the shared settings between computers: "<folder>/Orvane Settings/<app>.json".
// Versions of the application on other systems write the same file, so whatever this one does not
// know (other sections, other settings, other writer details) is kept through every write.
namespace SettingsSyncFile {

using Date = std::chrono::system_clock::time_point;

// The name this system writes under in "writer" "system" and in "system_settings".
inline constexpr char kSystem[] = "linux";
// The folder inside the chosen folder that holds the files of the applications.
inline constexpr char kFolderName[] = "Orvane Settings";

// Why a file is refused, in this order of checking.
enum class ReadError { unreadable, otherApp, newerFormat };

struct Contents {
    // The whole top-level object.
    QJsonObject root;
    // "modified" when it is a text in the internet date-time form; none otherwise.
    std::optional<Date> modified;
};

using Decoded = std::variant<Contents, ReadError>;

// "<folder>/Orvane Settings", and the file "<folder>/Orvane Settings/<app>.json". Touch no file.
std::string directory(const std::string& folder);
std::string path(const std::string& folder, const std::string& app);

// The file's bytes checked and decoded: not a JSON object, an "app" text other than `app`, or an
// integer "format" above 1 refuse the file. A missing or bad "modified" does not.
Decoded decode(const QByteArray& bytes, const std::string& app);

// The object to write: `root` (empty when there is no file yet) with this computer's values laid
// over it. `shared` goes into "settings", `system` into this system's section of
// "system_settings"; `modified` is recorded in whole seconds. Never fails: a member that should be
// an object and is not is replaced by one holding only this application's values.
QJsonObject merged(QJsonObject root, const std::string& app, const QJsonObject& shared, const QJsonObject& system,
                   Date modified, const std::string& version, const std::string& syncID);

// The text of the file: indented, keys sorted, "/" written as it is.
QByteArray serialised(const QJsonObject& root);

// An internet date-time, "2026-12-17T12:00:00Z" or with a fraction and a zone offset
// ("2026-12-17T12:00:00.750+01:00"); none for anything else, a time without a zone included.
std::optional<Date> parseDate(QStringView text);
// `date` cut down to whole seconds, in UTC with "Z".
QString dateText(Date date);
// `date` cut down to whole seconds.
Date wholeSeconds(Date date);

} // namespace SettingsSyncFile

} // namespace velm
