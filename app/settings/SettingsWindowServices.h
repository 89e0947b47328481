#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QIcon>
#include <QString>
#include <QUrl>

#include "app/model/Appearance.h"
#include "app/settings/AboutPage.h"

class QWidget;

namespace platform {
class UserDefaults;
}

namespace velm {

// Shows a folder chooser that starts in `start` (when it names a folder) with `message` above the
// list; the chosen folder's path, or none when the user cancelled.
using FolderChooser = std::function<std::optional<std::string>(const std::string& start, const QString& message)>;

// What the settings window reaches outside itself. `resolved` fills what is left empty with the
// application's own: the standard store, the folder chooser, the login shell, the browser.
struct SettingsWindowServices {
    // The store every control writes to at once.
    platform::UserDefaults* defaults = nullptr;
    // The application's display name; the window shows it without a leading "Orvane ".
    std::string displayName;
    // Puts an appearance on the running application at once.
    std::function<void(Appearance)> applyAppearance;
    FolderChooser chooseFolder;
    // The login shell, whose file name names the shell profile.
    std::string loginShell;
    AboutServices about;
    // The sidebar footer's link and its icon; the link does nothing without an address.
    QUrl coffeeUrl;
    QIcon coffeeIcon;
    // Whether this installation has sent its review; the About page then leaves out the review link.
    std::function<bool()> reviewSent;
    // Sections that other parts of the application put on the pages; none adds nothing.
    std::function<QWidget*()> syncSection;
    std::function<QWidget*()> updateSection;
    std::function<QWidget*()> reviewSection;
    std::function<QWidget*()> installCountSection;

    SettingsWindowServices resolved() const;
};

// The folder chooser of the Terminal and AI Profiles pages: a non-native, application-modal dialog
// for one folder that may create folders, "Use This Folder" as its accept button.
std::optional<std::string> chooseFolder(const std::string& start, const QString& message);

} // namespace velm
