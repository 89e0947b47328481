#pragma once

#include <memory>
#include <vector>

#include "app/kit/OVPage.h"
#include "app/model/ProfileID.h"
#include "app/settings/SettingsWindowServices.h"

class QAbstractButton;

namespace velm {

class DefaultsWatch;
class OVGroup;
class OVSwitch;
class PathText;

// One agent profile's two rows: its own start folder (with Choose… and, while one is set, Clear)
// and its permission-bypass switch.
struct ProfileRows {
    ProfileID profile;
    PathText* folder;
    QAbstractButton* choose;
    QAbstractButton* clear;
    OVSwitch* skip;
};

// The AI Profiles page: the Claude and the ChatGPT profiles, each with its folder and switch.
class ProfileSettings final : public OVPage {
public:
    // `services` must be resolved.
    explicit ProfileSettings(const SettingsWindowServices& services, QWidget* parent = nullptr);
    ~ProfileSettings() override;

    // In the order of the agent profiles.
    const std::vector<ProfileRows>& rows() const { return rows_; }
    const ProfileRows& rowsOf(ProfileID profile) const;

    // Where the chooser of a profile without a folder of its own starts: the startup folder when it
    // exists, else home.
    static std::string chooserStart(const platform::UserDefaults& defaults, ProfileID profile);

private:
    void addRows(OVGroup& group, ProfileID profile);
    void showStored();

    SettingsWindowServices services_;
    std::vector<ProfileRows> rows_;
    std::unique_ptr<DefaultsWatch> watch_;
};

} // namespace velm
