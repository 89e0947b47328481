#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QUrl>

#include "app/model/ModelClock.h"
#include "app/model/ObserverList.h"
#include "app/services/ServiceRequest.h"
#include "app/services/ServiceSettings.h"
#include "app/services/UpdateManifest.h"

namespace platform {
class UserDefaults;
}

namespace velm {

// How the checker tells the user. Each alert calls `closed` once the user closed it; a check is not
// over before that.
struct UpdatePresenter {
    std::function<void(const UpdateManifest&, std::function<void()> closed)> available;
    std::function<void(std::function<void()> closed)> upToDate;
    std::function<void(std::function<void()> closed)> checkFailed;
    // A check the user asked for in a build that names no site.
    std::function<void(std::function<void()> closed)> notConfigured;
};

// What the checker reaches outside itself. `resolved` fills what is left empty with the
// application's own.
struct UpdatesServices {
    platform::UserDefaults* defaults = nullptr;
    std::shared_ptr<ModelClock> clock;
    // The manifest's address; none when the site is not configured, and then nothing is fetched.
    std::optional<QUrl> manifestURL;
    bool manifestURLGiven = false;
    HttpTransport transport;
    UpdatePresenter alerts;
    std::optional<int64_t> build;
    std::optional<SystemVersion> system;
    std::optional<bool> offline;

    UpdatesServices resolved() const;
};

// The update checker: fetches the maker's manifest once a day in the background (and when the user
// asks), decides whether a newer build runs here and tells the user as often as the rules allow.
// Main thread only.
class Updates {
public:
    enum class Field { available, isChecking, lastChecked, checksAutomatically };
    using Date = std::chrono::system_clock::time_point;

    // A background step runs this long after start, then every `stepInterval`.
    static constexpr std::chrono::seconds firstStep{60};
    static constexpr std::chrono::seconds stepInterval{3600};
    // A check is due once this long has passed since the last successful one.
    static constexpr std::chrono::seconds checkInterval{86340};
    // A critical update is told again after this long.
    static constexpr std::chrono::seconds criticalRepeat{14400};

    explicit Updates(UpdatesServices services);
    ~Updates();
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    // The application's checker over the standard store and the configured site.
    static Updates& shared();
    // Sets the alerts of the shared checker before its first use (the shell's alerts install
    // updates with the self-updater).
    static void configureShared(UpdatePresenter alerts);

    // The manifest's address on a site: "updates/velm-linux.json".
    static QUrl manifestURL(const Site& site);

    // Starts (or restarts) the background loop; with the offline launch argument it starts none.
    void start();
    bool isLooping() const { return task_ != nullptr; }
    // One background step; `done` runs when it is over (after any alert it showed).
    void tick(std::function<void()> done = {});
    // One check; a check while one runs returns at once. `done` runs when it is over.
    void check(bool userInitiated, std::function<void()> done = {});

    struct FetchResult {
        bool ok = false;
        std::optional<UpdateManifest> manifest;
    };
    // One fetch of the manifest: 200 with a manifest, 404 as none, anything else fails.
    void fetch(std::function<void(FetchResult)> done);

    bool checksAutomatically() const;
    void setChecksAutomatically(bool on);
    // Tells the views to read the switch again after it was changed behind the checker's back.
    void reloadSettings();

    const std::optional<UpdateManifest>& available() const { return available_; }
    bool isChecking() const { return isChecking_; }
    const std::optional<Date>& lastChecked() const { return lastChecked_; }
    ObserverList<Field>& observers() { return observers_; }

private:
    void finish(bool userInitiated, bool wasCheckedSinceLaunch, FetchResult result, std::function<void()> done);
    void endCheck(std::function<void()> done);
    void loopStep();

    UpdatesServices services_;
    std::optional<UpdateManifest> available_;
    bool isChecking_ = false;
    std::optional<Date> lastChecked_;
    std::unique_ptr<ScheduledWork> task_;
    bool checkedSinceLaunch_ = false;
    ObserverList<Field> observers_;
    // Callbacks that outlive the checker find this gone and do nothing.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace velm
