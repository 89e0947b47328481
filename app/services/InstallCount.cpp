/*
 * Sends at most one delivered count per UTC day, retrying hourly until an answer settles it.
 * start() schedules the first step; each step calls sendIfDue(), whose completion schedules the
 * next one. The stored day is written after delivery, so a failed try leaves the day due.
 * Callbacks hold a weak reference to life_ and do nothing once the object is gone.
 */
#include "app/services/InstallCount.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QUuid>

#include <ctime>
#include <random>

#include "app/model/AppVariant.h"
#include "app/services/BootClock.h"
#include "app/services/ServiceRequest.h"
#include "app/services/Website.h"
#include "platform/defaults/UserDefaults.h"

namespace velm {

namespace {

constexpr const char* kSwitch = "countInstallation";
constexpr const char* kStoredID = "installationNumber";
constexpr const char* kCountedDay = "installationCountedDay";

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string lowercase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// Expects 16 bytes, whose 32 hex digits are cut into groups of 8, 4, 4, 4 and 12.
std::string uuidText(const QByteArray& bytes16) {
    const QByteArray hex = bytes16.toHex();
    return (hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' + hex.mid(20, 12))
        .toStdString();
}

std::string randomID() {
    return lowercase(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
}

} // namespace

QByteArray InstallPing::body(const std::string& install, const std::string& version, const SystemVersion& os) {
    QJsonObject object;
    object.insert(QStringLiteral("install"), QString::fromStdString(install));
    object.insert(QStringLiteral("os"), QString::fromStdString(systemVersion(os)));
    object.insert(QStringLiteral("platform"), QStringLiteral("linux"));
    object.insert(QStringLiteral("product"), QStringLiteral("velm"));
    object.insert(QStringLiteral("version"), QString::fromStdString(version));
    // QJsonObject keeps its keys sorted.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The day turns at midnight UTC, not local time: 01:30 in a UTC+2 zone still belongs to the
// previous day.
std::string InstallPing::day(std::chrono::system_clock::time_point date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    return text;
}

std::string InstallPing::systemVersion(const SystemVersion& version) {
    return version.text();
}

std::optional<std::string> InstallPing::machineID() {
    std::string id = lowercase(QString::fromLatin1(QSysInfo::machineUniqueId()).trimmed().toStdString());
    if (id.empty()) return std::nullopt;
    return id;
}

std::string InstallPing::installationID(const std::string& product, const std::string& machineID) {
    const std::string text = std::string(idNamespace) + product + "\n" + machineID;
    QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).left(16);
    // The masks keep the low bits and overwrite the high ones: 0xAB in byte 6 becomes 0x4B, and
    // 0xFF in byte 8 becomes 0xBF.
    digest[6] = char((uint8_t(digest[6]) & 0x0F) | 0x40);
    digest[8] = char((uint8_t(digest[8]) & 0x3F) | 0x80);
    return uuidText(digest);
}

// Checks length, dash positions and lowercase hex digits, but not the version or variant bits.
bool InstallPing::isValid(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// No status means no answer arrived. A 404 counts as delivered and ends the day's tries, while 429
// and 503 do not.
bool InstallPing::isDelivered(const std::optional<int>& status) {
    if (!status) return false;
    return !(*status >= 500 || *status == 429);
}

// Fills in just what the caller left unset, so tests can replace single services. mayCount holds a
// value afterwards, which InstallCount relies on when it dereferences it.
InstallCountServices InstallCountServices::resolved() const {
    InstallCountServices out = *this;
    if (!out.defaults) out.defaults = &platform::UserDefaults::standard();
    if (!out.clock) out.clock = bootClock();
    // The flag tells "not given" from "given as none": a caller that sets it with an empty
    // endpoint gets no default and sends nothing.
    if (!out.endpointGiven) {
        if (const auto& site = Site::shared()) out.endpoint = InstallPing::endpoint(*site);
        out.endpointGiven = true;
    }
    if (!out.transport) {
        out.transport = [](const QNetworkRequest& request, const QByteArray& body, std::function<void(bool)> delivered) {
            ServiceRequest::ephemeral()(request, "POST", body, [delivered](std::optional<HttpAnswer> answer) {
                delivered(InstallPing::isDelivered(answer ? std::optional<int>(answer->status) : std::nullopt));
            });
        };
    }
    if (!out.machineID) out.machineID = InstallPing::machineID;
    if (!out.mayCount) out.mayCount = !AppVariant::isTesting() && !AppVariant::isOffline();
    if (out.version.empty()) out.version = AppVariant::version();
    if (!out.system) out.system = SystemVersion::running();
    return out;
}

InstallCount::InstallCount(InstallCountServices services) : services_(services.resolved()) {}

InstallCount::~InstallCount() = default;

InstallCount& InstallCount::shared() {
    // Allocated and not deleted, so its destructor does not run during shutdown.
    static InstallCount* count = new InstallCount(InstallCountServices{});
    return *count;
}

// A missing value, or one that is not a bool, counts as on.
bool InstallCount::isOn() const {
    const auto value = services_.defaults->object(kSwitch);
    if (value)
        if (const bool* on = std::get_if<bool>(&*value)) return *on;
    return true;
}

void InstallCount::setOn(bool on) {
    // Stored before the observers are told, so one that calls isOn() sees the new value.
    services_.defaults->set(kSwitch, on);
    observers_.notify(0);
}

// An id derived from the machine id is worked out on each call and not stored. The random one has
// to be stored, or each count would look like a new installation.
std::string InstallCount::install() {
    if (const auto machine = services_.machineID()) return InstallPing::installationID("velm", *machine);
    if (const auto stored = services_.defaults->string(kStoredID); stored && InstallPing::isValid(*stored))
        return *stored;
    const std::string made = randomID();
    services_.defaults->set(kStoredID, made);
    return made;
}

void InstallCount::start() {
    if (!mayCount()) return;
    // Calling start() again drops the pending try and begins a new wait of 60 seconds.
    task_.reset();
    std::weak_ptr<int> life = life_;
    task_ = services_.clock->after(firstTry, [this, life] {
        if (!life.expired()) loopStep();
    });
}

void InstallCount::loopStep() {
    std::weak_ptr<int> life = life_;
    sendIfDue(services_.clock->now(), [this, life] {
        if (life.expired()) return;
        // The next hour begins when the try has finished, so the loop's tries do not overlap. A
        // switched-off count finishes at once and the loop goes on, so switching it on takes
        // effect at the next step.
        task_ = services_.clock->after(tryInterval, [this, life] {
            if (!life.expired()) loopStep();
        });
    });
}

void InstallCount::sendIfDue(std::chrono::system_clock::time_point now, std::function<void()> done) {
    // Holds done by reference, so it may run just on the early returns, before done is moved into
    // the transport's callback.
    const auto finished = [&done] {
        if (done) done();
    };
    if (!mayCount() || !isOn() || !services_.endpoint) return finished();
    const std::string today = InstallPing::day(now);
    // Compares for equality, so an absent day is due, and so is a stored day that lies ahead after
    // the system clock was set back.
    if (services_.defaults->string(kCountedDay) == today) return finished();
    QNetworkRequest request = ServiceRequest::make(*services_.endpoint, false);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // install() may create and store an id, so it comes after the checks: while counting is off or
    // already done, nothing is written.
    const QByteArray body = InstallPing::body(install(), services_.version, *services_.system);
    std::weak_ptr<int> life = life_;
    // The day is captured with the request, so an answer that arrives after midnight marks the day
    // that was sent and the new day stays due.
    services_.transport(request, body, [this, life, today, done = std::move(done)](bool delivered) {
        if (life.expired()) return;
        if (delivered) services_.defaults->set(kCountedDay, today);
        if (done) done();
    });
}

} // namespace velm
