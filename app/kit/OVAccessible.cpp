/*
 * Gives a widget a chosen accessible role, and a value and selected state that Qt's interface
 * would not report for it. The two setters only store dynamic properties on the widget, and the
 * interface installed by describe reads them afresh at each query. They can therefore be called
 * before or after describe.
 */
#include "app/kit/OVAccessible.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QWidget>

namespace velm::OVAccessible {

namespace {

constexpr const char* kValue = "ovAccessibleValue";
constexpr const char* kSelected = "ovAccessibleSelected";

class Interface final : public QAccessibleWidget {
public:
    Interface(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return widget()->property(kValue).toString();
        if (t == QAccessible::Name) {
            QString name = QAccessibleWidget::text(t);
            // The button's own text stands in only when Qt finds no name, so an explicit
            // accessible name wins.
            if (name.isEmpty())
                if (const auto* button = qobject_cast<const QAbstractButton*>(widget())) name = button->text();
            return name;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // Only ever adds the flag: an unset or false property leaves Qt's own state as it was.
        if (widget()->property(kSelected).toBool()) s.selected = true;
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget()); button && button->isCheckable()) {
            s.checkable = true;
            s.checked = button->isChecked();
        }
        return s;
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& action) override {
        if (action == pressAction())
            if (auto* button = qobject_cast<QAbstractButton*>(widget())) button->click();
    }
};

} // namespace

void describe(QWidget* widget, QAccessible::Role role) {
    // Qt's own factory answers for every button class first, so the widget's interface is put in
    // Qt's cache in place of whatever it made; the cache drops it with the widget.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    // The cache owns the new interface from here on. Calling describe again removes it in the same
    // way, so the last role given holds.
    QAccessible::registerAccessibleInterface(new Interface(widget, role));
}

void setValue(QWidget* widget, const QString& value) {
    widget->setProperty(kValue, value);
}

void setSelected(QWidget* widget, bool selected) {
    widget->setProperty(kSelected, selected);
}

} // namespace velm::OVAccessible
