/*
 * Supplies defaults for what the settings window reaches outside itself and runs a modal folder
 * dialog. `resolved` works on a copy and leaves values the caller has set untouched; the display
 * name is settled before the short name derived from it. `chooseFolder` sets up the dialog, has
 * its grid rearranged to make room for the message, and blocks in `exec` until the user answers.
 */
#include "app/settings/SettingsWindowServices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

#include <vector>

#include "app/model/AppVariant.h"
#include "app/model/ShellEnvironment.h"
#include "app/model/VelmSettings.h"
#include "platform/defaults/UserDefaults.h"

namespace velm {

namespace {

// The dialog's own layout is a grid; every item moves one row down so that the message stands
// above the folder list.
void putMessageOnTop(QFileDialog& dialog, const QString& message) {
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid || message.isEmpty()) return;
    struct Placed {
        QLayoutItem* item;
        int row, column, rows, columns;
    };
    std::vector<Placed> placed;
    // The cell is read before `takeAt(0)`, because the layout forgets an item's position once it
    // is taken. Each removal brings the next item to index 0, so the loop ends with an empty grid
    // and `placed` holding the items.
    while (grid->count() > 0) {
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(0, &row, &column, &rows, &columns);
        placed.push_back({grid->takeAt(0), row, column, rows, columns});
    }
    for (const Placed& p : placed)
        grid->addItem(p.item, p.row + 1, p.column, p.rows, p.columns);
    auto* label = new QLabel(message, &dialog);
    label->setWordWrap(true);
    label->setObjectName(QStringLiteral("chooserMessage"));
    grid->addWidget(label, 0, 0, 1, std::max(grid->columnCount(), 1));
}

} // namespace

SettingsWindowServices SettingsWindowServices::resolved() const {
    SettingsWindowServices s = *this;
    if (!s.defaults) s.defaults = &platform::UserDefaults::standard();
    if (s.displayName.empty()) s.displayName = AppVariant::name();
    // Relies on the display name filled in just above: "Orvane Velm" gives "Velm".
    if (s.about.appName.isEmpty()) s.about.appName = QString::fromStdString(AppVariant::shortNameOf(s.displayName));
    if (!s.chooseFolder) s.chooseFolder = chooseFolder;
    if (s.loginShell.empty()) s.loginShell = ShellEnvironment::loginShell();
    if (!s.about.openUrl) s.about.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (s.about.version.isEmpty()) {
        const QString version = QString::fromStdString(AppVariant::version());
        s.about.version = QStringLiteral("%1 (%2)").arg(version).arg(AppVariant::build());
    }
    // The window icon is read on each call, not here, so an icon set on the application later is
    // still picked up.
    if (!s.about.appIcon)
        s.about.appIcon = [](int side) { return QApplication::windowIcon().pixmap(side, side); };
    if (!s.reviewSent) s.reviewSent = [] { return false; };
    return s;
}

std::optional<std::string> chooseFolder(const std::string& start, const QString& message) {
    QFileDialog dialog(nullptr, message);
    // The message is a widget put into the dialog's own layout, which a native dialog would not
    // show.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept,
                        QCoreApplication::translate("Settings", "Use This Folder", "Button of the folder chooser"));
    // When `start` names no existing folder, the dialog keeps its own starting directory.
    if (const auto folder = VelmSettings::existingFolder(start))
        dialog.setDirectory(QString::fromStdString(*folder));
    putMessageOnTop(dialog, message);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    return chosen.front().toStdString();
}

} // namespace velm
