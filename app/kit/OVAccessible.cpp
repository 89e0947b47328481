#include "app/kit/OVAccessible.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QWidget>

namespace velm::OVAccessible {

namespace {

constexpr const char* kRole = "ovAccessibleRole";
constexpr const char* kValue = "ovAccessibleValue";
constexpr const char* kSelected = "ovAccessibleSelected";

class Interface final : public QAccessibleWidget {
public:
    Interface(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return widget()->property(kValue).toString();
        if (t == QAccessible::Name) {
            QString name = QAccessibleWidget::text(t);
            if (name.isEmpty())
                if (const auto* button = qobject_cast<const QAbstractButton*>(widget())) name = button->text();
            return name;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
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

QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    const QVariant role = widget->property(kRole);
    if (!role.isValid()) return nullptr;
    return new Interface(widget, QAccessible::Role(role.toInt()));
}

} // namespace

void describe(QWidget* widget, QAccessible::Role role) {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
    widget->setProperty(kRole, int(role));
}

void setValue(QWidget* widget, const QString& value) {
    widget->setProperty(kValue, value);
}

void setSelected(QWidget* widget, bool selected) {
    widget->setProperty(kSelected, selected);
}

} // namespace velm::OVAccessible
