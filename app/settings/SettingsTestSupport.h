#pragma once

#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/VelmSettings.h"
#include "app/settings/SettingsWindowServices.h"
#include "platform/defaults/UserDefaults.h"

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
