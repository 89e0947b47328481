#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <string>

namespace velm {

// The sheet that asks for a new name of a tab or a workspace. Rename (or Return in the field) hands
// the first 100 grapheme clusters of the text to `rename` and closes the sheet; the callback cleans
// the name and decides what an empty one means. Escape and Cancel close it without renaming.
class RenameSheet final : public QDialog {
public:
    static constexpr int kWidth = 360;

    RenameSheet(const QString& title, const QString& name, std::function<void(std::string)> rename,
                QWidget* parent);

    QLineEdit& nameField() { return *name_; }
    QPushButton& renameButton() { return *rename_; }
    QPushButton& cancelButton() { return *cancel_; }

private:
    void commit();

    std::function<void(std::string)> renameCallback_;
    QLineEdit* name_;
    QPushButton* rename_;
    QPushButton* cancel_;
};

} // namespace velm
