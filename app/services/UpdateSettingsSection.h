#pragma once

#include <functional>

#include <QWidget>

#include "app/model/ObserverList.h"
#include "app/services/UpdateManifest.h"

class QAbstractButton;
class QLocale;
class QProgressBar;
namespace velm { class OVButton; }
class QPushButton;

namespace velm {

class OVFreeRow;
class OVSwitch;
class OVText;
class Updates;

// The "Updates" group of the General settings: the automatic-check switch, and a line that shows the
// running version and the last check with a "Check Now" button, or the newer version with "Update
// Now". It follows the checker's changes.
class UpdateSettingsSection final : public QWidget {
public:
    UpdateSettingsSection(Updates& updates, std::function<void(const UpdateManifest&)> install,
                          const QString& siteName, QWidget* parent = nullptr);
    ~UpdateSettingsSection() override;

    OVSwitch* toggle() const { return toggle_; }
    OVText* statusText() const { return status_; }
    OVButton* checkNow() const { return checkNow_; }
    OVButton* updateNow() const { return updateNow_; }
    QProgressBar* spinner() const { return spinner_; }

    // The status line before any successful check, and after one at `lastChecked` (the time only).
    static QString status(const std::string& version, const std::optional<std::chrono::system_clock::time_point>& lastChecked,
                          const QLocale& locale);

private:
    void showState();

    Updates& updates_;
    std::function<void(const UpdateManifest&)> install_;
    OVSwitch* toggle_;
    OVText* status_;
    QProgressBar* spinner_;
    OVButton* checkNow_;
    OVButton* updateNow_;
    uint64_t token_ = 0;
};

} // namespace velm
