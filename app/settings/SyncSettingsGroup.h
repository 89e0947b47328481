#pragma once

#include <QWidget>

#include <optional>

#include "app/model/ModelClock.h"

class QPushButton;

namespace velm {

class OVButton;
class OVFreeRow;
class OVRow;
class OVSwitch;
class OVText;
class PathText;
class SyncSettingsSwitch;

// The "Sync Settings" group of the General page: the switch, and while it is on the chosen folder
// with "Choose…" and the status with "Sync Now". Each time it comes on screen it brings the switch
// in line with the engine and reads the folder's file if it is newer.
class SyncSettingsGroup final : public QWidget {
public:
    // `clock` dates the status text (the system clock when none is given); `locale` is the ICU
    // locale of its relative date (empty for the default).
    explicit SyncSettingsGroup(SyncSettingsSwitch& control, std::shared_ptr<ModelClock> clock = nullptr,
                               std::string locale = {}, QWidget* parent = nullptr);
    ~SyncSettingsGroup() override;

    OVSwitch* toggle() const { return toggle_; }
    OVRow* folderRow() const { return folderRow_; }
    OVFreeRow* statusRow() const { return statusRow_; }
    PathText* folderText() const { return folderText_; }
    OVText* statusText() const { return statusText_; }
    OVButton* chooseButton() const { return chooseButton_; }
    OVButton* syncNowButton() const { return syncNowButton_; }

    // Shows what the switch and the engine report now.
    void showState();

protected:
    void showEvent(QShowEvent* event) override;

private:
    SyncSettingsSwitch& control_;
    std::shared_ptr<ModelClock> clock_;
    std::string locale_;
    OVSwitch* toggle_;
    OVRow* folderRow_;
    OVFreeRow* statusRow_;
    PathText* folderText_;
    OVText* statusText_;
    OVButton* chooseButton_;
    OVButton* syncNowButton_;
    uint64_t switchToken_ = 0;
    uint64_t syncToken_ = 0;
};

} // namespace velm
