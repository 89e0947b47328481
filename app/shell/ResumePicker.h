#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/agents/ResumePickerModel.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace velm {

class MainWindow;
class VelmModel;

// The sheet in which a resume pane's user chooses the conversation it continues: the folder's
// earlier conversations, a typed id, or (ChatGPT panes) the Codex Cloud tasks, which open in the
// browser. A window-modal dialog over the main window; one per showing, deleted when it closes.
class ResumePicker final : public QDialog {
public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 470;

    ResumePicker(std::shared_ptr<ResumePickerModel> picker, QWidget* parent);
    ~ResumePicker() override;

    ResumePickerModel& picker() { return *picker_; }
    // Asks for another folder, starting in the given one; none when the user cancels. The default is
    // a non-native folder dialog with "Use This Folder".
    std::function<std::optional<std::string>(const std::string& start)> askFolder;
    // Opens a task's web address; the default is the desktop's browser.
    std::function<void(const std::string& url)> openURL;

    // The parts the tests look at.
    QPushButton* resumeButton() const { return resume_; }
    QPushButton* browseButton() const { return browse_; }
    QPushButton* loadMoreButton() const { return loadMore_; }
    QPushButton* refreshButton() const { return refresh_; }
    QPushButton* chooseButton() const { return choose_; }
    QButtonGroup* sourceSegments() const { return segments_; }
    QListWidget* sessionList() const { return sessions_; }
    QListWidget* cloudList() const { return cloud_; }
    QLineEdit* idField() const { return idField_; }
    QLabel* folderLabel() const { return folderLabel_; }
    // The note over the shown list; hidden when there is none.
    QLabel* placeholder() const;
    // The progress over the shown list.
    QProgressBar* progress() const;

    // Shows the model's state now (the picker does it by itself after each change).
    void refresh();

private:
    QWidget* makeLocalPage();
    QWidget* makeCloudPage();
    void showSessions();
    void showCloud();
    void chooseFolder();
    void resumeChosen();
    void focusPane();

    const std::shared_ptr<ResumePickerModel> picker_;
    ObserverList<ResumePickerField>::Token token_ = 0;
    QButtonGroup* segments_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLabel* folderLabel_ = nullptr;
    QPushButton* choose_ = nullptr;
    QListWidget* sessions_ = nullptr;
    QLabel* sessionsNote_ = nullptr;
    QProgressBar* sessionsProgress_ = nullptr;
    QLineEdit* idField_ = nullptr;
    QListWidget* cloud_ = nullptr;
    QLabel* cloudNote_ = nullptr;
    QProgressBar* cloudProgress_ = nullptr;
    QPushButton* loadMore_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* browse_ = nullptr;
    QPushButton* resume_ = nullptr;
    bool sessionsShown_ = false;
    bool cloudShown_ = false;
};

// Shows the resume picker over `window` whenever the model's prompt is a resume pane's, and ends
// that prompt when the picker closes.
void presentResumePickers(MainWindow& window, std::shared_ptr<VelmModel> model);

} // namespace velm
