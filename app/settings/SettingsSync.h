#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QJsonObject>
#include <QJsonValue>

#include "app/model/ModelClock.h"
#include "app/model/ObserverList.h"
#include "app/settings/SettingsSyncFile.h"
#include "app/settings/SyncedSetting.h"
#include "platform/defaults/UserDefaults.h"

class QFileSystemWatcher;
class QObject;
class QWidget;

namespace velm {

// What a view of the sync may watch.
enum class SettingsSyncField { status, folder };

// Keeps the synced settings in step with the file in the chosen folder: reads it at start, when the
// application becomes active, every 300 seconds and whenever the folder or the file changes, and
// applies it when its "modified" is later than the one last seen here; writes it 2 seconds after
// the last local change of a synced setting. The newest "modified" wins, and a write never records
// one that is not later than the file's, so a computer whose clock runs behind still wins with a
// newer change. Main thread only.
class SettingsSync {
public:
    using Date = ModelClock::Date;

    // The last read or write succeeded, at that clock time.
    struct Synced {
        Date date;
        bool operator==(const Synced&) const = default;
    };
    // Sync is off, or has no folder.
    struct Off {
        bool operator==(const Off&) const = default;
    };
    // The chosen folder is missing, the file is there but cannot be read, or writing failed.
    struct WaitingForFolder {
        bool operator==(const WaitingForFolder&) const = default;
    };
    // The file is refused, or has no usable "modified".
    struct Unreadable {
        bool operator==(const Unreadable&) const = default;
    };
    using Status = std::variant<Synced, Off, WaitingForFolder, Unreadable>;

    // Which side wins when sync is switched on with a folder that already holds the file: true for
    // the folder's settings, false for this computer's, none for Cancel.
    using Question = std::function<std::optional<bool>(const std::string& appName)>;

    struct Services {
        // The clock and the timers; the system clock and Qt timers when none is given.
        std::shared_ptr<ModelClock> clock;
        // The question; an application-modal alert when none is given.
        Question ask;
        // The version written into the file; the application's when none is given.
        std::optional<std::string> version;
    };

    // The user-defaults keys the engine owns.
    static constexpr char kEnabledKey[] = "settingsSync.enabled";
    static constexpr char kFolderPathKey[] = "settingsSync.folderPath";
    static constexpr char kLastModifiedKey[] = "settingsSync.lastModified";
    static constexpr char kSyncIDKey[] = "settingsSync.syncID";

    static constexpr auto kReadInterval = std::chrono::seconds(300);
    static constexpr auto kWriteDelay = std::chrono::seconds(2);

    explicit SettingsSync(Services services = {});
    ~SettingsSync();
    SettingsSync(const SettingsSync&) = delete;
    SettingsSync& operator=(const SettingsSync&) = delete;

    // The application's engine, made with the standard services on first use. `setShared` puts
    // another one in its place (tests; none brings back a fresh standard one on the next use).
    static SettingsSync& shared();
    static void setShared(std::shared_ptr<SettingsSync> engine);

    // Called once at launch: takes the application id that names the file, the short name for the
    // question, the synced settings, the store (which must outlive the engine's use of it) and the
    // action after a file was applied; then follows the store's changes and the application's
    // activation, and restarts.
    void start(const std::string& app, const std::string& name, std::vector<SyncedSetting> settings,
               platform::UserDefaults& defaults, std::function<void()> onApply);

    const Status& status() const { return status_; }
    // The chosen folder as stored; none until one was chosen (or before start).
    const std::optional<std::string>& folder() const { return folder_; }
    // "settingsSync.enabled" is true and a folder is set.
    bool isEnabled() const;
    platform::UserDefaults* defaults() const { return defaults_; }
    const std::string& appName() const { return appName_; }
    ObserverList<SettingsSyncField>& observers() { return observers_; }

    // Switches sync on with a folder the user just chose. When the folder already holds the file,
    // the question decides which side wins; Cancel leaves everything as it was (the earlier folder,
    // the switch, the timer and the watch). The window is the one the choice came from; the
    // question does not use it.
    void enable(const std::string& folder, QWidget* presentingIn = nullptr);
    // Stops the timer and the watch and, when enabled, reads and starts them again; else the status
    // is off.
    void restart();
    // Reads the file and applies it when it is newer than the one last seen (or whatever it is,
    // with `force`). A missing file is written from this computer's values.
    void readIfNewer(bool force = false);
    // "Sync Now": a read and, unless that found the folder missing or the file refused, a write.
    void syncNow();
    // Lays this computer's values over the file and writes it.
    void write();
    // The write, 2 seconds after the last of a burst of calls.
    void scheduleWrite();
    // The application became active.
    void applicationBecameActive();
    // The application quits: a write still waiting for its delay is made now, and the timers, the
    // watch and the observers end while the application object is still there.
    void stop();

    // The "modified" of the last file applied or written here; none before the first.
    std::optional<Date> lastModified() const;
    // This installation's id in the file: a random upper-case UUID, made once and kept.
    std::string syncID();

    // The paths under watch: the "Orvane Settings" folder and the file (when they exist).
    std::vector<std::string> watchedPaths() const;

private:
    using Snapshot = std::map<std::string, QJsonValue>;

    std::optional<std::string> resolveFolder() const;
    void store(const std::string& folder);
    void apply(const QJsonObject& root);
    Snapshot snapshot() const;
    void remember(Date date);
    void setStatus(Status status);
    void defaultsChanged();
    void watch();
    void watchedPathChanged();
    bool folderExists() const;
    std::string filePath() const;

    std::shared_ptr<ModelClock> clock_;
    Question ask_;
    std::string version_;

    Status status_ = Off{};
    std::optional<std::string> folder_;
    std::string appID_ = "velm";
    std::string appName_ = "Velm";
    std::vector<SyncedSetting> settings_;
    std::function<void()> onApply_ = [] {};
    platform::UserDefaults* defaults_ = nullptr;
    Snapshot lastSnapshot_;
    bool isApplying_ = false;
    std::unique_ptr<ScheduledWork> pendingWrite_;
    bool writePending_ = false;
    std::unique_ptr<ScheduledWork> timer_;
    std::unique_ptr<QFileSystemWatcher> watcher_;
    std::optional<platform::UserDefaults::ObserverToken> defaultsObserver_;
    // The receiver of the application's activation; replaced at each start.
    std::unique_ptr<QObject> activation_;
    ObserverList<SettingsSyncField> observers_;
};

// The short text of a status for the settings page, and whether it is shown as a danger. A synced
// status reads "Last synced 2 minutes ago", relative to `now` in `locale` (an ICU locale name; empty
// for the default one).
QString syncStatusText(const SettingsSync::Status& status, ModelClock::Date now, const std::string& locale = {});
bool syncStatusIsDanger(const SettingsSync::Status& status);

} // namespace velm
