#pragma once

#include <memory>

#include "app/kit/OVPage.h"
#include "app/settings/SettingsWindowServices.h"

class QAbstractButton;
class QComboBox;
class QLabel;

namespace velm {

class DefaultsWatch;
class PathText;

// The Terminal page: the default console's profile and startup folder, the theme and the text size.
class TerminalSettings final : public OVPage {
public:
    static constexpr int kMinTextSize = 9;
    static constexpr int kMaxTextSize = 24;

    // `services` must be resolved.
    explicit TerminalSettings(const SettingsWindowServices& services, QWidget* parent = nullptr);
    ~TerminalSettings() override;

    QComboBox* profilePicker() const { return profile_; }
    PathText* startupFolder() const { return folder_; }
    QAbstractButton* chooseButton() const { return choose_; }
    QComboBox* themePicker() const { return theme_; }
    QLabel* textSizeLabel() const { return size_; }
    QAbstractButton* smallerButton() const { return smaller_; }
    QAbstractButton* largerButton() const { return larger_; }

    // The whole number of points the label shows for a stored size: toward zero, and the size the
    // panes use when the stored value is no finite number.
    static int shownTextSize(const platform::UserDefaults& defaults);

private:
    void showStored();
    void step(int delta);
    void chooseStartupFolder();

    SettingsWindowServices services_;
    QComboBox* profile_;
    PathText* folder_;
    QAbstractButton* choose_;
    QComboBox* theme_;
    QLabel* size_;
    QAbstractButton* smaller_;
    QAbstractButton* larger_;
    std::unique_ptr<DefaultsWatch> watch_;
};

} // namespace velm
