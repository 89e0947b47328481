#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>

#include "app/model/VelmModel.h"

namespace velm {

// The window's one sheet slot for the model's prompt: the fields sheet of a profile's launch fields,
// and the rename sheets of a tab and of a workspace, each opened window-modal on the window. The
// sheet is keyed by the prompt's identifier: another prompt replaces it, and closing it ends the
// prompt. Resume prompts are shown by the conversation picker, not here.
class PromptSheets final : public QObject {
public:
    PromptSheets(std::shared_ptr<VelmModel> model, QWidget* window);
    ~PromptSheets() override;

    // The sheet shown now, none without one.
    QDialog* sheet() const { return sheet_; }

private:
    void follow();
    QDialog* makeSheet(const Prompt& prompt);
    void closeSheet();

    std::shared_ptr<VelmModel> model_;
    QWidget* window_;
    QPointer<QDialog> sheet_;
    std::string shownID_;
    ObserverList<VelmModelField>::Token token_ = 0;
};

// Shows the sheets of the model's prompts on `window` for as long as the window lives.
PromptSheets* installPromptSheets(QWidget* window, std::shared_ptr<VelmModel> model);

// A workspace's new name from a rename sheet: cleaned of control characters and surrounding spaces
// and tabs; an empty result keeps the old name, otherwise the first 100 grapheme clusters become the
// name and the layout is saved.
void renameWorkspace(VelmModel& model, Workspace& workspace, const std::string& text);

} // namespace velm
