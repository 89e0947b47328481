#include "app/settings/SyncSettingsSwitch.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QTimer>

#include <vector>

#include "app/settings/SettingsSync.h"

namespace velm {

namespace {

QString syncSwitchText(const char* text, const char* comment) {
    return QCoreApplication::translate("SettingsSync", text, comment);
}

// Whether `window` already shows a dialog of its own.
bool showsDialog(const QWidget& window) {
    for (const QDialog* dialog : window.findChildren<QDialog*>())
        if (dialog->isVisible()) return true;
    return false;
}

// Puts `label` above everything in the dialog's grid: Qt's own dialog has no message line.
void addMessage(QFileDialog& dialog, QLabel* label) {
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid) return;
    struct Placed {
        QLayoutItem* item;
        int row, column, rowSpan, columnSpan;
    };
    std::vector<Placed> items;
    while (grid->count() > 0) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(0, &row, &column, &rowSpan, &columnSpan);
        items.push_back({grid->takeAt(0), row, column, rowSpan, columnSpan});
    }
    int columns = 1;
    for (const Placed& p : items)
        columns = std::max(columns, p.column + p.columnSpan);
    grid->addWidget(label, 0, 0, 1, columns);
    for (const Placed& p : items)
        grid->addItem(p.item, p.row + 1, p.column, p.rowSpan, p.columnSpan);
}

} // namespace

SyncSettingsSwitch::SyncSettingsSwitch(SettingsSync& sync, Chooser chooser)
    : sync_(sync), chooser_(std::move(chooser)), isOn_(sync.isEnabled()), context_(std::make_unique<QObject>()) {}

SyncSettingsSwitch::~SyncSettingsSwitch() {
    *alive_ = false;
}

void SyncSettingsSwitch::setIsOn(bool on) {
    observers_.assign(isOn_, on, SyncSettingsSwitchField::isOn);
}

void SyncSettingsSwitch::setIsChoosing(bool choosing) {
    observers_.assign(isChoosing_, choosing, SyncSettingsSwitchField::isChoosing);
}

void SyncSettingsSwitch::set(bool on) {
    const bool enabled = sync_.isEnabled();
    if (on && enabled) return setIsOn(true);
    if (on) return changeFolder();
    if (enabled) {
        // The folder stays stored, so the next "on" opens the chooser in it.
        sync_.defaults()->set(SettingsSync::kEnabledKey, false);
        sync_.restart();
    }
    setIsOn(sync_.isEnabled());
}

void SyncSettingsSwitch::changeFolder() {
    choose([this](const std::string& folder) { sync_.enable(folder, window_.data()); });
}

void SyncSettingsSwitch::choose(std::function<void(const std::string&)> then) {
    // One chooser at a time: a second request while one is open is ignored.
    if (isChoosing_) return;
    setIsChoosing(true);
    // Turned on from off, the switch shows off while the chooser is open.
    setIsOn(sync_.isEnabled());
    const auto start = existingFolder(sync_.folder());
    // Never from inside the click that asked: the chooser opens on a later turn of the event loop.
    QTimer::singleShot(0, context_.get(), [this, start, then = std::move(then)] {
        const std::weak_ptr<bool> alive = alive_;
        chooser_(start, window_.data(), [this, alive, then](std::optional<std::string> folder) {
            if (alive.expired()) return;
            setIsChoosing(false);
            if (folder) then(*folder);
            setIsOn(sync_.isEnabled());
        });
    });
}

void SyncSettingsSwitch::refresh() {
    if (!isChoosing_) setIsOn(sync_.isEnabled());
}

std::optional<std::string> SyncSettingsSwitch::existingFolder(const std::optional<std::string>& path) {
    if (!path || path->empty() || !QFileInfo(QString::fromStdString(*path)).isDir()) return std::nullopt;
    return path;
}

void SyncSettingsSwitch::folderPanel(const std::optional<std::string>& start, QWidget* window,
                                     std::function<void(std::optional<std::string>)> done) {
    const bool sheet = window && window->isVisible() && !showsDialog(*window);
    auto* dialog = new QFileDialog(sheet ? window : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setLabelText(QFileDialog::Accept, syncSwitchText("Use This Folder", "Button of the folder chooser"));
    // Without a folder of its own the chooser would open in the process's working folder, which means
    // nothing to the user; the home folder holds the synced folders of the usual clients.
    dialog->setDirectory(start ? QString::fromStdString(*start) : QDir::homePath());
    auto* message = new QLabel(syncSwitchText("Choose a synced folder, for example in Nextcloud, Syncthing or Dropbox. "
                                          "The settings go into its Orvane Settings folder.",
                                          "Settings sync: the folder panel's message"),
                               dialog);
    message->setWordWrap(true);
    addMessage(*dialog, message);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        std::optional<std::string> folder;
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            folder = dialog->selectedFiles().first().toStdString();
        // Handed over on a later turn, after the dialog has closed.
        QTimer::singleShot(0, qApp, [done, folder] { done(folder); });
    });
    // open() makes the dialog modal to its window; without one it blocks the whole application.
    if (sheet) {
        dialog->open();
    } else {
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
    }
}

} // namespace velm
