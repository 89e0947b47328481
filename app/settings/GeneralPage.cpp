/*
 * Builds the General page from the appearance picker and the optional sections the services
 * supply. A choice in the picker is only written to the defaults; the watch then calls follow,
 * which updates the picker and applies the appearance, so a change from elsewhere takes the same
 * path.
 */
#include "app/settings/GeneralPage.h"

#include <QVBoxLayout>

#include "app/kit/OVGroup.h"
#include "app/kit/OVRow.h"
#include "app/settings/SettingsPageControls.h"

namespace velm {

GeneralSettings::GeneralSettings(const SettingsWindowServices& services, QWidget* parent)
    : OVPage(parent), services_(services) {
    platform::UserDefaults& defaults = *services_.defaults;
    std::vector<SegmentedPicker::Option> options;
    for (const Appearance a : Appearances::allCases)
        options.push_back({Appearances::title(a), QString::fromLatin1(Appearances::rawValue(a).data())});
    appearance_ = new SegmentedPicker(settingsText("Appearance"), std::move(options));
    appearance_->onChosen = [&defaults](const QString& value) { defaults.set("appearance", value.toStdString()); };
    auto* look = new OVGroup(std::nullopt, settingsText("The terminal themes follow it in their light or dark variant.",
                                                        "Settings › General: under Appearance"));
    look->addRow(new OVRow(settingsText("Appearance"), std::nullopt, appearance_));
    addPart(look);

    // The empty slot holds the sync section's place above the update and review sections, so
    // setSyncSection can fill it later without changing the order.
    syncSlot_ = new QWidget;
    syncColumn_ = new QVBoxLayout(syncSlot_);
    syncColumn_->setContentsMargins(0, 0, 0, 0);
    syncSlot_->hide();
    addPart(syncSlot_);
    if (services_.syncSection) setSyncSection(services_.syncSection());
    // A missing function and one that returns null both leave their section out.
    for (const auto& section : {services_.updateSection, services_.reviewSection})
        if (section)
            if (QWidget* made = section()) addPart(made);

    // Read before the watch starts, so that follow has a value to compare with.
    shownAppearance_ = storedText(defaults, "appearance");
    appearance_->setValue(QString::fromStdString(shownAppearance_));
    watch_ = std::make_unique<DefaultsWatch>(defaults, [this] { follow(); });
}

GeneralSettings::~GeneralSettings() = default;

void GeneralSettings::setSyncSection(QWidget* section) {
    // Null leaves the slot as it is; a second section would be added below the first.
    if (!section) return;
    syncColumn_->addWidget(section);
    syncSlot_->show();
}

// A new stored appearance is shown and put on the application at once; the one stored when the page
// was made is already on it.
void GeneralSettings::follow() {
    // The watch is given no key, so a change to another setting may lead here as well; an
    // unchanged appearance ends the call.
    const std::string stored = storedText(*services_.defaults, "appearance");
    if (stored == shownAppearance_) return;
    shownAppearance_ = stored;
    appearance_->setValue(QString::fromStdString(stored));
    if (services_.applyAppearance)
        services_.applyAppearance(Appearances::fromRawValue(stored).value_or(Appearance::system));
}

} // namespace velm
