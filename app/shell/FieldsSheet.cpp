#include "app/shell/FieldsSheet.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/model/ShellEnvironment.h"

namespace velm {

namespace {

QString translated(const char* text, const char* comment) {
    return QCoreApplication::translate("FieldsSheet", text, comment);
}

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == '\n' || u == '\r' || u == '\v' || u == '\f' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isSpaceOrTab(QChar c) {
    return c.isSpace() && !isLineBreak(c);
}

} // namespace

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
      run_callback_(std::move(run)) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    const QString name = QString::fromStdString(ProfileIDs::name(profile, ShellEnvironment::loginShell()));
    const QString title =
        translated("Open %1", "Sheet title; the placeholder is a profile such as SSH").arg(name);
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
    for (const ProfileField& field : profileFields_) {
        auto* edit = new QLineEdit(this);
        edit->setPlaceholderText(QString::fromStdString(field.placeholder));
        // Host names and paths: no completion or correction of what is typed.
        edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        QObject::connect(edit, &QLineEdit::textChanged, this, [this] { updateRunButton(); });
        form->addRow(QString::fromStdString(field.title), edit);
        edits_.push_back(edit);
    }
    column->addLayout(form);

    auto* note = new QLabel(
        profile == ProfileID::scp
            ? translated("Write the remote side as user@host:/path. Sign in and host key questions stay in "
                         "the terminal.",
                         "SCP sheet")
            : translated("A user@host or a host name from your SSH configuration. Sign in and host key "
                         "questions stay in the terminal.",
                         "SSH and SFTP sheet"),
        this);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_ = new QPushButton(QCoreApplication::translate("FieldsSheet", "Cancel"), this);
    cancel_->setAutoDefault(false);
    run_ = new QPushButton(profile == ProfileID::scp ? translated("Transfer", "SCP sheet button")
                                                     : translated("Connect", "SSH and SFTP sheet button"),
                           this);
    run_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(run_);
    column->addLayout(buttons);
    QObject::connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(run_, &QPushButton::clicked, this, [this] { runAction(); });
    updateRunButton();
}

void FieldsSheet::updateRunButton() {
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
    if (run_callback_) run_callback_(std::move(values));
    accept();
}

} // namespace velm
