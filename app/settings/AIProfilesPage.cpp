/*
 * Builds the settings page that gives each agent profile a folder row and a permission switch, and
 * keeps it in step with the stored settings. The click handlers only write to the UserDefaults;
 * the DefaultsWatch then calls showStored, which reads the store again and refreshes all rows. A
 * change made elsewhere therefore reaches the page by the same path as a click. The rows have to
 * exist before the first showStored, and the watch is made last.
 */
#include "app/settings/AIProfilesPage.h"

#include <QDir>

#include "app/kit/OVButton.h"
#include "app/kit/OVColors.h"
#include "app/kit/OVGroup.h"
#include "app/kit/OVRow.h"
#include "app/kit/OVSwitch.h"
#include "app/kit/OVText.h"
#include "app/model/VelmSettings.h"
#include "app/settings/PathText.h"
#include "app/settings/SettingsPageControls.h"

namespace velm {

ProfileSettings::ProfileSettings(const SettingsWindowServices& services, QWidget* parent)
    : OVPage(parent), services_(services) {
    auto* claude = new OVGroup(QStringLiteral("Claude Code"),
                               settingsText("Skip permission prompts starts Claude with "
                                            "--dangerously-skip-permissions. Install Claude Code and sign in "
                                            "before you open a Claude pane.",
                                            "Settings › AI Profiles: under Claude Code"));
    // The order of the addRows calls is the order in which rows() lists the profiles.
    addRows(*claude, ProfileID::claudeNew);
    addRows(*claude, ProfileID::claudeResume);
    addPart(claude);
    auto* chatgpt = new OVGroup(QStringLiteral("ChatGPT \u00B7 Codex CLI"),
                                settingsText("Bypass approvals and sandbox starts Codex with "
                                             "--dangerously-bypass-approvals-and-sandbox, which turns off command "
                                             "approvals and the sandbox. Install the Codex CLI and sign in before "
                                             "you open a ChatGPT pane.",
                                             "Settings › AI Profiles: under ChatGPT"));
    addRows(*chatgpt, ProfileID::chatgptNew);
    addRows(*chatgpt, ProfileID::chatgptResume);
    addPart(chatgpt);

    auto* note = new OVText(settingsText("A profile without a folder of its own starts in the startup folder. A "
                                         "change applies the next time the profile starts or resumes.",
                                         "Settings › AI Profiles: note"),
                            12.5, QFont::Normal, OVColors::secondaryText);
    note->setWrapping();
    auto* noteGroup = new OVGroup(std::nullopt);
    noteGroup->addRow(new OVFreeRow(note));
    addPart(noteGroup);

    // Fills the page once, so that it shows the stored values without waiting for a change. The
    // watch calls back into this object; as the last member declared it is destroyed first, while
    // the rows and services are still there.
    showStored();
    watch_ = std::make_unique<DefaultsWatch>(*services_.defaults, [this] { showStored(); });
}

// Defined here because the header only forward declares DefaultsWatch, and the unique_ptr needs
// the complete type to delete it.
ProfileSettings::~ProfileSettings() = default;

// A profile without rows gets the first entry. The constructor always adds rows, so front() has an
// element, and the reference stays valid because the list does not change afterwards.
const ProfileRows& ProfileSettings::rowsOf(ProfileID profile) const {
    for (const ProfileRows& r : rows_)
        if (r.profile == profile) return r;
    return rows_.front();
}

std::string ProfileSettings::chooserStart(const platform::UserDefaults& defaults, ProfileID profile) {
    // The profile's own folder wins and is returned as stored; only the startup folder is checked
    // for existence before home takes over.
    const std::string own = storedText(defaults, Defaults::directoryKey(profile));
    if (!own.empty()) return own;
    if (const auto startup = VelmSettings::existingFolder(VelmSettings::read(defaults).defaultDirectory))
        return *startup;
    return QDir::homePath().toStdString();
}

void ProfileSettings::addRows(OVGroup& group, ProfileID profile) {
    // The lambdas below that capture this reference refer to the UserDefaults object itself, not
    // to the local name, so the object has to outlive the page's buttons.
    platform::UserDefaults& defaults = *services_.defaults;
    const QString name = QString::fromStdString(ProfileIDs::name(profile, services_.loginShell));
    ProfileRows r{profile, new PathText, new OVButton(settingsText("Choose\u2026", "Button: choose a folder")),
                  new OVButton(settingsText("Clear", "Settings › AI Profiles: use the startup folder again")),
                  nullptr};
    const std::string directoryKey = Defaults::directoryKey(profile);
    // The start folder is worked out at the click, so it follows settings changed since the page
    // was built. When the chooser returns nothing, the stored folder stays as it is.
    QObject::connect(r.choose, &QAbstractButton::clicked, this, [this, profile, name, directoryKey] {
        const QString message =
            settingsText("Choose the folder %1 starts in.", "Folder chooser message; the placeholder is a profile name")
                .arg(name);
        if (const auto chosen = services_.chooseFolder(chooserStart(*services_.defaults, profile), message))
            services_.defaults->set(directoryKey, *chosen);
    });
    // Clearing stores an empty text instead of removing the key; chooserStart and showStored both
    // read an empty text as no folder of its own.
    QObject::connect(r.clear, &QAbstractButton::clicked, this,
                     [&defaults, directoryKey] { defaults.set(directoryKey, std::string()); });
    group.addRow(new OVRow(name, std::nullopt, controlLine({r.folder, r.choose, r.clear})));

    auto* toggle = new OVToggleRow(ProfileIDs::isClaude(profile)
                                       ? settingsText("Skip permission prompts", "Settings › AI Profiles: switch for Claude")
                                       : settingsText("Bypass approvals and sandbox",
                                                      "Settings › AI Profiles: switch for ChatGPT"),
                                   std::nullopt);
    r.skip = toggle->toggle();
    const std::string skipKey = Defaults::skipPermissionsKey(profile);
    // Listens to clicked, which Qt emits for the user's action but not for setChecked, so
    // showStored can set the switch without writing the value back.
    QObject::connect(r.skip, &QAbstractButton::clicked, this,
                     [&defaults, skipKey](bool on) { defaults.set(skipKey, on); });
    group.addRow(toggle);
    // Added last because the list keeps a copy: before the toggle row exists, the skip pointer is
    // still null.
    rows_.push_back(r);
}

void ProfileSettings::showStored() {
    const platform::UserDefaults& defaults = *services_.defaults;
    const VelmSettings settings = VelmSettings::read(defaults);
    for (const ProfileRows& r : rows_) {
        const std::string own = storedText(defaults, Defaults::directoryKey(r.profile));
        // A stored folder that no longer exists is shown as the startup folder, while its text
        // stays in the store.
        const auto folder = VelmSettings::existingFolder(own);
        r.folder->setPath(folder ? PathText::abbreviatingHome(QString::fromStdString(*folder))
                                 : settingsText("Startup folder", "Settings › Terminal"));
        // Shown while any folder is stored, also one that is gone, so the user can drop it.
        r.clear->setVisible(!own.empty());
        r.skip->setChecked(settings.skipPermissions.at(r.profile));
    }
}

} // namespace velm
