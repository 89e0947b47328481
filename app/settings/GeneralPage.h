#pragma once

#include <memory>
#include <string>

#include "app/kit/OVPage.h"
#include "app/settings/SettingsWindowServices.h"

class QVBoxLayout;

namespace velm {

class DefaultsWatch;
class SegmentedPicker;

// The General page: the appearance, then the place of the sync settings, then the update and
// review sections the maker's services give.
class GeneralSettings final : public OVPage {
public:
    // `services` must be resolved.
    explicit GeneralSettings(const SettingsWindowServices& services, QWidget* parent = nullptr);
    ~GeneralSettings() override;

    SegmentedPicker* appearancePicker() const { return appearance_; }
    // Where the sync settings group goes; hidden while it holds nothing.
    QWidget* syncSlot() const { return syncSlot_; }
    // Puts the sync settings group in its place (the page owns it then).
    void setSyncSection(QWidget* section);

private:
    void follow();

    SettingsWindowServices services_;
    SegmentedPicker* appearance_;
    QWidget* syncSlot_;
    QVBoxLayout* syncColumn_;
    std::string shownAppearance_;
    std::unique_ptr<DefaultsWatch> watch_;
};

} // namespace velm
