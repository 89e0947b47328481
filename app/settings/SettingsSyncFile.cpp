/*
 * Builds the settings file's path, checks and decodes its bytes, lays one computer's values over
 * the decoded object and turns the result back into text. A read goes through decode, which hands
 * out the whole root object. A write passes that root to merged and the result to serialised, so
 * members unknown here are carried along. The functions share no state and open no file. Dates
 * keep their fraction when parsed and lose it when written.
 */
#include "app/settings/SettingsSyncFile.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace velm::SettingsSyncFile {

namespace {

// This application writes format 1 and reads nothing newer.
constexpr int kFormat = 1;

// The digits at `text[at]` to `text[at + count - 1]` as a number; none unless all are digits.
std::optional<int> digits(QStringView text, qsizetype at, qsizetype count) {
    // A range past the end gives none, so parseDate can ask for its fields before it has checked
    // the length.
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        // Only ASCII digits pass: a sign, a space or a digit of another script gives none.
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + int(c - u'0');
    }
    return value;
}

// A missing member arrives as an undefined value and so gives an empty object, just as null, a
// number or an array does.
QJsonObject objectOr(const QJsonValue& value) {
    return value.isObject() ? value.toObject() : QJsonObject();
}

} // namespace

std::string directory(const std::string& folder) {
    return folder + "/" + kFolderName;
}

std::string path(const std::string& folder, const std::string& app) {
    return directory(folder) + "/" + app + ".json";
}

Decoded decode(const QByteArray& bytes, const std::string& app) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Empty bytes already fail the parse; a well-formed array passes that and is caught by the
    // object test.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return ReadError::unreadable;
    const QJsonObject root = document.object();

    const QJsonValue owner = root.value(QLatin1String("app"));
    // A missing owner or one that is not a text is let through; merged later writes the right text
    // in its place.
    if (owner.isString() && owner.toString() != QString::fromStdString(app)) return ReadError::otherApp;

    // Only a whole number above 1 is a newer format; a text or a fraction is no format at all.
    const QJsonValue format = root.value(QLatin1String("format"));
    if (format.isDouble()) {
        const double number = format.toDouble();
        // JSON numbers arrive as doubles, so 2.0 is refused like 2, while 0 and 1.5 go on.
        if (std::trunc(number) == number && number > kFormat) return ReadError::newerFormat;
    }

    Contents contents{root, std::nullopt};
    // None stands for a missing, a non-text and a malformed date alike.
    if (const QJsonValue modified = root.value(QLatin1String("modified")); modified.isString())
        contents.modified = parseDate(modified.toString());
    return contents;
}

QJsonObject merged(QJsonObject root, const std::string& app, const QJsonObject& shared, const QJsonObject& system,
                   Date modified, const std::string& version, const std::string& syncID) {
    root.insert(QLatin1String("format"), kFormat);
    root.insert(QLatin1String("app"), QString::fromStdString(app));
    root.insert(QLatin1String("modified"), dateText(modified));

    QJsonObject writer = objectOr(root.value(QLatin1String("writer")));
    writer.insert(QLatin1String("system"), QLatin1String(kSystem));
    writer.insert(QLatin1String("version"), QString::fromStdString(version));
    writer.insert(QLatin1String("sync_id"), QString::fromStdString(syncID));
    root.insert(QLatin1String("writer"), writer);

    QJsonObject settings = objectOr(root.value(QLatin1String("settings")));
    // A value in `shared` replaces the one under the same key; keys that only the file has stay as
    // they are.
    for (auto it = shared.begin(); it != shared.end(); ++it)
        settings.insert(it.key(), it.value());
    root.insert(QLatin1String("settings"), settings);

    QJsonObject sections = objectOr(root.value(QLatin1String("system_settings")));
    QJsonObject own = objectOr(sections.value(QLatin1String(kSystem)));
    for (auto it = system.begin(); it != system.end(); ++it)
        own.insert(it.key(), it.value());
    // toObject gives copies, so the changed section must go back into `sections`, and that into
    // `root`, or the new values would be lost.
    sections.insert(QLatin1String(kSystem), own);
    // The other systems' sections are theirs: added empty when missing, else left whatever they hold.
    for (const char* other : {"mac", "windows"})
        if (!sections.contains(QLatin1String(other))) sections.insert(QLatin1String(other), QJsonObject());
    root.insert(QLatin1String("system_settings"), sections);
    return root;
}

QByteArray serialised(const QJsonObject& root) {
    // Qt keeps an object's keys sorted, writes them in that order and leaves "/" unescaped.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<Date> parseDate(QStringView text) {
    using namespace std::chrono;
    // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z or an offset ±HH:MM.
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    // Nineteen characters of date and time and at least one for the zone; past this test the fixed
    // positions below can be indexed.
    if (!year || !month || !day || !hour || !minute || !second || text.size() < 20) return std::nullopt;
    if (text[4] != u'-' || text[7] != u'-' || (text[10] != u'T' && text[10] != u't') || text[13] != u':' ||
        text[16] != u':')
        return std::nullopt;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                              std::chrono::day(unsigned(*day))};
    // ok() knows the month lengths, so 2030-02-30 gives none; a leap second written as 60 is
    // refused as well.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    qsizetype at = 19;
    nanoseconds fraction{0};
    if (text[at] == u'.') {
        ++at;
        const qsizetype start = at;
        // The first digit counts 100,000,000 ns and each later one a tenth of that: ".75" gives
        // 700,000,000 + 50,000,000 ns, or 750 ms. After nine digits the scale is 0, so further
        // digits are consumed but add nothing.
        int64_t scale = 100000000;
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
            fraction += nanoseconds(int64_t(text[at].unicode() - u'0') * scale);
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    // The length test above cannot catch a fraction with no zone after it, as in "12:00:00.5";
    // this does, before text[at] is read.
    if (at >= text.size()) return std::nullopt;
    minutes offset{0};
    if (text[at] == u'Z' || text[at] == u'z') {
        ++at;
    } else if (text[at] == u'+' || text[at] == u'-') {
        const auto hours = digits(text, at + 1, 2), mins = digits(text, at + 4, 2);
        if (!hours || !mins || at + 3 >= text.size() || text[at + 3] != u':' || *hours > 23 || *mins > 59)
            return std::nullopt;
        offset = std::chrono::hours(*hours) + minutes(*mins);
        // The sign covers hours and minutes together, so "-01:30" is minus 90 minutes.
        if (text[at] == u'-') offset = -offset;
        at += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the zone refuses the whole text.
    if (at != text.size()) return std::nullopt;
    const auto local = sys_days(date) + std::chrono::hours(*hour) + minutes(*minute) + seconds(*second) + fraction;
    // The offset is how far local time is ahead of UTC, so it is subtracted: 14:00 at +02:00
    // becomes 12:00 UTC.
    return time_point_cast<system_clock::duration>(local - offset);
}

Date wholeSeconds(Date date) {
    // floor goes to the earlier second even before 1970, where a plain cast would cut towards zero
    // and give a later one.
    return std::chrono::floor<std::chrono::seconds>(date);
}

QString dateText(Date date) {
    using namespace std::chrono;
    const auto whole = floor<seconds>(date);
    const sys_days day = floor<days>(whole);
    const year_month_day ymd(day);
    // What remains after taking off the day's midnight is from 0 to 86,399 seconds, so the hours
    // stay below 24.
    const hh_mm_ss<seconds> time(whole - day);
    return QString::asprintf("%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()), unsigned(ymd.month()),
                             unsigned(ymd.day()), int(time.hours().count()), int(time.minutes().count()),
                             int(time.seconds().count()));
}

} // namespace velm::SettingsSyncFile
