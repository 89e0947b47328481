#pragma once

// A sync engine over a scratch settings store and a scratch folder, with the clock driven by hand
// and the question answered from a script.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ModelTestSupport.h"
#include "app/model/VelmSettings.h"
#include "app/settings/SettingsSync.h"
#include "app/settings/SettingsSyncFile.h"
#include "app/settings/SettingsWindowServices.h"
#include "app/settings/VelmSettingsSync.h"
#include "platform/defaults/UserDefaults.h"

namespace velm::test_support {

inline SettingsSync::Date at(const char* internetDate) {
    return *SettingsSyncFile::parseDate(QString::fromLatin1(internetDate));
}

inline QByteArray readBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

inline const QJsonObject readObject(const std::string& path) {
    return QJsonDocument::fromJson(readBytes(path)).object();
}

inline void writeBytes(const std::string& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
    QFile file(QString::fromStdString(path));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

inline void writeObject(const std::string& path, const QJsonObject& root) {
    writeBytes(path, QJsonDocument(root).toJson());
}

// Runs the event loop until `done` holds, for at most `limit`; answers whether it held.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// One computer: its settings store, its engine and a chosen folder (made by `makeFolder`).
struct SyncComputer {
    explicit SyncComputer(const QString& storePath)
        : defaults(storePath, {}), clock(std::make_shared<ManualClock>()) {
        Defaults::registerDefaults(defaults);
        SettingsSync::Services services;
        services.clock = clock;
        services.ask = [this](const std::string& name) {
            asked.push_back(name);
            if (answers.empty()) return std::optional<bool>();
            const auto answer = answers.front();
            answers.pop_front();
            return answer;
        };
        services.version = "1.2.3";
        sync = std::make_unique<SettingsSync>(std::move(services));
    }

    void start() {
        sync->start("velm", "Velm", VelmSettingsSync::settings(defaults), defaults, [this] { ++applied; });
    }
    // The folder stored and sync switched on, as an earlier run would have left them.
    void storeEnabled(const std::string& folder) {
        defaults.set(SettingsSync::kFolderPathKey, folder);
        defaults.set(SettingsSync::kEnabledKey, true);
    }
    // Moves the clock forward to `date`, running what falls due on the way.
    void clockTo(SettingsSync::Date date) { clock->advance(date - clock->now()); }

    platform::UserDefaults defaults;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<SettingsSync> sync;
    std::vector<std::string> asked;
    std::deque<std::optional<bool>> answers;
    int applied = 0;
};

// A scratch folder with one computer in it; `folder` is the chosen folder (not made yet).
struct SyncFixture {
    SyncFixture() : computer(dir.filePath("settings.ini")) {}

    std::string path(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }
    std::string fileIn(const std::string& chosen) const { return SettingsSyncFile::path(chosen, "velm"); }
    std::string makeFolder(const char* name) const {
        QDir().mkpath(QString::fromStdString(path(name)));
        return path(name);
    }

    QTemporaryDir dir;
    SyncComputer computer;
};

} // namespace velm::test_support

namespace velm::settingstest {

// A fresh settings store in a scratch folder, with the application's fallbacks registered, and
// services that record what the pages ask of the application.
struct SettingsFixture {
    QTemporaryDir dir;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::vector<Appearance> applied;
    // What the folder chooser was asked, and the answers it gives in turn (none: Cancel).
    struct Asked {
        std::string start;
        QString message;
    };
    std::vector<Asked> asked;
    std::vector<std::optional<std::string>> answers;

    SettingsFixture() { reopen(); }

    // A store over the same file, as the next launch sees it.
    void reopen() {
        defaults.reset();
        defaults = std::make_unique<platform::UserDefaults>(dir.filePath(QStringLiteral("settings.ini")),
                                                            QStringList());
        Defaults::registerDefaults(*defaults);
    }

    SettingsWindowServices services() {
        SettingsWindowServices s;
        s.defaults = defaults.get();
        s.displayName = "Orvane Velm";
        s.loginShell = "/usr/bin/zsh";
        s.applyAppearance = [this](Appearance a) { applied.push_back(a); };
        s.chooseFolder = [this](const std::string& start, const QString& message) -> std::optional<std::string> {
            asked.push_back({start, message});
            if (answers.empty()) return std::nullopt;
            auto answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
        return s.resolved();
    }

    // A folder of the scratch folder that exists.
    std::string folder(const QString& name) {
        QDir(dir.path()).mkpath(name);
        return dir.filePath(name).toStdString();
    }
};

} // namespace velm::settingstest
