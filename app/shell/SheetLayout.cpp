/*
 * Brackets a dialog's content between two calls: beginSheet installs the column layout and its
 * heading, the caller adds its own rows to the returned column, and endSheet appends the button
 * row last. The sheet owns the layout and the widgets.
 */
#include "app/shell/SheetLayout.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>

namespace velm {

QVBoxLayout* beginSheet(QDialog& sheet, const QString& title, int width) {
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setFixedWidth(width);
    sheet.setWindowTitle(title);
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* heading = new QLabel(title, &sheet);
    // Plain text keeps a title containing markup, such as "<b>", literal instead of letting the
    // label detect and render it as rich text.
    heading->setTextFormat(Qt::PlainText);
    QFont headline = heading->font();
    headline.setBold(true);
    heading->setFont(headline);
    column->addWidget(heading);
    return column;
}

SheetButtons endSheet(QDialog& sheet, QVBoxLayout& column, const QString& confirm) {
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    SheetButtons buttons{new QPushButton(QCoreApplication::translate("Sheet", "Cancel"), &sheet),
                         new QPushButton(confirm, &sheet)};
    // Only the confirming button answers Return, whichever button has the focus.
    buttons.cancel->setAutoDefault(false);
    buttons.confirm->setDefault(true);
    row->addWidget(buttons.cancel);
    row->addWidget(buttons.confirm);
    column.addLayout(row);
    // Cancel is the one button wired here; the caller must connect the returned confirm button
    // itself.
    QObject::connect(buttons.cancel, &QPushButton::clicked, &sheet, &QDialog::reject);
    return buttons;
}

} // namespace velm
