#pragma once

#include <QAccessible>
#include <QString>

class QWidget;

namespace velm::OVAccessible {

// What the kit's painted widgets tell assistive technology, kept on the widget itself: its role,
// its value text and whether it is selected.
void describe(QWidget* widget, QAccessible::Role role);
void setValue(QWidget* widget, const QString& value);
void setSelected(QWidget* widget, bool selected);

} // namespace velm::OVAccessible
