#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/model/ProfileID.h"

namespace velm {

// The sheet that asks for an SSH, SCP or SFTP profile's launch fields. The run button ("Connect",
// "Transfer" for SCP) is enabled once every field holds more than spaces and tabs; it hands the
// values, trimmed of spaces and tabs, to `run` and closes the sheet. The launch checks the values
// itself; the sheet checks nothing else. Escape and Cancel close it without a launch.
class FieldsSheet final : public QDialog {
public:
    using Values = std::map<std::string, std::string>;
    static constexpr int kWidth = 420;

    FieldsSheet(ProfileID profile, std::function<void(Values)> run, QWidget* parent);

    // The text without spaces and tabs (white space other than line breaks) at either end.
    static std::string trimmed(const QString& text);

    ProfileID profile() const { return profile_; }
    // One field per launch field of the profile, in order.
    const std::vector<QLineEdit*>& fields() const { return edits_; }
    QPushButton& runButton() { return *run_; }
    QPushButton& cancelButton() { return *cancel_; }

private:
    void updateRunButton();
    void runAction();

    const ProfileID profile_;
    const std::vector<ProfileField> profileFields_;
    std::function<void(Values)> runCallback_;
    std::vector<QLineEdit*> edits_;
    QPushButton* run_;
    QPushButton* cancel_;
};

} // namespace velm
