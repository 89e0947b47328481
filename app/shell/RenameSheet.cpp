/*
 * Lays out one name field between a shared heading and button row, and on confirmation passes the
 * cut text to the callback. It judges no name itself.
 */
#include "app/shell/RenameSheet.h"

#include <QCoreApplication>
#include <QFormLayout>

#include "app/model/VelmModel.h"
#include "app/shell/SheetLayout.h"

namespace velm {

RenameSheet::RenameSheet(const QString& title, const QString& name, std::function<void(std::string)> rename,
                         QWidget* parent)
    : QDialog(parent), renameCallback_(std::move(rename)) {
    QVBoxLayout* column = beginSheet(*this, title, kWidth);
    auto* form = new QFormLayout();
    name_ = new QLineEdit(name, this);
    form->addRow(QCoreApplication::translate("RenameSheet", "Name", "Rename sheet field"), name_);
    column->addLayout(form);

    const SheetButtons buttons =
        endSheet(*this, *column, QCoreApplication::translate("RenameSheet", "Rename", "Rename sheet button"));
    cancel_ = buttons.cancel;
    rename_ = buttons.confirm;
    QObject::connect(rename_, &QPushButton::clicked, this, [this] { commit(); });
    // With the old name selected, typing replaces it.
    name_->selectAll();
}

void RenameSheet::commit() {
    // The callback runs before accept(), so the renaming is done when listeners of finished are
    // told. Without a callback the sheet just closes.
    if (renameCallback_) renameCallback_(VelmModel::cutName(name_->text().toStdString()));
    accept();
}

} // namespace velm
