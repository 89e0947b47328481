/*
 * Builds the close question as a window-modal message box and, in askClose, connects its answer to
 * the caller's callback without blocking.
 */
#include "app/shell/CloseAlert.h"

#include <QCoreApplication>
#include <QPushButton>

namespace velm {

QMessageBox* makeCloseAlert(QWidget* window, const QString& title, int64_t count) {
    auto* alert = new QMessageBox(window);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    alert->setText(title);
    // The count picks the plural form and replaces %n: 2 gives "This ends 2 running terminal
    // sessions."
    alert->setInformativeText(QCoreApplication::translate(
        "CloseAlert", "This ends %n running terminal sessions.",
        "Close alert; the singular reads: This ends the running terminal session.", int(count)));
    auto* confirm = alert->addButton(
        QCoreApplication::translate("CloseAlert", "Close", "Close alert: the button that closes"),
        QMessageBox::AcceptRole);
    auto* cancel =
        alert->addButton(QCoreApplication::translate("CloseAlert", "Cancel"), QMessageBox::RejectRole);
    alert->setDefaultButton(confirm);
    // Escape or closing the box counts as Cancel.
    alert->setEscapeButton(cancel);
    return alert;
}

QMessageBox* askClose(QWidget* window, const QString& title, int64_t count, std::function<void()> close) {
    QMessageBox* alert = makeCloseAlert(window, title, count);
    // The box deletes itself once closed, so a caller must not keep the returned pointer beyond
    // that without a guard such as QPointer.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QAbstractButton* confirm = alert->defaultButton();
    QObject::connect(alert, &QMessageBox::finished, alert, [alert, confirm, close = std::move(close)] {
        // The clicked button is compared because finished carries no standard button code for
        // buttons added by text.
        if (alert->clickedButton() == confirm) close();
    });
    alert->open();
    return alert;
}

} // namespace velm
