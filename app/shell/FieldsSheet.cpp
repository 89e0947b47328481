/*
 * Builds a form with one line edit per launch field of the profile and turns what was typed into a
 * map from field key to value. Each text change runs updateRunButton(), and a click runs
 * runAction(); both judge the text through trimmed(), so a field that counts as filled also yields
 * a non-empty value. The two vectors edits_ and profileFields_ are matched by index, so their
 * order has to stay the same.
 */
#include "app/shell/FieldsSheet.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QLabel>

#include "app/model/ShellEnvironment.h"
#include "app/shell/SheetLayout.h"

namespace velm {

namespace {

QString fieldsSheetText(const char* text, const char* comment) {
    return QCoreApplication::translate("FieldsSheet", text, comment);
}

// Splits off the vertical part of what QChar::isSpace() accepts, including the Unicode next-line,
// line-separator and paragraph-separator characters.
bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == '\n' || u == '\r' || u == '\v' || u == '\f' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isSpaceOrTab(QChar c) {
    return c.isSpace() && !isLineBreak(c);
}

} // namespace

// Moves both ends inwards and stops at a line break: two spaces, "a b", a line feed and a space
// give start 2 and end 6, so the inner space and the line feed stay. Text of spaces alone ends
// with start equal to end and gives an empty string.
std::string FieldsSheet::trimmed(const QString& text) {
    qsizetype start = 0, end = text.size();
    while (start < end && isSpaceOrTab(text[start]))
        ++start;
    while (end > start && isSpaceOrTab(text[end - 1]))
        --end;
    return text.mid(start, end - start).toStdString();
}

FieldsSheet::FieldsSheet(ProfileID profile, std::function<void(Values)> run, QWidget* parent)
    : QDialog(parent), profile_(profile), profileFields_(ProfileIDs::fields(profile)),
      runCallback_(std::move(run)) {
    const QString name = QString::fromStdString(ProfileIDs::name(profile, ShellEnvironment::loginShell()));
    QVBoxLayout* column = beginSheet(
        *this, fieldsSheetText("Open %1", "Sheet title; the placeholder is a profile such as SSH").arg(name),
        kWidth);

    auto* form = new QFormLayout();
    for (const ProfileField& field : profileFields_) {
        auto* edit = new QLineEdit(this);
        edit->setPlaceholderText(QString::fromStdString(field.placeholder));
        // Host names and paths: no completion or correction of what is typed.
        edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        // run_ is set only further down, so no edit may be given text before then: the signal
        // would use the unset pointer.
        QObject::connect(edit, &QLineEdit::textChanged, this, [this] { updateRunButton(); });
        form->addRow(QString::fromStdString(field.title), edit);
        edits_.push_back(edit);
    }
    column->addLayout(form);

    auto* note = new QLabel(
        profile == ProfileID::scp
            ? fieldsSheetText("Write the remote side as user@host:/path. Sign in and host key questions stay in "
                         "the terminal.",
                         "SCP sheet")
            : fieldsSheetText("A user@host or a host name from your SSH configuration. Sign in and host key "
                         "questions stay in the terminal.",
                         "SSH and SFTP sheet"),
        this);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note);

    const SheetButtons buttons =
        endSheet(*this, *column,
                 profile == ProfileID::scp ? fieldsSheetText("Transfer", "SCP sheet button")
                                           : fieldsSheetText("Connect", "SSH and SFTP sheet button"));
    cancel_ = buttons.cancel;
    run_ = buttons.confirm;
    QObject::connect(run_, &QPushButton::clicked, this, [this] { runAction(); });
    updateRunButton();
}

void FieldsSheet::updateRunButton() {
    // Starts as true, so a profile without fields would leave the button enabled.
    bool filled = true;
    for (const QLineEdit* edit : edits_)
        filled = filled && !trimmed(edit->text()).empty();
    run_->setEnabled(filled);
}

void FieldsSheet::runAction() {
    if (!run_->isEnabled()) return;
    Values values;
    for (size_t i = 0; i < edits_.size(); ++i)
        values[profileFields_[i].key] = trimmed(edits_[i]->text());
    // The callback runs while the sheet is still open; without one, the sheet just closes.
    if (runCallback_) runCallback_(std::move(values));
    accept();
}

} // namespace velm
