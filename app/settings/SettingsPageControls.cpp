/*
 * Shared building blocks for settings pages: text lookup, a store observer tied to an object's
 * life, and two kinds of picker. Both pickers keep showing a value apart from choosing one:
 * setValue() and showMenuValue() only change what is seen, while a user's pick runs the callback.
 * A page can therefore refresh its pickers from a DefaultsWatch without writing the value back.
 */
#include "app/settings/SettingsPageControls.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QEvent>
#include <QPushButton>

#include "app/kit/OVColors.h"

namespace velm {

QString settingsText(const char* text, const char* comment) {
    return QCoreApplication::translate("Settings", text, comment);
}

// Holds the store by reference, so the store must outlive the watch; the token ties the
// destructor's removal to this observer.
DefaultsWatch::DefaultsWatch(platform::UserDefaults& defaults, std::function<void()> changed)
    : defaults_(defaults), token_(defaults.addObserver(std::move(changed))) {}

DefaultsWatch::~DefaultsWatch() {
    defaults_.removeObserver(token_);
}

std::string storedText(const platform::UserDefaults& defaults, const std::string& key) {
    return defaults.string(key).value_or(std::string());
}

SegmentedPicker::SegmentedPicker(const QString& accessibleName, std::vector<Option> options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    setAccessibleName(accessibleName);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* group = new QButtonGroup(this);
    // An exclusive group would refuse to leave every button up, which setValue() needs for a value
    // no option has.
    group->setExclusive(false);
    for (size_t i = 0; i < options_.size(); ++i) {
        auto* button = new QPushButton(options_[i].title, this);
        button->setCheckable(true);
        button->setFocusPolicy(Qt::TabFocus);
        group->addButton(button, int(i));
        row->addWidget(button);
        buttons_.push_back(button);
        connect(button, &QPushButton::clicked, this, [this, i] {
            // The click has already toggled the button, so clicking the chosen option would
            // release it; setting the value presses it again before the callback runs.
            setValue(options_[i].value);
            if (onChosen) onChosen(options_[i].value);
        });
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// setChecked() emits no clicked signal, so onChosen stays silent here.
void SegmentedPicker::setValue(const QString& value) {
    for (size_t i = 0; i < options_.size(); ++i)
        buttons_[i]->setChecked(options_[i].value == value);
    paintChosen();
}

// The chosen option is filled with the accent, so it reads as chosen in both looks; a pressed
// button alone is barely darker than the others.
void SegmentedPicker::paintChosen() {
    const bool dark = OVColors::isDark(QApplication::palette());
    for (QAbstractButton* button : buttons_) {
        // Every colour anew from the current look: one kept from the look the row was made in would
        // be unreadable after a switch between light and dark.
        QPalette p = QApplication::palette();
        p.setColor(QPalette::Button, button->isChecked() ? OVColors::accent(dark) : OVColors::surface(dark));
        p.setColor(QPalette::ButtonText, button->isChecked() ? OVColors::onAccent(dark) : OVColors::text(dark));
        button->setPalette(p);
    }
}

void SegmentedPicker::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Painting sets palettes on the buttons, not on this widget, so it doesn't bring this event
    // back.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) paintChosen();
}

// Empty when no option is pressed, so an unknown stored text is not returned as it was set.
QString SegmentedPicker::value() const {
    for (size_t i = 0; i < options_.size(); ++i)
        if (buttons_[i]->isChecked()) return options_[i].value;
    return {};
}

QComboBox* makeMenuPicker(const QString& accessibleName, std::function<void(const QString&)> chosen) {
    // Made without a parent: the caller owns it until a layout or parent takes it.
    auto* picker = new QComboBox;
    picker->setAccessibleName(accessibleName);
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // activated comes from the user's pick and not from setCurrentIndex(), so showMenuValue()
    // never calls `chosen`.
    QObject::connect(picker, &QComboBox::activated, picker, [picker, chosen = std::move(chosen)](int index) {
        if (chosen && index >= 0) chosen(picker->itemData(index).toString());
    });
    return picker;
}

void showMenuValue(QComboBox& picker, const QString& value) {
    // findData() gives -1 for a value no item has, and index -1 clears the selection.
    picker.setCurrentIndex(picker.findData(value));
}

QWidget* controlLine(std::initializer_list<QWidget*> widgets) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (QWidget* widget : widgets)
        row->addWidget(widget, 0, Qt::AlignVCenter);
    return line;
}

} // namespace velm
