/*
 * Reads the published update manifest, decides whether it is an update for this machine, and
 * stores what the user has already been told. decode() takes the members in turn and gives up at
 * the first bad one, so a caller gets a complete manifest or none. isNewer() then compares the
 * build number and, through minimumOf(), the required system. UpdateAnnouncement::read() and
 * write() are a pair over the same three keys in the defaults.
 */
#include "app/services/UpdateManifest.h"

#include <charconv>
#include <cmath>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "platform/defaults/UserDefaults.h"

namespace velm {

namespace {

// These names are stored on users' machines. After a rename the old records would no longer be
// found and would read as nothing announced.
constexpr const char* kAnnouncedBuild = "announcedUpdateBuild";
constexpr const char* kCriticalBuild = "criticalUpdateAlertBuild";
constexpr const char* kCriticalDate = "criticalUpdateAlertDate";

// A member that may be absent or null: none then; a value of the wrong type fails the decoding.
enum class Read { absent, ok, wrong };

// out is written just for Read::ok, so callers must not use it in the other cases.
Read optionalString(const QJsonObject& object, const char* key, QString& out) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) return Read::absent;
    if (!value.isString()) return Read::wrong;
    out = value.toString();
    return Read::ok;
}

// Strict parsing refuses a malformed address instead of repairing it. The scheme is not looked at
// here; UpdateAlerts checks it before opening an address.
std::optional<QUrl> url(const QString& text) {
    const QUrl parsed(text, QUrl::StrictMode);
    if (text.isEmpty() || !parsed.isValid()) return std::nullopt;
    return parsed;
}

// Reads one signed decimal piece; what does not fit gives 0. "+5" is 5 and "-5" is -5, while "5b"
// and numbers beyond 64 bits are 0.
int64_t signedPiece(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
        // from_chars knows no plus sign, so it was cut off above, but it does accept a minus:
        // without this line "+-5" would pass as -5.
        if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) return 0;
    }
    if (piece.empty()) return 0;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    return error == std::errc() && end == piece.data() + piece.size() ? value : 0;
}

} // namespace

std::optional<UpdateManifest> UpdateManifest::decode(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    UpdateManifest manifest;

    const QJsonValue version = object.value(QLatin1String("version"));
    if (!version.isString()) return std::nullopt;
    manifest.version = version.toString().toStdString();

    // JSON numbers arrive as doubles: a build must be a whole number that a 64-bit integer holds.
    const QJsonValue build = object.value(QLatin1String("build"));
    if (!build.isDouble()) return std::nullopt;
    const double number = build.toDouble();
    // Up to 9.0e15, just under 2^53, a double holds whole numbers exactly, so the cast below loses
    // nothing. A build of 100.5 fails the first test.
    if (std::trunc(number) != number || std::fabs(number) > 9.0e15) return std::nullopt;
    manifest.build = int64_t(number);

    const QJsonValue download = object.value(QLatin1String("download"));
    if (!download.isString()) return std::nullopt;
    const auto downloadURL = url(download.toString());
    if (!downloadURL) return std::nullopt;
    manifest.download = *downloadURL;

    QString text;
    // Pairing each key with a pointer to its member lets one loop apply the same rules to both.
    for (auto [key, slot] : {std::pair{"file", &manifest.file}, std::pair{"notes", &manifest.notes}}) {
        switch (optionalString(object, key, text)) {
        case Read::absent:
            break;
        case Read::wrong:
            return std::nullopt;
        case Read::ok:
            *slot = url(text);
            // An empty or malformed address rejects the whole manifest; it is not treated as
            // absent.
            if (!*slot) return std::nullopt;
        }
    }
    switch (optionalString(object, "minimum_os", text)) {
    case Read::absent:
        break;
    case Read::wrong:
        return std::nullopt;
    case Read::ok:
        // The text is kept unchecked, since minimumOf() accepts whatever it holds.
        manifest.minimumOS = text.toStdString();
    }
    const QJsonValue critical = object.value(QLatin1String("critical"));
    if (!critical.isUndefined() && !critical.isNull()) {
        if (!critical.isBool()) return std::nullopt;
        manifest.critical = critical.toBool();
    }
    return manifest;
}

// "6..2" gives 6, 2, 0: the empty piece fills no place. "6.x.1" gives 6, 0, 1, because an
// unreadable piece keeps its place as 0. Pieces after the third are ignored.
SystemVersion UpdateManifest::minimumOf(const std::string& text) {
    int64_t parts[3] = {0, 0, 0};
    size_t index = 0;
    size_t start = 0;
    while (start <= text.size() && index < 3) {
        size_t stop = text.find('.', start);
        if (stop == std::string::npos) stop = text.size();
        if (stop > start) parts[index++] = signedPiece(std::string_view(text).substr(start, stop - start));
        start = stop + 1;
    }
    return {parts[0], parts[1], parts[2]};
}

bool UpdateManifest::isNewer(int64_t runningBuild, const SystemVersion& running) const {
    // An equal build is no update. For the system, equality is enough: a minimum of "6.1" admits
    // 6.1.0.
    if (build <= runningBuild) return false;
    if (!minimumOS) return true;
    return !(running < minimumOf(*minimumOS));
}

UpdateAnnouncement UpdateAnnouncement::read(const platform::UserDefaults& defaults) {
    UpdateAnnouncement announcement;
    const auto integer = [&defaults](const char* key) -> int64_t {
        const auto value = defaults.object(key);
        if (!value) return 0;
        if (const auto* number = std::get_if<int64_t>(&*value)) return *number;
        return 0;
    };
    announcement.announcedBuild = integer(kAnnouncedBuild);
    // The date decides whether a critical alert is on record; a stored build without one is
    // ignored.
    if (const auto date = defaults.date(kCriticalDate))
        announcement.criticalAlert = CriticalAlert{integer(kCriticalBuild), *date};
    return announcement;
}

void UpdateAnnouncement::write(platform::UserDefaults& defaults) const {
    defaults.set(kAnnouncedBuild, announcedBuild);
    if (criticalAlert) {
        defaults.set(kCriticalBuild, criticalAlert->build);
        defaults.set(kCriticalDate, criticalAlert->date);
    } else {
        // Both keys go, so that a later read() cannot bring back an old alert.
        defaults.remove(kCriticalBuild);
        defaults.remove(kCriticalDate);
    }
}

} // namespace velm
