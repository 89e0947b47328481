/*
 * Passes the user's edits on through `textEdited`, a signal that `setText` does not emit; an empty
 * callback connects nothing.
 */
#include "app/kit/OVSearchField.h"

namespace velm {

OVSearchField::OVSearchField(const QString& placeholder, std::function<void(const QString&)> onEdit, QWidget* parent)
    : QLineEdit(parent) {
    setPlaceholderText(placeholder);
    setClearButtonEnabled(true);
    if (onEdit) connect(this, &QLineEdit::textEdited, this, [onEdit = std::move(onEdit)](const QString& t) { onEdit(t); });
}

} // namespace velm
