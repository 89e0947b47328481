/*
 * Keeps a set of settings in step between the defaults store and a file in a chosen folder.
 * start() binds the engine to the store and must come first. A changed setting goes through
 * defaultsChanged() to a delayed write(); a changed file is noticed by the timer, the watcher or
 * the application becoming active, and goes through readIfNewer() to apply(). The file's last seen
 * "modified" date, kept in the store, tells a newer file from one already taken, and isApplying_
 * keeps applied values from being scheduled for writing again.
 */
#include "app/settings/SettingsSync.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>

#include <algorithm>

#include "app/agents/ResumePickerModel.h"
#include "app/model/AppVariant.h"
#include "app/model/UUIDText.h"
#include "app/settings/SettingsSyncClock.h"

namespace velm {

namespace {

QString syncText(const char* text, const char* comment = nullptr) {
    return QCoreApplication::translate("SettingsSync", text, comment);
}

QString qPath(const std::string& path) {
    return QString::fromStdString(path);
}

// The alert that asks which side wins, application-modal.
std::optional<bool> askUseFolderSettings(const std::string& appName) {
    QMessageBox alert(QMessageBox::NoIcon, QString(),
                      syncText("Settings for %1 are already in this folder.",
                                 "Settings sync: turning it on with a folder that has this app's settings")
                          .arg(QString::fromStdString(appName)));
    alert.setWindowModality(Qt::ApplicationModal);
    QPushButton* folder =
        alert.addButton(syncText("Use Folder Settings", "Settings sync: apply the settings in the folder"),
                        QMessageBox::AcceptRole);
    QPushButton* computer = alert.addButton(
        syncText("Use This Computer's Settings", "Settings sync: overwrite the folder with this computer's settings"),
        QMessageBox::AcceptRole);
    QPushButton* cancel = alert.addButton(syncText("Cancel"), QMessageBox::RejectRole);
    alert.setDefaultButton(folder);
    // Escape or closing the alert counts as Cancel and so gives no answer, rather than picking a
    // side.
    alert.setEscapeButton(cancel);
    alert.exec();
    if (alert.clickedButton() == folder) return true;
    if (alert.clickedButton() == computer) return false;
    return std::nullopt;
}

// The static inside the function is built on first use, so shared() and setShared() don't depend
// on the order of static initialisation.
std::shared_ptr<SettingsSync>& sharedSlot() {
    static std::shared_ptr<SettingsSync> engine;
    return engine;
}

// The whole file, or none when it cannot be read; `exists` tells a missing file from one that
// cannot be read.
std::optional<QByteArray> readFile(const QString& path, bool& exists) {
    QFile file(path);
    exists = file.exists();
    if (!exists || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    // An error midway drops the bytes already read, so a partial file is never decoded.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

} // namespace

// Each service left out gets its real counterpart: the clock, the alert and the app's version.
SettingsSync::SettingsSync(Services services)
    : clock_(services.clock ? std::move(services.clock) : std::make_shared<SettingsSyncClock>()),
      ask_(services.ask ? std::move(services.ask) : Question(askUseFolderSettings)),
      version_(services.version.value_or(AppVariant::version())) {}

// Does nothing after stop(), which has already removed the observer and cleared its token.
SettingsSync::~SettingsSync() {
    if (defaults_ && defaultsObserver_) defaults_->removeObserver(*defaultsObserver_);
}

// Makes the engine on first use. The reference is good only while something still holds that
// engine, since setShared() may replace it.
SettingsSync& SettingsSync::shared() {
    auto& engine = sharedSlot();
    if (!engine) engine = std::make_shared<SettingsSync>();
    return *engine;
}

void SettingsSync::setShared(std::shared_ptr<SettingsSync> engine) {
    sharedSlot() = std::move(engine);
}

// May be called again: the observer on the earlier store is removed before the new store takes its
// place. The store is kept as a plain pointer and must outlive the engine's use of it.
void SettingsSync::start(const std::string& app, const std::string& name, std::vector<SyncedSetting> settings,
                         platform::UserDefaults& defaults, std::function<void()> onApply) {
    if (defaults_ && defaultsObserver_) defaults_->removeObserver(*defaultsObserver_);
    appID_ = app;
    appName_ = name;
    settings_ = std::move(settings);
    defaults_ = &defaults;
    onApply_ = onApply ? std::move(onApply) : [] {};
    if (const auto resolved = resolveFolder(); resolved != folder_) {
        folder_ = resolved;
        observers_.notify(SettingsSyncField::folder);
    }
    // Taken before the observer is added, so the first change is compared with the values at the
    // start.
    lastSnapshot_ = snapshot();

    defaultsObserver_ = defaults.addObserver([this] { defaultsChanged(); });
    // Serves as the connection's context: deleting or replacing it disconnects the activation
    // handler.
    activation_ = std::make_unique<QObject>();
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, activation_.get(),
                         [this](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive) applicationBecameActive();
                         });
    // Last, because it reads at once and needs the store, folder and settings set above.
    restart();
}

// Needs a store, a folder and a stored boolean true; a text or number under the key counts as off.
bool SettingsSync::isEnabled() const {
    if (!defaults_ || !folder_) return false;
    const auto enabled = defaults_->object(kEnabledKey);
    const bool* on = enabled ? std::get_if<bool>(&*enabled) : nullptr;
    return on && *on;
}

void SettingsSync::defaultsChanged() {
    // Changes made by apply() are the file's own values and must not be written back.
    if (!isEnabled() || isApplying_) return;
    // Any other setting leaves the snapshot as it was and schedules nothing.
    Snapshot now = snapshot();
    if (now.size() == lastSnapshot_.size() &&
        std::equal(now.begin(), now.end(), lastSnapshot_.begin(), [](const auto& a, const auto& b) {
            return a.first == b.first && SyncedValues::same(a.second, b.second);
        }))
        return;
    lastSnapshot_ = std::move(now);
    scheduleWrite();
}

void SettingsSync::applicationBecameActive() {
    readIfNewer(false);
}

std::optional<std::string> SettingsSync::resolveFolder() const {
    if (!defaults_) return std::nullopt;
    auto path = defaults_->string(kFolderPathKey);
    if (!path || path->empty()) return std::nullopt;
    return path;
}

// Observers are told only when the folder differs from the one in use; an empty text resolves to
// no folder.
void SettingsSync::store(const std::string& folder) {
    defaults_->set(kFolderPathKey, folder);
    const auto resolved = resolveFolder();
    if (resolved == folder_) return;
    folder_ = resolved;
    observers_.notify(SettingsSyncField::folder);
}

// Turns sync on for `folder`, asking which side wins if the app's file is already there. Without a
// file, this computer's settings are written.
void SettingsSync::enable(const std::string& folder, QWidget*) {
    if (!defaults_) return;
    syncID();
    // The folder is stored only once the answer is known: after Cancel the earlier folder, the
    // switch, the timer and the watch stay as they were.
    bool writeOwn = true;
    if (QFileInfo::exists(qPath(SettingsSyncFile::path(folder, appID_)))) {
        const auto useFolder = ask_(appName_);
        if (!useFolder) return;
        writeOwn = !*useFolder;
    }
    store(folder);
    defaults_->set(kEnabledKey, true);
    // With no date remembered, the read in restart() applies the folder's file however old it is.
    // When this computer wins, write() remembers its new date first, so that read applies nothing.
    defaults_->remove(kLastModifiedKey);
    if (writeOwn) write();
    restart();
}

// Drops the timer and the watcher before looking at the switch, so turning sync off ends both.
// When on, it reads once at once and then at each interval, so a folder that appears later is
// found by a later read.
void SettingsSync::restart() {
    timer_.reset();
    watcher_.reset();
    if (!isEnabled()) {
        setStatus(Off{});
        return;
    }
    readIfNewer(false);
    timer_ = clock_->every(kReadInterval, [this] { readIfNewer(false); });
    // Only inside a chosen folder that is there: a folder on a drive that is not mounted yet must
    // not be made again on the disk beneath it.
    if (folderExists()) QDir().mkpath(qPath(SettingsSyncFile::directory(*folder_)));
    watch();
}

void SettingsSync::watch() {
    // The folder's watch reports files made, removed and renamed (how both sides replace the file);
    // the file's own watch reports a rewrite in place. A replaced file ends its watch, so each event
    // adds the paths again.
    if (!watcher_) {
        // There is nothing to watch until the directory exists; the timer and activation still
        // read. The folder must be set before this is called.
        if (!QFileInfo(qPath(SettingsSyncFile::directory(*folder_))).isDir()) return;
        watcher_ = std::make_unique<QFileSystemWatcher>();
        QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, watcher_.get(),
                         [this] { watchedPathChanged(); });
        QObject::connect(watcher_.get(), &QFileSystemWatcher::fileChanged, watcher_.get(),
                         [this] { watchedPathChanged(); });
    }
    const QStringList watched = watcher_->directories() + watcher_->files();
    for (const QString& path : {qPath(SettingsSyncFile::directory(*folder_)), qPath(filePath())})
        if (!watched.contains(path) && QFileInfo::exists(path)) watcher_->addPath(path);
}

void SettingsSync::watchedPathChanged() {
    readIfNewer(false);
    // The read may have written the file again, or turned sync off on the way.
    if (watcher_ && folder_) watch();
}

std::vector<std::string> SettingsSync::watchedPaths() const {
    std::vector<std::string> paths;
    if (!watcher_) return paths;
    for (const QString& path : watcher_->directories() + watcher_->files())
        paths.push_back(path.toStdString());
    return paths;
}

bool SettingsSync::folderExists() const {
    return folder_ && QFileInfo(qPath(*folder_)).isDir();
}

std::string SettingsSync::filePath() const {
    return SettingsSyncFile::path(*folder_, appID_);
}

// The one way from file to store. A missing file inside an existing folder is made from this
// computer's settings.
void SettingsSync::readIfNewer(bool force) {
    if (!isEnabled()) return;
    if (!folderExists()) return setStatus(WaitingForFolder{});
    bool exists = false;
    const auto bytes = readFile(qPath(filePath()), exists);
    if (!bytes) {
        // The file is there but can't be read now, so it is left alone and tried again at the next
        // read.
        if (exists) return setStatus(WaitingForFolder{});
        return write();
    }
    const auto decoded = SettingsSyncFile::decode(*bytes, appID_);
    const auto* contents = std::get_if<SettingsSyncFile::Contents>(&decoded);
    // Without a "modified" date there is no telling whether the file is newer, so it counts as
    // unreadable.
    if (!contents || !contents->modified) return setStatus(Unreadable{});
    const auto last = lastModified();
    // Strictly newer: if both dates are 12:00:05 nothing is applied, which is how this computer's
    // own write is passed over.
    if (force || !last || *contents->modified > *last) {
        apply(contents->root);
        remember(*contents->modified);
    }
    setStatus(Synced{clock_->now()});
}

// Shared settings come from "settings", the others from this system's object in "system_settings".
// A missing object reads as empty and changes nothing.
void SettingsSync::apply(const QJsonObject& root) {
    const QJsonObject shared = root.value(QLatin1String("settings")).toObject();
    const QJsonObject sections = root.value(QLatin1String("system_settings")).toObject();
    const QJsonObject own = sections.value(QLatin1String(SettingsSyncFile::kSystem)).toObject();
    isApplying_ = true;
    for (const SyncedSetting& setting : settings_) {
        const QJsonObject& from = setting.scope == SyncedSetting::Scope::shared ? shared : own;
        const QJsonValue value = from.value(QString::fromStdString(setting.key));
        // A key the file lacks, or holds as null, keeps this computer's value.
        if (value.isUndefined() || value.isNull()) continue;
        // Equal values are not written again, which spares their observers a needless change.
        if (const auto current = setting.read(); current && SyncedValues::same(*current, value)) continue;
        setting.write(value);
    }
    // The applied values become the baseline while isApplying_ is still set, so the next change of
    // an unrelated key finds no difference.
    lastSnapshot_ = snapshot();
    onApply_();
    isApplying_ = false;
}

// Reads before writing, so a newer file is applied first and not overwritten by older values. If
// the read fails, its status stays and nothing is written.
void SettingsSync::syncNow() {
    if (!isEnabled()) return;
    readIfNewer(false);
    if (std::holds_alternative<Unreadable>(status_) || std::holds_alternative<WaitingForFolder>(status_)) return;
    write();
}

// Starts from the file's present root and merges this computer's values into it, then replaces the
// file. With no file, the root starts empty.
void SettingsSync::write() {
    if (!isEnabled()) return;
    if (!folderExists()) return setStatus(WaitingForFolder{});
    const QString path = qPath(filePath());
    bool exists = false;
    QJsonObject root;
    if (const auto bytes = readFile(path, exists)) {
        const auto decoded = SettingsSyncFile::decode(*bytes, appID_);
        const auto* contents = std::get_if<SettingsSyncFile::Contents>(&decoded);
        // A file that doesn't decode is reported and left as it is, not overwritten.
        if (!contents) return setStatus(Unreadable{});
        root = contents->root;
    } else if (exists) {
        // An existing file that can't be read must not be taken for a missing one, or its contents
        // would be replaced.
        return setStatus(WaitingForFolder{});
    }

    QJsonObject shared, system;
    for (const SyncedSetting& setting : settings_)
        if (const auto value = setting.read())
            (setting.scope == SyncedSetting::Scope::shared ? shared : system).insert(QString::fromStdString(setting.key),
                                                                                   *value);

    // Never a "modified" at or before the file's: a computer whose clock runs behind still records
    // a later change.
    Date modified = SettingsSyncFile::wholeSeconds(clock_->now());
    // With the clock at 12:00:05 and the file at 12:00:09, the new date is 12:00:10. Equal dates
    // also move on by a second, because readers take only a strictly newer file.
    if (const QJsonValue existing = root.value(QLatin1String("modified")); existing.isString())
        if (const auto file = SettingsSyncFile::parseDate(existing.toString()); file && *file >= modified)
            modified = SettingsSyncFile::wholeSeconds(*file) + std::chrono::seconds(1);

    const QJsonObject merged =
        SettingsSyncFile::merged(root, appID_, shared, system, modified, version_, syncID());
    // QSaveFile writes beside the target and puts the new file in place at commit(), so a failed
    // write leaves the earlier file whole.
    QSaveFile file(path);
    if (!QDir().mkpath(qPath(SettingsSyncFile::directory(*folder_))) || !file.open(QIODevice::WriteOnly) ||
        file.write(SettingsSyncFile::serialised(merged)) < 0 || !file.commit())
        return setStatus(WaitingForFolder{});
    // Remembering the date just written keeps the next read from taking this file for news.
    remember(modified);
    setStatus(Synced{clock_->now()});
}

// Each call puts a new delayed write in the place of the one held before; writePending_ tells
// stop() that a change has not reached the file.
void SettingsSync::scheduleWrite() {
    writePending_ = true;
    pendingWrite_ = clock_->after(kWriteDelay, [this] {
        writePending_ = false;
        write();
    });
}

// Writes a pending change at once instead of losing it, while the store is still bound, then lets
// go of the timer, watcher, activation handler and observer. start() can bind the engine again.
void SettingsSync::stop() {
    if (writePending_) {
        writePending_ = false;
        pendingWrite_.reset();
        write();
    }
    pendingWrite_.reset();
    timer_.reset();
    watcher_.reset();
    activation_.reset();
    if (defaults_ && defaultsObserver_) defaults_->removeObserver(*defaultsObserver_);
    defaultsObserver_.reset();
}

std::optional<SettingsSync::Date> SettingsSync::lastModified() const {
    if (!defaults_) return std::nullopt;
    return defaults_->date(kLastModifiedKey);
}

void SettingsSync::remember(Date date) {
    defaults_->set(kLastModifiedKey, date);
}

// Makes the identifier once and stores it, so later calls return the same text. enable() asks for
// it before its question, so it exists even after Cancel.
std::string SettingsSync::syncID() {
    if (!defaults_) return {};
    if (auto stored = defaults_->string(kSyncIDKey)) return *stored;
    std::string id = UUIDText::random();
    // The unsigned char matters: toupper() is undefined for negative values other than EOF.
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    defaults_->set(kSyncIDKey, id);
    return id;
}

// The prefixes keep a shared setting apart from a system one with the same key. Settings without a
// value are left out, so losing a value also counts as a change.
SettingsSync::Snapshot SettingsSync::snapshot() const {
    Snapshot snapshot;
    for (const SyncedSetting& setting : settings_)
        if (auto value = setting.read())
            snapshot[(setting.scope == SyncedSetting::Scope::shared ? "s." : "m.") + setting.key] = *value;
    return snapshot;
}

void SettingsSync::setStatus(Status status) {
    observers_.assign(status_, std::move(status), SettingsSyncField::status);
}

// Off gives an empty text. The time since the sync is worked out against `now`, so the caller must
// ask again for the phrase to age.
QString syncStatusText(const SettingsSync::Status& status, ModelClock::Date now, const std::string& locale) {
    if (const auto* synced = std::get_if<SettingsSync::Synced>(&status))
        return syncText("Last synced %1", "Settings › General › Sync Settings: status, e.g. Last synced 2 minutes ago")
            .arg(QString::fromStdString(relativeDatePhrase(synced->date, now, locale)));
    if (std::holds_alternative<SettingsSync::WaitingForFolder>(status))
        return syncText("Waiting for the folder",
                          "Settings › General › Sync Settings: status when the folder is missing or offline");
    if (std::holds_alternative<SettingsSync::Unreadable>(status))
        return syncText("Couldn't read the settings in the folder",
                          "Settings › General › Sync Settings: status when the file is invalid");
    return {};
}

// Only an unreadable file is marked as danger; waiting for a folder is not, as later reads try it
// again.
bool syncStatusIsDanger(const SettingsSync::Status& status) {
    return std::holds_alternative<SettingsSync::Unreadable>(status);
}

} // namespace velm
