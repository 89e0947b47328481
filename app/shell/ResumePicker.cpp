/*
 * Shows a ResumePickerModel as a dialog with a page of local conversations and a page of cloud
 * tasks, and opens that dialog for the main model's resume prompts. Input goes from the widgets to
 * the picker model; the model's observer then calls refresh(), which copies the state back into
 * the widgets. Because of this circle, refresh() must not trigger the handlers that write to the
 * model. Resuming moves the focus to the pane's terminal and accepts the dialog, and a finished
 * dialog ends its prompt.
 */
#include "app/shell/ResumePicker.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/model/Pane.h"
#include "app/model/VelmModel.h"
#include "app/shell/ChromeFont.h"
#include "app/shell/MainWindow.h"
#include "app/shell/PaneHostView.h"

namespace velm {

namespace {

QString pickerText(const char* text, const char* comment = nullptr) {
    return QCoreApplication::translate("ResumePicker", text, comment);
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QFont captionFont(const QWidget& widget) {
    return ChromeFont::sized(widget.font(), ChromeFont::caption);
}

QFont monospacedFont(double size) {
    return ChromeFont::sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), size);
}

// Text in the secondary colour.
QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

// The path with the home folder written as "~".
QString abbreviated(const std::string& path) {
    const QString text = qs(path), home = QDir::homePath();
    if (text == home) return QStringLiteral("~");
    // The slash keeps a folder that merely begins like the home folder from matching: with the
    // home "/home/me", "/home/me/src" becomes "~/src", while "/home/media" stays as it is.
    if (text.startsWith(home + u'/')) return u'~' + text.mid(home.size());
    return text;
}

// A row of two lines: the name and, below it, the caption parts side by side.
QWidget* rowWidget(const QString& name, const std::vector<std::pair<QString, bool>>& captions,
                   QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(6, 3, 6, 3);
    column->setSpacing(2);
    auto* title = new QLabel(name, row);
    title->setObjectName(QStringLiteral("name"));
    column->addWidget(title);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    // The flag of a pair selects the fixed-width font, used for conversation identifiers.
    for (const auto& [text, monospaced] : captions) {
        auto* caption = secondaryLabel(text, row);
        caption->setFont(monospaced ? monospacedFont(ChromeFont::caption) : captionFont(*row));
        line->addWidget(caption);
    }
    line->addStretch();
    column->addLayout(line);
    // The row widget covers its list item, so the mouse has to pass through it for the list to see
    // clicks and double clicks.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    return row;
}

// A bordered list with alternating rows and, centred over it, a progress indicator and a note.
QWidget* overlaidList(QListWidget* list, QProgressBar*& progress, QLabel*& note, QWidget* parent) {
    auto* area = new QWidget(parent);
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    list->setAlternatingRowColors(true);
    list->setFrameShape(QFrame::StyledPanel);
    // The list, the indicator and the note share one grid cell; those added later lie on top.
    grid->addWidget(list, 0, 0);
    progress = new QProgressBar(area);
    // An empty range turns the bar into a busy indicator without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedWidth(60);
    grid->addWidget(progress, 0, 0, Qt::AlignCenter);
    note = secondaryLabel({}, area);
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    note->setContentsMargins(30, 30, 30, 30);
    grid->addWidget(note, 0, 0, Qt::AlignCenter);
    return area;
}

// Blocks in the dialog's own event loop until the user is done. Cancelling and an empty selection
// both give no value.
std::optional<std::string> askFolderWithDialog(QWidget* parent, const std::string& start) {
    QFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setDirectory(qs(start));
    dialog.setLabelText(QFileDialog::Accept, pickerText("Use This Folder", "Button of the folder chooser"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

} // namespace

ResumePicker::ResumePicker(std::shared_ptr<ResumePickerModel> picker, QWidget* parent)
    : QDialog(parent), picker_(std::move(picker)) {
    // The handlers look up askFolder and openURL at the moment of use, so a function assigned
    // after construction takes effect.
    askFolder = [this](const std::string& start) { return askFolderWithDialog(this, start); };
    openURL = [](const std::string& url) { QDesktopServices::openUrl(QUrl(qs(url))); };
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);
    setWindowTitle(qs(picker_->title()));

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(12);
    auto* title = new QLabel(qs(picker_->title()), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    stack->addWidget(title);

    // The source switch exists for Codex only, which is why refresh() tests segments_ before using
    // it.
    if (!picker_->isClaude()) {
        auto* bar = new QWidget(this);
        bar->setAccessibleName(pickerText("Source", "Resume picker"));
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        segments_ = new QButtonGroup(bar);
        segments_->setExclusive(true);
        const std::pair<QString, ResumePickerModel::Source> segments[] = {
            {pickerText("This Computer", "Resume picker: local Codex threads"),
             ResumePickerModel::Source::local},
            {QStringLiteral("Codex Cloud"), ResumePickerModel::Source::cloud}};
        for (const auto& [text, source] : segments) {
            auto* segment = new QPushButton(text, bar);
            segment->setCheckable(true);
            // In a dialog a push button can become the default when it has the focus. This is
            // turned off for every button but Resume, so that Return keeps meaning Resume.
            segment->setAutoDefault(false);
            // The source's enum value is the button's id, and the click handler casts it back. The
            // idClicked signal comes from clicks, not from setChecked(), so refresh() can mark a
            // segment without setting the source again.
            segments_->addButton(segment, int(source));
            row->addWidget(segment);
        }
        row->addStretch();
        QObject::connect(segments_, &QButtonGroup::idClicked, this,
                         [this](int id) { picker_->setSource(ResumePickerModel::Source(id)); });
        stack->addWidget(bar);
    }

    pages_ = new QStackedWidget(this);
    // The order is fixed: refresh(), placeholder() and progress() take index 0 for the local page
    // and 1 for the cloud page.
    pages_->addWidget(makeLocalPage());
    pages_->addWidget(makeCloudPage());
    stack->addWidget(pages_, 1);

    auto* buttons = new QHBoxLayout;
    if (picker_->isClaude()) {
        browse_ =
            new QPushButton(pickerText("Browse Claude Cloud Sessions",
                                       "Resume picker button: opens Claude's own picker in the terminal"),
                            this);
        browse_->setAutoDefault(false);
        QObject::connect(browse_, &QPushButton::clicked, this, [this] {
            // The sessions are browsed in the pane's terminal, so the focus goes there before the
            // dialog closes.
            picker_->browseClaudeCloud();
            focusPane();
            accept();
        });
        buttons->addWidget(browse_);
    }
    buttons->addStretch();
    auto* cancel = new QPushButton(pickerText("Cancel"), this);
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    resume_ = new QPushButton(pickerText("Resume", "Resume picker button"), this);
    resume_->setDefault(true);
    QObject::connect(resume_, &QPushButton::clicked, this, [this] { resumeChosen(); });
    buttons->addWidget(resume_);
    stack->addLayout(buttons);

    // A list is rebuilt only when its own data changed. Other changes, such as a new selection or
    // typed text, run refresh() alone and leave the rows and their scroll position in place.
    token_ = picker_->observers().add([this](ResumePickerField field) {
        if (field == ResumePickerField::sessions) sessionsShown_ = false;
        if (field == ResumePickerField::cloud) cloudShown_ = false;
        refresh();
    });
    // Fills the widgets for the first time, which needs both pages and all buttons to exist.
    refresh();
    // Arrow keys move through the conversations and Return resumes the selected one.
    sessions_->setFocus();
}

ResumePicker::~ResumePicker() {
    // The observer captures this dialog, and the picker model is shared and can outlive it.
    picker_->observers().remove(token_);
}

QWidget* ResumePicker::makeLocalPage() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(8);
    folderRow->addWidget(secondaryLabel(
        pickerText("Folder", "Resume picker: the folder whose conversations are listed"), page));
    folderLabel_ = new QLabel(page);
    folderLabel_->setTextFormat(Qt::PlainText);
    // The label's own width hint is ignored, so a long path cannot push the button aside;
    // refresh() shortens the text to fit.
    folderLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    folderRow->addWidget(folderLabel_, 1);
    choose_ = new QPushButton(pickerText("Choose…", "Button: choose a folder"), page);
    choose_->setAutoDefault(false);
    QObject::connect(choose_, &QPushButton::clicked, this, [this] { chooseFolder(); });
    folderRow->addWidget(choose_);
    column->addLayout(folderRow);

    sessions_ = new QListWidget(page);
    sessions_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Reports a selection made by the user. refresh() and showSessions() block the list's signals
    // while they change it, since clearing the list would otherwise be taken for the user's
    // choice.
    QObject::connect(sessions_, &QListWidget::itemSelectionChanged, this, [this] {
        const auto items = sessions_->selectedItems();
        picker_->setSelection(
            items.isEmpty() ? std::nullopt
                            : std::optional(items.front()->data(Qt::UserRole).toString().toStdString()));
    });
    // The clicked row is set as the selection first, so resuming does not depend on the order in
    // which the list sends its signals.
    QObject::connect(sessions_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        picker_->setSelection(item->data(Qt::UserRole).toString().toStdString());
        resumeChosen();
    });
    column->addWidget(overlaidList(sessions_, sessionsProgress_, sessionsNote_, page), 1);

    idField_ = new QLineEdit(page);
    idField_->setPlaceholderText(pickerText("Or enter a conversation ID", "Resume picker field"));
    idField_->setFont(monospacedFont(12));
    // Also fires when refresh() sets the text; the comparison there ends the circle once field and
    // model agree.
    QObject::connect(idField_, &QLineEdit::textChanged, this,
                     [this](const QString& text) { picker_->setTypedID(text.toStdString()); });
    column->addWidget(idField_);
    return page;
}

QWidget* ResumePicker::makeCloudPage() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    cloud_ = new QListWidget(page);
    // A click on a task is an action, opening its address, so no row stays selected.
    cloud_->setSelectionMode(QAbstractItemView::NoSelection);
    cloud_->setCursor(Qt::PointingHandCursor);
    QObject::connect(cloud_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        openURL(item->data(Qt::UserRole).toString().toStdString());
    });
    column->addWidget(overlaidList(cloud_, cloudProgress_, cloudNote_, page), 1);

    auto* row = new QHBoxLayout;
    auto* note = secondaryLabel(pickerText("A task opens in the browser, where you can follow up.",
                                           "Resume picker: under the Codex Cloud list"),
                                page);
    note->setFont(captionFont(*note));
    row->addWidget(note);
    row->addStretch();
    loadMore_ = new QPushButton(pickerText("Load More", "Resume picker button"), page);
    loadMore_->setAutoDefault(false);
    QObject::connect(loadMore_, &QPushButton::clicked, this, [this] { picker_->loadCloud(true); });
    row->addWidget(loadMore_);
    refresh_ = new QPushButton(pickerText("Refresh", "Resume picker button"), page);
    refresh_->setAutoDefault(false);
    QObject::connect(refresh_, &QPushButton::clicked, this, [this] { picker_->loadCloud(false); });
    row->addWidget(refresh_);
    column->addLayout(row);
    return page;
}

// The note of the page in front; the other page has its own.
QLabel* ResumePicker::placeholder() const {
    return pages_->currentIndex() == 0 ? sessionsNote_ : cloudNote_;
}

QProgressBar* ResumePicker::progress() const {
    return pages_->currentIndex() == 0 ? sessionsProgress_ : cloudProgress_;
}

// Copies the model's state into the widgets, whatever field has changed. It runs after each
// change, so every step can be repeated, and the list rebuilds are guarded by flags.
void ResumePicker::refresh() {
    const ResumePickerModel& m = *picker_;
    const bool local = m.source() == ResumePickerModel::Source::local;
    if (segments_) segments_->button(int(m.source()))->setChecked(true);
    pages_->setCurrentIndex(local ? 0 : 1);

    const QString folder = abbreviated(m.folder());
    // Before the dialog is laid out the label has no useful width, so kWidth - 200 is the least
    // that is assumed. Cutting in the middle keeps the start of the path and the last folder
    // readable; the tooltip has the full path.
    folderLabel_->setText(folderLabel_->fontMetrics().elidedText(
        folder, Qt::ElideMiddle, std::max(folderLabel_->width(), kWidth - 200)));
    folderLabel_->setToolTip(qs(m.folder()));
    if (!sessionsShown_) showSessions();
    sessionsProgress_->setVisible(m.loading());
    // While loading there is no note, as the indicator takes its place. After that a message from
    // the model comes before the text for an empty folder, and a filled list without a message
    // shows none.
    const std::optional<std::string> sessionsNote =
        m.loading()   ? std::nullopt
        : m.message() ? m.message()
        : m.sessions().empty()
            ? std::optional(pickerText("No conversations in this folder", "Resume picker").toStdString())
            : std::nullopt;
    sessionsNote_->setVisible(sessionsNote.has_value());
    sessionsNote_->setText(sessionsNote ? qs(*sessionsNote) : QString());
    {
        // Without the blocker, clearSelection() would report an empty selection to the model and
        // erase the very value the loop below is looking for.
        const QSignalBlocker block(sessions_);
        // The selected row is also the current one, where the arrow keys start.
        sessions_->clearSelection();
        // A selection that matches no row leaves the list without a selected one.
        for (int i = 0; i < sessions_->count(); ++i)
            if (m.selection() && sessions_->item(i)->data(Qt::UserRole).toString() == qs(*m.selection()))
                sessions_->setCurrentItem(sessions_->item(i));
    }
    // Written only when it differs: setting the same text again would move the cursor to the end
    // while the user types in the middle.
    if (idField_->text().toStdString() != m.typedID()) idField_->setText(qs(m.typedID()));

    if (!cloudShown_) showCloud();
    const bool noTasks = m.cloud().empty();
    // The indicator is for an empty list only. While more tasks are loaded the present ones stay
    // uncovered, and the disabled buttons show that a request is running.
    cloudProgress_->setVisible(m.cloudLoading() && noTasks);
    // The same order as for the conversations, but a note appears only when there are no tasks to
    // cover.
    const std::optional<std::string> cloudNote =
        !noTasks || m.cloudLoading() ? std::nullopt
        : m.cloudMessage()           ? m.cloudMessage()
                           : std::optional(pickerText("No Codex Cloud tasks", "Resume picker").toStdString());
    cloudNote_->setVisible(cloudNote.has_value());
    cloudNote_->setText(cloudNote ? qs(*cloudNote) : QString());
    // A cursor means there is another page to fetch; without one the button is hidden.
    loadMore_->setVisible(m.cloudCursor().has_value());
    loadMore_->setEnabled(!m.cloudLoading());
    refresh_->setEnabled(!m.cloudLoading());

    // Cloud tasks open in the browser and cannot be resumed here, so the button belongs to the
    // local page.
    resume_->setVisible(local);
    resume_->setEnabled(m.chosenID().has_value());
}

// Rebuilds the conversation rows with the list's signals blocked, since clear() drops the
// selection and would pass that on to the model. refresh() calls this before it restores the
// selection, and that order has to stay: the new items start unselected.
void ResumePicker::showSessions() {
    sessionsShown_ = true;
    const QSignalBlocker block(sessions_);
    sessions_->clear();
    for (const SessionChoice& session : picker_->sessions()) {
        auto* item = new QListWidgetItem(sessions_);
        item->setData(Qt::UserRole, qs(session.id));
        std::vector<std::pair<QString, bool>> captions;
        // A conversation without a time shows its identifier alone.
        if (session.updatedAt) captions.push_back({qs(picker_->relativePhrase(*session.updatedAt)), false});
        captions.push_back({qs(session.id), true});
        QWidget* row = rowWidget(session.name ? qs(*session.name)
                                              : pickerText("Untitled conversation",
                                                           "Resume picker: a conversation without a name"),
                                 captions, sessions_);
        // The list does not measure a widget set on an item, so the two-line height has to be
        // given through the size hint.
        item->setSizeHint(row->sizeHint());
        sessions_->setItemWidget(item, row);
    }
}

// Rebuilds the task rows. No signals need blocking here, because the list has no selection and
// only reacts to clicks.
void ResumePicker::showCloud() {
    cloudShown_ = true;
    cloud_->clear();
    for (const CloudTask& task : picker_->cloud()) {
        auto* item = new QListWidgetItem(cloud_);
        item->setData(Qt::UserRole, qs(task.url));
        item->setToolTip(qs(task.url));
        std::vector<std::pair<QString, bool>> captions;
        if (task.status) captions.push_back({qs(*task.status), false});
        if (task.updatedAt) captions.push_back({qs(picker_->relativePhrase(*task.updatedAt)), false});
        // A task without a name is listed under its identifier.
        QWidget* row = rowWidget(qs(task.name.value_or(task.id)), captions, cloud_);
        item->setSizeHint(row->sizeHint());
        cloud_->setItemWidget(item, row);
    }
}

void ResumePicker::chooseFolder() {
    // Cancelling the chooser leaves the folder and its list as they are.
    if (const auto folder = askFolder(picker_->folder())) picker_->chooseFolder(*folder);
}

void ResumePicker::resumeChosen() {
    // When the model does not resume, the dialog stays open for another choice.
    if (!picker_->resume()) return;
    focusPane();
    accept();
}

void ResumePicker::focusPane() {
    // A pane can be without a terminal widget; the focus is then left alone.
    if (auto* terminal = paneTerminal(*picker_->pane()); terminal && terminal->widget()->window())
        terminal->widget()->setFocus();
}

// Follows the model's prompt for the lifetime of the window and keeps one picker open while it is
// a resume prompt. Other kinds of prompt close the picker and are not touched.
void presentResumePickers(MainWindow& window, std::shared_ptr<VelmModel> model) {
    // The picker shown and the prompt it answers.
    struct Showing {
        // The dialog deletes itself on closing, so the pointer must turn null by itself.
        QPointer<ResumePicker> picker;
        std::string prompt;
    };
    // Shared by the observer and the dialogs' handlers, which run long after this function has
    // returned.
    auto showing = std::make_shared<Showing>();
    // The closure is stored in the model's own observer list, so a strong pointer to the model
    // would keep it alive forever.
    const auto follow = [&window, weak = std::weak_ptr<VelmModel>(model), showing] {
        const auto m = weak.lock();
        if (!m) return;
        const auto& prompt = m->prompt();
        const auto* resume = prompt ? std::get_if<Prompt::Resume>(&prompt->value) : nullptr;
        const std::string id = resume ? prompt->id() : std::string();
        // A notice for the prompt already on screen must not restart its picker and lose what was
        // typed.
        if (showing->picker && showing->prompt == id) return;
        // The prompt moved on: its picker goes.
        if (showing->picker) {
            ResumePicker* old = showing->picker;
            // Cleared before reject(), which runs the finished handler at once. That handler then
            // finds another prompt in the model and leaves it alone.
            showing->picker = nullptr;
            old->reject();
        }
        if (!resume) return;
        auto picker = std::make_shared<ResumePickerModel>(resume->pane, m, standardResumeSources(m),
                                                          ModelClock::standard());
        auto* dialog = new ResumePicker(picker, &window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        showing->picker = dialog;
        showing->prompt = id;
        QObject::connect(dialog, &QDialog::finished, dialog, [weak, showing, dialog, id] {
            if (showing->picker == dialog) showing->picker = nullptr;
            const auto m = weak.lock();
            // A picker ends only the prompt it was opened for. When the user closes it the
            // identifiers match and the prompt is cleared; when a new prompt replaced it they
            // differ.
            if (m && m->prompt() && m->prompt()->id() == id) m->setPrompt(std::nullopt);
        });
        dialog->open();
        // Comes last, so that the dialog's observer is already in place for the changes this call
        // makes.
        picker->show();
    };
    const auto token = model->observers().add([follow](VelmModelField field) {
        if (field == VelmModelField::prompt) follow();
    });
    // The observer refers to the window, so it has to go when the window does. The model is held
    // weakly here as well, as it may be gone first.
    QObject::connect(&window, &QObject::destroyed, [weak = std::weak_ptr<VelmModel>(model), token] {
        if (const auto m = weak.lock()) m->observers().remove(token);
    });
    // Handles a prompt that was set before the observer was added.
    follow();
}

} // namespace velm
