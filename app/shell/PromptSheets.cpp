/*
 * Keeps at most one sheet open for the model's prompt. A prompt change reaches follow() through
 * the observer, which compares identifiers, closes a stale sheet and opens the one makeSheet()
 * builds. Results go back through the sheet's callback, and a finished sheet clears the prompt it
 * was opened for, which leads to follow() again.
 */
#include "app/shell/PromptSheets.h"

#include <QCoreApplication>

#include <variant>

#include "app/model/LayoutReader.h"
#include "app/shell/FieldsSheet.h"
#include "app/shell/RenameSheet.h"

namespace velm {

namespace {

QString promptSheetText(const char* text, const char* comment) {
    return QCoreApplication::translate("PromptSheets", text, comment);
}

// A resume prompt counts as no prompt in follow(): it closes an open sheet but stays set in the
// model.
bool showsHere(const Prompt& prompt) {
    return !std::holds_alternative<Prompt::Resume>(prompt.value);
}

} // namespace

void renameWorkspace(VelmModel& model, Workspace& workspace, const std::string& text) {
    const std::string cleaned = LayoutReader::clean(text);
    if (cleaned.empty()) return;
    workspace.setName(VelmModel::cutName(cleaned));
    model.scheduleSave();
}

PromptSheets::PromptSheets(std::shared_ptr<VelmModel> model, QWidget* window)
    : QObject(window), model_(std::move(model)), window_(window) {
    token_ = model_->observers().add([this](VelmModelField field) {
        if (field == VelmModelField::prompt) follow();
    });
    // A prompt set before the observer was added sends no further notice, so it is picked up here.
    follow();
}

PromptSheets::~PromptSheets() {
    model_->observers().remove(token_);
}

void PromptSheets::follow() {
    const auto& prompt = model_->prompt();
    const std::string id = prompt && showsHere(*prompt) ? prompt->id() : std::string();
    // A matching identifier is not enough: if the sheet was destroyed, the pointer is null and the
    // prompt gets a new one.
    if (id == shownID_ && (id.empty() || sheet_)) return;
    closeSheet();
    if (id.empty()) return;
    shownID_ = id;
    sheet_ = makeSheet(*prompt);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(sheet_, &QDialog::finished, this, [this, id, sheet = sheet_.data()] {
        if (sheet_ == sheet) {
            sheet_ = nullptr;
            shownID_.clear();
        }
        // Closing the sheet ends its own prompt, not one that has replaced it.
        if (model_->prompt() && model_->prompt()->id() == id) model_->setPrompt(std::nullopt);
    });
    sheet_->open();
}

void PromptSheets::closeSheet() {
    shownID_.clear();
    if (QDialog* sheet = sheet_) {
        // Emptied before reject(), which emits finished at once: the handler must not take this
        // sheet for the current one.
        sheet_ = nullptr;
        sheet->reject();
    }
}

QDialog* PromptSheets::makeSheet(const Prompt& prompt) {
    const std::weak_ptr<VelmModel> weak = model_;
    if (const auto* fields = std::get_if<Prompt::Fields>(&prompt.value)) {
        // The request is copied, since the model's prompt can change while the sheet is open.
        return new FieldsSheet(
            fields->profile,
            [weak, request = *fields](FieldsSheet::Values values) {
                if (const auto m = weak.lock())
                    m->launch(request.profile, values, request.placement, request.anchor);
            },
            window_);
    }
    if (const auto* rename = std::get_if<Prompt::RenameTab>(&prompt.value)) {
        return new RenameSheet(
            promptSheetText("Rename Tab", "Rename sheet title"), QString::fromStdString(rename->tab->name()),
            [weak, tab = rename->tab](const std::string& name) {
                if (const auto m = weak.lock()) m->rename(tab, name);
            },
            window_);
    }
    // std::get throws on another alternative; showsHere() has kept Resume out.
    const auto& rename = std::get<Prompt::RenameWorkspace>(prompt.value);
    return new RenameSheet(
        promptSheetText("Rename Workspace", "Rename sheet title"),
        QString::fromStdString(rename.workspace->name()),
        [weak, workspace = rename.workspace](const std::string& name) {
            if (const auto m = weak.lock()) renameWorkspace(*m, *workspace, name);
        },
        window_);
}

PromptSheets* installPromptSheets(QWidget* window, std::shared_ptr<VelmModel> model) {
    return new PromptSheets(std::move(model), window);
}

} // namespace velm
