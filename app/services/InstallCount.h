#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QByteArray>
#include <QNetworkRequest>
#include <QUrl>

#include "app/model/ModelClock.h"
#include "app/model/ObserverList.h"
#include "app/services/ServiceSettings.h"
#include "app/services/SystemVersion.h"

namespace platform {
class UserDefaults;
}

namespace velm {

// The daily count's protocol: the installation id, the day, the body.
namespace InstallPing {

// The fixed head of the hashed text. Every installation id derives from it: it never changes.
inline constexpr std::string_view idNamespace = "orvane-velm install ids\n";

// {"install","os","platform","product","version"} as compact JSON with sorted keys.
QByteArray body(const std::string& install, const std::string& version, const SystemVersion& os);
// The UTC calendar day of a moment, "YYYY-MM-DD".
std::string day(std::chrono::system_clock::time_point date);
// Major.minor, and .patch when it is above 0.
std::string systemVersion(const SystemVersion& version);
// This computer's id (/etc/machine-id), trimmed and lowercased; none when there is none.
std::optional<std::string> machineID();
// The one-way installation id: the first 16 bytes of the SHA-256 of the namespace, the product, a
// line feed and the machine id, with a UUID's version-4 and variant bits, written as a lowercase
// UUID. Only the hash of the machine id ever leaves the computer.
std::string installationID(const std::string& product, const std::string& machineID);
// 36 characters that read as a UUID and are all lowercase.
bool isValid(const std::string& text);
// Whether an answer to the count means it was delivered: any HTTP answer but a server failure
// (5xx) or "too many requests" (429), which ask for the next hourly try.
bool isDelivered(const std::optional<int>& status);

} // namespace InstallPing

struct InstallCountServices {
    platform::UserDefaults* defaults = nullptr;
    std::shared_ptr<ModelClock> clock;
    // Where the count goes; none when the site is not configured, and then nothing is sent.
    std::optional<QUrl> endpoint;
    bool endpointGiven = false;
    // Sends one count and answers whether it was delivered.
    std::function<void(const QNetworkRequest&, const QByteArray& body, std::function<void(bool)> delivered)> transport;
    std::function<std::optional<std::string>()> machineID;
    // Counting is allowed at all: not under tests, not offline.
    std::optional<bool> mayCount;
    std::string version;
    std::optional<SystemVersion> system;

    InstallCountServices resolved() const;
};

// The daily count of this installation: the user's switch, the installation id and the hourly
// loop that sends the day's count once it is due. Main thread only.
class InstallCount {
public:
    static constexpr std::chrono::seconds firstTry{60};
    static constexpr std::chrono::seconds tryInterval{3600};

    explicit InstallCount(InstallCountServices services);
    ~InstallCount();
    InstallCount(const InstallCount&) = delete;
    InstallCount& operator=(const InstallCount&) = delete;

    static InstallCount& shared();

    bool mayCount() const { return *services_.mayCount; }
    bool isOn() const;
    void setOn(bool on);
    // The installation id: from the machine id when there is one, else the stored random one
    // (made and stored on first need, or when the stored one is not valid).
    std::string install();

    void start();
    bool isLooping() const { return task_ != nullptr; }
    // Sends the count of `now`'s UTC day unless it was delivered already; `done` runs after.
    void sendIfDue(std::chrono::system_clock::time_point now, std::function<void()> done = {});

    ObserverList<int>& observers() { return observers_; }

private:
    void loopStep();

    InstallCountServices services_;
    std::unique_ptr<ScheduledWork> task_;
    ObserverList<int> observers_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace velm
