#pragma once

#include <QDialog>
#include <QPushButton>
#include <QVBoxLayout>

namespace velm {

// Makes `sheet` a window-modal sheet `width` points wide whose column, padded by 20 points with 14
// between items, starts with the title in the headline font; returns the column for the rest.
QVBoxLayout* beginSheet(QDialog& sheet, const QString& title, int width);

struct SheetButtons {
    QPushButton* cancel;
    QPushButton* confirm;
};
// Ends the column with the sheet's buttons pushed to the right: "Cancel", which closes the sheet
// (as Escape does), then the default button (Return) titled `confirm`, whose action is the caller's.
SheetButtons endSheet(QDialog& sheet, QVBoxLayout& column, const QString& confirm);

} // namespace velm
