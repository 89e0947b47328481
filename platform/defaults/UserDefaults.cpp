/*
 * Keeps typed settings as tagged texts in an INI file through QSettings. Writing runs through
 * encode, reading through stored and decode, and the two must stay exact inverses for a value to
 * keep its type. Lookups try the launch arguments, then the file, then the registered defaults,
 * while set and remove look at the file alone to decide whether anything changed. A change is
 * synced to the file before the observers are called.
 */
#include "platform/defaults/UserDefaults.h"

#include <charconv>
#include <cstdio>
#include <system_error>

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>

namespace platform {

namespace {

// QSettings' INI format reads every plain value back as a text, so non-text values carry their type
// in front of them, and a text that itself begins with "@" gets one more "@". QSettings escapes its
// own "@" forms on top, which round-trips any text.
constexpr std::string_view kBoolTag = "@bool:";
// The tags are part of the file format: values already saved under a tag that is later renamed
// would read back as plain texts.
constexpr std::string_view kIntTag = "@int:";
constexpr std::string_view kDoubleTag = "@double:";
constexpr std::string_view kDateTag = "@date:";

// A date as UTC "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ": readable in the file, and exact to the nanosecond.
std::string dateText(DefaultsDate date) {
    using namespace std::chrono;
    const auto nanos = time_point_cast<nanoseconds>(date);
    // floor goes to the earlier day, so the time of day is not negative before 1970 either: -1.5 s
    // becomes 1969-12-31T23:59:58.500000000Z.
    const sys_days day = floor<days>(nanos);
    const year_month_day ymd(day);
    const hh_mm_ss<nanoseconds> time(nanos - day);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%09lldZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()),
                  static_cast<long long>(time.subseconds().count()));
    return text;
}

std::optional<DefaultsDate> parseDate(std::string_view text) {
    using namespace std::chrono;
    int y = 0;
    unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0;
    long long ns = 0;
    int used = 0;
    const std::string copy(text);
    // %n stores how many characters were read and does not count among the 7 fields; `used` stays
    // 0 when the Z is missing and falls short when text follows it. The fixed length of 30 insists
    // on all nine decimals, since ".75Z" would otherwise read as 75 nanoseconds.
    if (std::sscanf(copy.c_str(), "%d-%u-%uT%u:%u:%u.%9lldZ%n", &y, &mo, &d, &h, &mi, &s, &ns, &used) != 7 ||
        used != int(copy.size()) || copy.size() != 30 || h > 23 || mi > 59 || s > 59 || ns < 0)
        return std::nullopt;
    const year_month_day ymd{year(y), month(mo), day(d)};
    // Refuses days the calendar does not have, such as 30 February.
    if (!ymd.ok()) return std::nullopt;
    const auto at = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(ns);
    return time_point_cast<system_clock::duration>(at);
}

std::string encode(const DefaultsValue& value) {
    if (const bool* b = std::get_if<bool>(&value)) return std::string(kBoolTag) + (*b ? "true" : "false");
    char digits[64];
    if (const int64_t* i = std::get_if<int64_t>(&value)) {
        // to_chars ignores the locale, so the file reads the same under any language setting; 64
        // characters are ample for either kind of number.
        auto end = std::to_chars(digits, digits + sizeof digits, *i).ptr;
        return std::string(kIntTag) + std::string(digits, end);
    }
    if (const double* d = std::get_if<double>(&value)) {
        // The shortest text that reads back as the same double.
        auto end = std::to_chars(digits, digits + sizeof digits, *d).ptr;
        return std::string(kDoubleTag) + std::string(digits, end);
    }
    if (const DefaultsDate* date = std::get_if<DefaultsDate>(&value)) return std::string(kDateTag) + dateText(*date);
    const std::string& text = std::get<std::string>(value);
    // The text "@bool:true" is written as "@@bool:true", which decode tells apart from the
    // boolean.
    return text.starts_with('@') ? "@" + text : text;
}

// Accepts only a text that is a number from end to end: "12x" stops early and fails, and so does a
// value outside the range of Number.
template <typename Number> std::optional<Number> parseNumber(std::string_view text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// A text in the file that none of the tags explains (written by hand, say) is a text.
DefaultsValue decode(const std::string& text) {
    std::string_view view = text;
    // Only the one added "@" comes off, so "@@@x" in the file gives back the text "@@x".
    if (view.starts_with("@@")) return text.substr(1);
    if (view.starts_with(kBoolTag)) {
        view.remove_prefix(kBoolTag.size());
        if (view == "true") return true;
        if (view == "false") return false;
    } else if (view.starts_with(kIntTag)) {
        if (auto i = parseNumber<int64_t>(view.substr(kIntTag.size()))) return *i;
    } else if (view.starts_with(kDoubleTag)) {
        if (auto d = parseNumber<double>(view.substr(kDoubleTag.size()))) return *d;
    } else if (view.starts_with(kDateTag)) {
        if (auto date = parseDate(view.substr(kDateTag.size()))) return *date;
    }
    // Also reached by a tag whose value does not parse: "@int:12x" comes back whole, tag included.
    return text;
}

// The argument domain: every argument that begins with "-" and has a following argument names a key
// and gives it the following argument as a text.
std::map<std::string, DefaultsValue> argumentDomain(const QStringList& arguments) {
    std::map<std::string, DefaultsValue> domain;
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.size() < 2 || !argument.startsWith(u'-')) continue;
        // The following argument is taken even if it begins with "-": "-a -b c" gives a the text
        // "-b". A key given twice keeps its last value.
        domain[argument.mid(1).toStdString()] = arguments[i + 1].toStdString();
        // Step over the value, so that it is not read as a key itself.
        ++i;
    }
    return domain;
}

} // namespace

UserDefaults::UserDefaults(const QString& path, const QStringList& arguments)
    : settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)),
      arguments_(argumentDomain(arguments)) {}

// Defined here because the header only declares QSettings, and unique_ptr needs the full type to
// delete it.
UserDefaults::~UserDefaults() = default;

QString UserDefaults::standardPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Orvane Velm/Orvane Velm.ini");
}

UserDefaults& UserDefaults::standard() {
    // Built on the first call, so the launch arguments are read once; mid(1) drops the program's
    // name.
    static UserDefaults store(standardPath(), QCoreApplication::arguments().mid(1));
    return store;
}

std::optional<DefaultsValue> UserDefaults::stored(const std::string& key) const {
    const QVariant value = settings_->value(QString::fromStdString(key));
    // Only a missing key is invalid; an empty text in the file counts as a stored value.
    if (!value.isValid()) return std::nullopt;
    return decode(value.toString().toStdString());
}

std::optional<DefaultsValue> UserDefaults::object(const std::string& key) const {
    if (auto found = arguments_.find(key); found != arguments_.end()) return found->second;
    if (auto value = stored(key)) return value;
    if (auto found = registered_.find(key); found != registered_.end()) return found->second;
    return std::nullopt;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    if (const std::string* text = std::get_if<std::string>(&*value)) return *text;
    return std::nullopt;
}

// Launch arguments are held as texts and not decoded, so one given for a date key hides the stored
// date and this returns none.
std::optional<DefaultsDate> UserDefaults::date(const std::string& key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    if (const DefaultsDate* date = std::get_if<DefaultsDate>(&*value)) return *date;
    return std::nullopt;
}

std::optional<DefaultsValue> UserDefaults::argument(const std::string& key) const {
    if (auto found = arguments_.find(key); found != arguments_.end()) return found->second;
    return std::nullopt;
}

void UserDefaults::set(const std::string& key, const DefaultsValue& value) {
    // No stored value is unequal to any value, so a first write always goes through. Variants
    // compare their type too, so 14 and 14.0 differ.
    if (stored(key) == value) return;
    settings_->setValue(QString::fromStdString(key), QString::fromStdString(encode(value)));
    settings_->sync();
    notify();
}

void UserDefaults::remove(const std::string& key) {
    if (!stored(key)) return;
    settings_->remove(QString::fromStdString(key));
    settings_->sync();
    notify();
}

// Changes memory only: nothing is written and no observer is called.
void UserDefaults::registerDefaults(const std::map<std::string, DefaultsValue>& defaults) {
    for (const auto& [key, value] : defaults)
        registered_[key] = value;
}

UserDefaults::ObserverToken UserDefaults::addObserver(Observer observer) {
    // Tokens count upwards and are not reused, so an old token cannot remove a later observer.
    const ObserverToken token = nextToken_++;
    observers_.emplace_back(token, std::move(observer));
    return token;
}

void UserDefaults::removeObserver(ObserverToken token) {
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

void UserDefaults::synchronize() {
    settings_->sync();
}

void UserDefaults::notify() {
    // A copy, so an observer may add or remove observers while it is told.
    const auto observers = observers_;
    // The list is fixed for this round: an observer removed during it is still called if its turn
    // has not come, and one added waits for the next change.
    for (const auto& [token, observer] : observers)
        observer();
}

} // namespace platform
