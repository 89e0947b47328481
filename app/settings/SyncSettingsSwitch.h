#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "app/model/ObserverList.h"

namespace velm {

class SettingsSync;

enum class SyncSettingsSwitchField { isOn, isChoosing };

// The controller behind the "Keep settings in a folder" switch: turning it on asks for a folder
// first, turning it off switches the sync off, and the switch always settles on what the engine
// reports. Lives as long as its settings window; main thread only.
class SyncSettingsSwitch {
public:
    // Shows a folder chooser opening in `start` (when given), over `window` (when given), and calls
    // `done` once, later on the main thread, with the chosen folder or none.
    using Chooser = std::function<void(const std::optional<std::string>& start, QWidget* window,
                                       std::function<void(std::optional<std::string>)> done)>;

    explicit SyncSettingsSwitch(SettingsSync& sync, Chooser chooser = folderPanel);
    ~SyncSettingsSwitch();
    SyncSettingsSwitch(const SyncSettingsSwitch&) = delete;
    SyncSettingsSwitch& operator=(const SyncSettingsSwitch&) = delete;

    // What the switch shows.
    bool isOn() const { return isOn_; }
    // From the request of a chooser until its answer has been handled.
    bool isChoosing() const { return isChoosing_; }
    SettingsSync& sync() const { return sync_; }
    ObserverList<SyncSettingsSwitchField>& observers() { return observers_; }

    // The settings window, over which the chooser opens while it is visible.
    void setWindow(QWidget* window) { window_ = window; }
    void setChooser(Chooser chooser) { chooser_ = std::move(chooser); }

    // The user turned the switch on or off. On asks for a folder when sync is off (the switch shows
    // off until the engine is on); off writes false under "settingsSync.enabled" and restarts the
    // engine, keeping the folder for the next time.
    void set(bool on);
    // "Choose…": a new folder, with which sync is switched on.
    void changeFolder();
    // Brings the switch in line with the engine, unless a chooser is open.
    void refresh();

    // `path` when it names an existing folder; none otherwise.
    static std::optional<std::string> existingFolder(const std::optional<std::string>& path);
    // The standard chooser: Qt's own folder dialog (folders only, "Use This Folder", the message
    // above the list), window-modal on the visible settings window unless that already shows a
    // dialog, else application-modal; the answer comes on a later turn of the event loop.
    static void folderPanel(const std::optional<std::string>& start, QWidget* window,
                            std::function<void(std::optional<std::string>)> done);

private:
    void choose(std::function<void(const std::string&)> then);
    void setIsOn(bool on);
    void setIsChoosing(bool choosing);

    SettingsSync& sync_;
    Chooser chooser_;
    QPointer<QWidget> window_;
    bool isOn_ = false;
    bool isChoosing_ = false;
    // Receives the queued call of the chooser; gone with the switch, and the call with it.
    std::unique_ptr<QObject> context_;
    // Tells an answer that arrives after the switch is gone to do nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    ObserverList<SyncSettingsSwitchField> observers_;
};

} // namespace velm
