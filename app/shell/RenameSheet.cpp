#include "app/shell/RenameSheet.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/model/VelmModel.h"

namespace velm {

RenameSheet::RenameSheet(const QString& title, const QString& name, std::function<void(std::string)> rename,
                         QWidget* parent)
    : QDialog(parent), renameCallback_(std::move(rename)) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    setWindowTitle(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* heading = new QLabel(title, this);
    QFont headline = heading->font();
    headline.setBold(true);
    heading->setFont(headline);
    column->addWidget(heading);

    auto* form = new QFormLayout();
    name_ = new QLineEdit(name, this);
    form->addRow(QCoreApplication::translate("RenameSheet", "Name", "Rename sheet field"), name_);
    column->addLayout(form);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_ = new QPushButton(QCoreApplication::translate("RenameSheet", "Cancel"), this);
    cancel_->setAutoDefault(false);
    rename_ =
        new QPushButton(QCoreApplication::translate("RenameSheet", "Rename", "Rename sheet button"), this);
    rename_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(rename_);
    column->addLayout(buttons);
    QObject::connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(rename_, &QPushButton::clicked, this, [this] { commit(); });
    name_->selectAll();
}

void RenameSheet::commit() {
    if (renameCallback_) renameCallback_(VelmModel::cutName(name_->text().toStdString()));
    accept();
}

} // namespace velm
