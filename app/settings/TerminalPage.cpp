/*
 * Builds the Terminal settings page and ties its controls to the defaults store. Control changes
 * are written to the store and not to the other widgets; a watch on the store then calls
 * showStored(), which sets the pickers, the folder and the size label from what is stored. A
 * change made elsewhere, such as by the settings sync, reaches the page in the same way. The text
 * size is read through shownTextSize() both for showing and for stepping, so a step starts from
 * the number the user sees.
 */
#include "app/settings/TerminalPage.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>

#include <cmath>
#include <limits>

#include "app/kit/OVButton.h"
#include "app/kit/OVColors.h"
#include "app/kit/OVFont.h"
#include "app/kit/OVGroup.h"
#include "app/kit/OVRow.h"
#include "app/kit/OVSymbols.h"
#include "app/model/ProfileID.h"
#include "app/model/TerminalTheme.h"
#include "app/model/VelmSettings.h"
#include "app/settings/PathText.h"
#include "app/settings/SettingsPageControls.h"

namespace velm {

namespace {

const char* kFontSizeKey = "terminalFontSize";

QString profileSymbol(ProfileID profile) {
    if (ProfileIDs::isClaude(profile)) return QStringLiteral("sparkle");
    if (ProfileIDs::isChatGPT(profile)) return QStringLiteral("chevron.left.forwardslash.chevron.right");
    return QStringLiteral("terminal");
}

} // namespace

TerminalSettings::TerminalSettings(const SettingsWindowServices& services, QWidget* parent)
    : OVPage(parent), services_(services) {
    // The picker callbacks keep a reference to the store itself, so the store must outlive the
    // page.
    platform::UserDefaults& defaults = *services_.defaults;

    profile_ = makeMenuPicker(settingsText("Profile"), [&defaults](const QString& value) {
        defaults.set("defaultProfile", value.toStdString());
    });
    const QColor tint = OVColors::secondaryText(OVColors::isDark(*this));
    // The visible text is the profile's name, but the item's data is its raw value. That is what
    // the callback stores and what showStored() looks up.
    for (const ProfileID p : ProfileIDs::defaultChoices)
        profile_->addItem(QIcon(OVSymbols::pixmap(profileSymbol(p), 14, tint, devicePixelRatioF())),
                          QString::fromStdString(ProfileIDs::name(p, services_.loginShell)),
                          QString::fromLatin1(ProfileIDs::rawValue(p).data()));
    folder_ = new PathText;
    choose_ = new OVButton(settingsText("Choose\u2026", "Button: choose a folder"));
    QObject::connect(choose_, &QAbstractButton::clicked, this, [this] { chooseStartupFolder(); });

    auto* console = new OVGroup(settingsText("Default Console", "Settings › Terminal: group title"),
                                settingsText("New Tab and new workspaces open the default console, in the startup "
                                             "folder. Restored panes start in the folder they were in.",
                                             "Settings › Terminal: under Default Console"));
    console->addRow(new OVRow(settingsText("Profile", "Settings › Terminal: the default console's profile"),
                              std::nullopt, profile_));
    console->addRow(new OVRow(settingsText("Startup folder", "Settings › Terminal"), std::nullopt,
                              controlLine({folder_, choose_})));
    addPart(console);

    theme_ = makeMenuPicker(settingsText("Theme"), [&defaults](const QString& value) {
        defaults.set("terminalTheme", value.toStdString());
    });
    for (const TerminalTheme t : TerminalThemes::allCases)
        theme_->addItem(TerminalThemes::name(t), QString::fromLatin1(TerminalThemes::rawValue(t).data()));
    size_ = new QLabel;
    size_->setFont(OVFont::system(13));
    // As wide as the widest size, so the buttons beside it stay put while the number changes.
    size_->setMinimumWidth(int(std::ceil(
        OVFont::width(settingsText("%1 pt", "Text size in points, e.g. 13 pt").arg(88), size_->font()))));
    size_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // This is the minus sign U+2212, not a hyphen.
    smaller_ = new OVButton(QStringLiteral("\u2212"));
    smaller_->setAccessibleName(settingsText("Text size"));
    larger_ = new OVButton(QStringLiteral("+"));
    larger_->setAccessibleName(settingsText("Text size"));
    QObject::connect(smaller_, &QAbstractButton::clicked, this, [this] { step(-1); });
    QObject::connect(larger_, &QAbstractButton::clicked, this, [this] { step(1); });

    auto* look = new OVGroup(settingsText("Look", "Settings › Terminal: group title"),
                             settingsText("Every theme has a light and a dark variant and follows the appearance. "
                                          "Default keeps the colours a shell or command sends. Changes apply to "
                                          "the open panes at once.",
                                          "Settings › Terminal: under Look"));
    look->addRow(new OVRow(settingsText("Theme", "Settings › Terminal: the terminal theme"), std::nullopt, theme_));
    look->addRow(new OVRow(settingsText("Text size", "Settings › Terminal"), std::nullopt,
                           controlLine({size_, smaller_, larger_})));
    addPart(look);

    // Fills the controls once by hand, since the watch reports only later changes. The watch comes
    // last because its callback uses the controls created above.
    showStored();
    watch_ = std::make_unique<DefaultsWatch>(defaults, [this] { showStored(); });
}

// Defined here because the header only declares DefaultsWatch, and the unique_ptr needs the
// complete type to delete it.
TerminalSettings::~TerminalSettings() = default;

// Takes a stored whole number as it is and cuts a stored fraction toward zero, so 13.7 shows as
// 13. The result is not limited to 9 to 24: a stored 30 shows as 30. A text, a non-finite number
// or one too large for an int falls through to the size from VelmSettings.
int TerminalSettings::shownTextSize(const platform::UserDefaults& defaults) {
    if (const auto value = defaults.object(kFontSizeKey)) {
        if (const int64_t* whole = std::get_if<int64_t>(&*value))
            if (*whole >= std::numeric_limits<int>::min() && *whole <= std::numeric_limits<int>::max())
                return int(*whole);
        // The checks come before the conversion because turning a NaN, an infinity or a double
        // beyond the range of int into an int is undefined.
        if (const double* size = std::get_if<double>(&*value);
            size && std::isfinite(*size) && std::fabs(*size) < double(std::numeric_limits<int>::max()))
            return int(std::trunc(*size));
    }
    return int(VelmSettings::read(defaults).fontSize);
}

// Sets the controls from the store. It runs after each change the watch reports, so it must not
// write to the store itself.
void TerminalSettings::showStored() {
    const platform::UserDefaults& defaults = *services_.defaults;
    showMenuValue(*profile_, QString::fromStdString(storedText(defaults, "defaultProfile")));
    showMenuValue(*theme_, QString::fromStdString(storedText(defaults, "terminalTheme")));
    // When the stored folder is missing or no longer exists, the home folder is shown instead; the
    // stored text is left alone.
    const auto folder = VelmSettings::existingFolder(storedText(defaults, "defaultDirectory"));
    folder_->setPath(PathText::abbreviatingHome(folder ? QString::fromStdString(*folder) : QDir::homePath()));
    const int size = shownTextSize(defaults);
    size_->setText(settingsText("%1 pt", "Text size in points, e.g. 13 pt").arg(size));
    // At 9 only the larger button works, at 24 only the smaller one. A stored 30 also disables the
    // larger button and leaves the way down open.
    smaller_->setEnabled(size > kMinTextSize);
    larger_->setEnabled(size < kMaxTextSize);
}

// A step goes from the whole size shown, so a stored 13.7 steps to 14 or 12, and stays in 9 to 24.
void TerminalSettings::step(int delta) {
    // The limit also brings outside values back in one step: from a stored 30, smaller gives 29
    // and then 24; from a stored 5, larger gives 6 and then 9.
    const int next = std::clamp(shownTextSize(*services_.defaults) + delta, kMinTextSize, kMaxTextSize);
    // Stored as a double, the form the sync uses for this key too. The label is not touched here,
    // as the watch updates it.
    services_.defaults->set(kFontSizeKey, double(next));
}

void TerminalSettings::chooseStartupFolder() {
    const std::string stored = storedText(*services_.defaults, "defaultDirectory");
    // With nothing stored, the chooser opens in the home folder, the same one the page shows in
    // that case.
    const std::string start = stored.empty() ? QDir::homePath().toStdString() : stored;
    const auto chosen =
        services_.chooseFolder(start, settingsText("Choose the folder new terminals start in.", "Folder chooser message"));
    // A cancelled chooser gives no folder and leaves the stored one unchanged.
    if (chosen) services_.defaults->set("defaultDirectory", *chosen);
}

} // namespace velm
