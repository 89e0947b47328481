#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include "platform/defaults/UserDefaults.h"

class QComboBox;

namespace velm {

// The translated text of the settings pages.
QString settingsText(const char* text, const char* comment = nullptr);

// Runs `changed` after every change of the store while it lives: the pages show the stored values,
// whoever wrote them.
class DefaultsWatch final {
public:
    DefaultsWatch(platform::UserDefaults& defaults, std::function<void()> changed);
    ~DefaultsWatch();
    DefaultsWatch(const DefaultsWatch&) = delete;
    DefaultsWatch& operator=(const DefaultsWatch&) = delete;

private:
    platform::UserDefaults& defaults_;
    platform::UserDefaults::ObserverToken token_;
};

// A text stored under `key`, empty when it holds none or another type.
std::string storedText(const platform::UserDefaults& defaults, const std::string& key);

// One choice among a few, shown side by side; the chosen one is drawn pressed.
class SegmentedPicker final : public QWidget {
public:
    struct Option {
        QString title;
        QString value;
    };
    SegmentedPicker(const QString& accessibleName, std::vector<Option> options, QWidget* parent = nullptr);

    // Presses the option of `value`; none is pressed for a value no option has.
    void setValue(const QString& value);
    QString value() const;
    const std::vector<QAbstractButton*>& buttons() const { return buttons_; }
    // Called with the option's value when the user picks one.
    std::function<void(const QString&)> onChosen;

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintChosen();

    std::vector<Option> options_;
    std::vector<QAbstractButton*> buttons_;
};

// A menu of choices, each with its stored value as item data; no item shows for a value no item
// has. Picking one calls `chosen` with its value.
QComboBox* makeMenuPicker(const QString& accessibleName, std::function<void(const QString&)> chosen);
void showMenuValue(QComboBox& picker, const QString& value);

// Widgets side by side, centred vertically, 8 apart, at the trailing end of a row.
QWidget* controlLine(std::initializer_list<QWidget*> widgets);

} // namespace velm
