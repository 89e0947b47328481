/*
 * Drives the resume dialog with synthetic Qt events and checks both its widgets and the pane
 * behind it. HeldSources stores the completions the model passes to it, so a test decides when a
 * listing or a cloud page arrives and can inspect the sheet while it is still waiting. The Sheet
 * struct joins a fixture, a pane, a model and a dialog without a main window, and the first three
 * tests build on it. The last test goes through MainWindow instead, where launching a resume pane
 * brings the dialog up and the model's prompt decides how long it stays.
 */
#include "app/shell/ResumePicker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/model/ModelTestSupport.h"
#include "app/model/Pane.h"
#include "app/shell/MainWindow.h"
#include "app/shell/PaneHostView.h"
#include "app/shell/ShellTestSupport.h"

namespace velm {
namespace {

using namespace std::chrono_literals;
using test_support::ModelFixture;

const std::string idA = "5e0c1f7a-6b2d-4c9e-8f10-aa11bb22cc33";
const std::string idB = "0f1e2d3c-4b5a-4968-8776-655443322110";

// Listings that wait for the test to answer them.
class HeldSources final : public ResumeSources {
public:
    // Claude and Codex listings go into the same vector, so a test picks a request by its order,
    // whatever the profile: listings[0] is the first one asked for.
    void claude(const std::string&, const std::string&,
                std::function<void(std::vector<SessionChoice>)> completion) override {
        listings.push_back(std::move(completion));
    }
    void codex(const std::string&, std::function<void(CodexThreads::Result)> completion) override {
        // Codex completions expect a Result rather than bare rows. The wrapper puts the rows in
        // its first member and leaves the second empty, which lets a test answer both kinds of
        // listing with the same call.
        listings.push_back([completion](std::vector<SessionChoice> rows) {
            completion({std::move(rows), {}});
        });
    }
    void cloud(const std::optional<std::string>&, const ShellEnvironment&,
               std::function<void(CodexCloud::Result)> completion) override {
        pages.push_back(std::move(completion));
    }
    std::vector<std::function<void(std::vector<SessionChoice>)>> listings;
    std::vector<std::function<void(CodexCloud::Result)>> pages;
};

// sendEvent delivers at once, so the handlers have run by the time this returns, and the event
// objects can live on the stack. The key goes straight to the widget, whether or not it has the
// focus.
void keyClick(QWidget* widget, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// The point is in the widget's own coordinates. On a release the set of held buttons is empty,
// because the left button is already up by then; on a press or double click it holds the left
// button.
void mouse(QWidget* widget, QEvent::Type type, QPoint at) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void click(QWidget* widget, QPoint at) {
    mouse(widget, QEvent::MouseButtonPress, at);
    mouse(widget, QEvent::MouseButtonRelease, at);
}

// Follows the order Qt delivers for a real double click: press, release, double-click event,
// release. The row therefore gets an ordinary click first, as it would from a user.
void doubleClick(QWidget* widget, QPoint at) {
    click(widget, at);
    mouse(widget, QEvent::MouseButtonDblClick, at);
    mouse(widget, QEvent::MouseButtonRelease, at);
}

// Members are destroyed in reverse order, so the dialog goes before the model and the pane it
// shows, and the fixture goes last. The dialog is held here, which lets tests read result() after
// it has closed.
struct Sheet {
    ModelFixture f;
    std::shared_ptr<HeldSources> sources = std::make_shared<HeldSources>();
    std::shared_ptr<Pane> pane;
    std::shared_ptr<ResumePickerModel> model;
    std::unique_ptr<ResumePicker> picker;

    // The profile decides which variant of the sheet is built. When the constructor returns, the
    // first listing has been requested and waits unanswered in listings[0].
    explicit Sheet(ProfileID profile) {
        pane = f.model->launch(profile, {}, Placement::tab, nullptr);
        model = std::make_shared<ResumePickerModel>(pane, f.model, sources, f.clock);
        picker = std::make_unique<ResumePicker>(model, nullptr);
        picker->show();
        model->show();
    }
    // Names are read from the label called "name" inside the row's item widget, not from the
    // item's text. A row without such a label would make this dereference null.
    QStringList rowNames(QListWidget* list) const {
        QStringList names;
        for (int i = 0; i < list->count(); ++i)
            names << list->itemWidget(list->item(i))->findChild<QLabel*>(QStringLiteral("name"))->text();
        return names;
    }
    // isVisible() also needs the ancestors to be shown, so a note with the right text on a hidden
    // page doesn't count.
    bool noteShows(const QString& text) const {
        return picker->placeholder()->isVisible() && picker->placeholder()->text() == text;
    }
};

TEST(ResumePickerSheet, ClaudeRowsSelectionAndResumeState) {
    Sheet s(ProfileID::claudeResume);
    ResumePicker& p = *s.picker;
    EXPECT_EQ(p.windowModality(), Qt::WindowModal);
    EXPECT_EQ(p.size(), QSize(ResumePicker::kWidth, ResumePicker::kHeight));
    // A Claude pane has a browse button and no source segments; the Codex Cloud test checks the
    // reverse for a ChatGPT pane.
    EXPECT_EQ(p.sourceSegments(), nullptr);
    ASSERT_NE(p.browseButton(), nullptr);
    EXPECT_TRUE(p.browseButton()->isVisible());
    // The listing is still held here, so the sheet shows progress and has nothing to resume.
    EXPECT_TRUE(p.progress()->isVisible());
    EXPECT_FALSE(p.resumeButton()->isEnabled());

    // The first row has a name and a time 25 hours back; the second has neither, which brings out
    // the "Untitled conversation" fallback.
    s.sources->listings[0](
        {{idA, "Fix the parser", s.f.clock->now() - 25h}, {idB, std::nullopt, std::nullopt}});
    EXPECT_FALSE(p.progress()->isVisible());
    EXPECT_FALSE(p.placeholder()->isVisible());
    EXPECT_EQ(s.rowNames(p.sessionList()), (QStringList{"Fix the parser", "Untitled conversation"}));
    const auto captions = p.sessionList()->itemWidget(p.sessionList()->item(0))->findChildren<QLabel*>();
    QStringList texts;
    for (auto* label : captions)
        texts << label->text();
    EXPECT_TRUE(texts.contains(QString::fromStdString(idA)));
    // The expected phrase comes from the model, so this checks that the row shows it without
    // fixing its wording.
    EXPECT_TRUE(texts.contains(QString::fromStdString(s.model->relativePhrase(s.f.clock->now() - 25h))));
    // The captions in the caption size, the id field at 12 pixels.
    for (auto* label : captions) {
        if (label->objectName() == QStringLiteral("name")) continue;
        EXPECT_NEAR(test_support::drawnPixelSize(label->font()), 10, 0.01) << label->text().toStdString();
    }
    EXPECT_NEAR(test_support::drawnPixelSize(p.idField()->font()), 12, 0.01);
    // The first row is selected and Resume is enabled.
    ASSERT_EQ(p.sessionList()->selectedItems().size(), 1);
    // The item's user role carries the conversation id, which ties a row to the model's selection.
    EXPECT_EQ(p.sessionList()->selectedItems()[0]->data(Qt::UserRole).toString().toStdString(), idA);
    EXPECT_TRUE(p.resumeButton()->isEnabled());
    EXPECT_TRUE(p.resumeButton()->isDefault());
    // Picking the second row is the model's selection.
    p.sessionList()->item(1)->setSelected(true);
    EXPECT_EQ(s.model->selection(), idB);

    // "Choose…" asks with Qt's own folder dialog, starting in the folder; cancelled, nothing changes.
    QString start, accept;
    bool native = true, directories = false;
    // The folder dialog blocks inside click(), so the inspection has to be queued beforehand. The
    // zero timer fires in the dialog's own event loop, reads its settings into the outer
    // variables, and rejects it so that click() can return.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        start = dialog->directory().absolutePath();
        accept = dialog->labelText(QFileDialog::Accept);
        native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
        directories =
            dialog->fileMode() == QFileDialog::Directory && dialog->testOption(QFileDialog::ShowDirsOnly);
        dialog->reject();
    });
    p.chooseButton()->click();
    EXPECT_EQ(start.toStdString(), s.model->folder());
    EXPECT_EQ(accept, "Use This Folder");
    EXPECT_FALSE(native);
    EXPECT_TRUE(directories);
    // Cancelling asked for no new listing; the count is still the one from opening the sheet.
    EXPECT_EQ(s.sources->listings.size(), 1u);

    // Another folder: the rows stay under the progress until its list comes, which is empty.
    p.askFolder = [](const std::string&) { return std::optional<std::string>("/srv/other"); };
    p.chooseButton()->click();
    EXPECT_EQ(s.model->folder(), "/srv/other");
    EXPECT_EQ(p.folderLabel()->toolTip(), "/srv/other");
    EXPECT_TRUE(p.progress()->isVisible());
    // Both rows belong to the previous folder and stay until listings[1] is answered.
    EXPECT_EQ(p.sessionList()->count(), 2);
    s.sources->listings[1]({});
    EXPECT_EQ(p.sessionList()->count(), 0);
    EXPECT_TRUE(s.noteShows("No conversations in this folder"));
    EXPECT_FALSE(p.resumeButton()->isEnabled());
    // Return in the field with nothing chosen leaves the sheet open.
    keyClick(p.idField(), Qt::Key_Return);
    EXPECT_TRUE(p.isVisible());
    // A typed UUID enables Resume.
    p.idField()->insert(QString::fromStdString(idB).toUpper());
    EXPECT_TRUE(p.resumeButton()->isEnabled());
    // Return in the field now resumes that conversation, in lower case and without a name.
    keyClick(p.idField(), Qt::Key_Return);
    EXPECT_EQ(p.result(), QDialog::Accepted);
    EXPECT_FALSE(p.isVisible());
    EXPECT_EQ(s.pane->sessionID(), idB);
    EXPECT_EQ(s.pane->sessionName(), "");
}

TEST(ResumePickerSheet, ADoubleClickedRowResumesAndCloses) {
    Sheet s(ProfileID::chatgptResume);
    ResumePicker& p = *s.picker;
    s.sources->listings[0]({{idA, "one", std::nullopt}, {idB, "two", std::nullopt}});
    QListWidget* list = p.sessionList();
    // visualItemRect gives viewport coordinates, which is why the double click goes to the
    // viewport and not to the list itself.
    const QRect second = list->visualItemRect(list->item(1));
    doubleClick(list->viewport(), second.center());
    EXPECT_EQ(p.result(), QDialog::Accepted);
    EXPECT_FALSE(p.isVisible());
    EXPECT_EQ(s.pane->sessionID(), idB);
    // A row passes its name on to the pane, unlike a typed id, which leaves the name empty.
    EXPECT_EQ(s.pane->sessionName(), "two");
}

TEST(ResumePickerSheet, CodexCloudSegmentPagesAndButtons) {
    Sheet s(ProfileID::chatgptResume);
    ResumePicker& p = *s.picker;
    EXPECT_EQ(p.browseButton(), nullptr);
    ASSERT_NE(p.sourceSegments(), nullptr);
    const auto segments = p.sourceSegments()->buttons();
    ASSERT_EQ(segments.size(), 2);
    EXPECT_EQ(segments[0]->text(), "This Computer");
    EXPECT_EQ(segments[1]->text(), "Codex Cloud");
    EXPECT_TRUE(segments[0]->isChecked());
    EXPECT_TRUE(p.resumeButton()->isVisible());

    segments[1]->click();
    EXPECT_EQ(s.model->source(), ResumePickerModel::Source::cloud);
    EXPECT_FALSE(p.resumeButton()->isVisible());
    // Switching to the cloud requests the first page at once, with no press of Refresh.
    ASSERT_EQ(s.sources->pages.size(), 1u);
    EXPECT_TRUE(p.progress()->isVisible());
    EXPECT_FALSE(p.refreshButton()->isEnabled());
    EXPECT_FALSE(p.loadMoreButton()->isVisible());

    // An answer with a message and no page: the message becomes the note over the list, and
    // Refresh is enabled again for another try.
    s.sources->pages[0](
        {std::nullopt, "Sign in to Codex with an account that has Codex Cloud, then try again."});
    EXPECT_TRUE(s.noteShows("Sign in to Codex with an account that has Codex Cloud, then try again."));
    EXPECT_TRUE(p.refreshButton()->isEnabled());

    p.refreshButton()->click();
    const CloudTask task{"task_1", "Add tests", "ready", std::nullopt,
                         "https://chatgpt.com/codex/tasks/task_1"};
    // With no title, the row falls back to the task's id, "task_2".
    const CloudTask unnamed{"task_2", std::nullopt, std::nullopt, std::nullopt,
                            "https://chatgpt.com/codex/tasks/task_2"};
    // This answers the request made by Refresh. The cursor "next" says more tasks follow, and that
    // is what makes Load More appear.
    s.sources->pages[1]({CodexCloud::Page{{task, unnamed}, "next"}, std::nullopt});
    EXPECT_FALSE(p.placeholder()->isVisible());
    EXPECT_EQ(s.rowNames(p.cloudList()), (QStringList{"Add tests", "task_2"}));
    EXPECT_EQ(p.cloudList()->item(0)->toolTip(), QString::fromStdString(task.url));
    EXPECT_TRUE(p.loadMoreButton()->isVisible());
    EXPECT_TRUE(p.loadMoreButton()->isEnabled());

    // While the next page loads the tasks stay, without progress, and both buttons wait.
    p.loadMoreButton()->click();
    EXPECT_FALSE(p.loadMoreButton()->isEnabled());
    EXPECT_FALSE(p.refreshButton()->isEnabled());
    EXPECT_FALSE(p.progress()->isVisible());
    // A last page with no tasks and no cursor ends the paging, so Load More goes away. The earlier
    // rows remain, and the first of them is clicked below.
    s.sources->pages[2]({CodexCloud::Page{{}, std::nullopt}, std::nullopt});
    EXPECT_FALSE(p.loadMoreButton()->isVisible());

    // A click on a task opens its address and leaves the sheet and the pane alone.
    std::vector<std::string> opened;
    // Replacing the handler before the click records the address instead of starting a browser.
    p.openURL = [&opened](const std::string& url) { opened.push_back(url); };
    click(p.cloudList()->viewport(), p.cloudList()->visualItemRect(p.cloudList()->item(0)).center());
    EXPECT_EQ(opened, (std::vector<std::string>{task.url}));
    EXPECT_TRUE(p.isVisible());
    EXPECT_EQ(s.pane->sessionID(), "");

    // Back to this computer: Resume returns and nothing is listed again.
    segments[0]->click();
    EXPECT_TRUE(p.resumeButton()->isVisible());
    // The local listing was requested when the sheet opened and has not been answered yet; coming
    // back doesn't request it a second time.
    EXPECT_EQ(s.sources->listings.size(), 1u);
}

TEST(ResumePickerSheet, TheWindowShowsItForAResumePromptAndEndsThePromptWhenItCloses) {
    ModelFixture f(std::make_shared<WindowPaneTerminals>());
    ShellEnvironment environment;
    // Home and the Claude configuration folder point into the fixture's directory, and this is set
    // before the launch that brings up the picker.
    environment.variables = {{"HOME", f.dir.path().toStdString()},
                             {"CLAUDE_CONFIG_DIR", f.dir.filePath("claude").toStdString()}};
    f.model->setEnvironment(environment);
    MainWindow window(f.model);
    window.show();
    const auto pane = f.model->launch(ProfileID::claudeResume, {}, Placement::tab, nullptr);
    // No event loop runs between the launch and this search, so the sheet must be up by the time
    // launch() returns.
    auto pickers = window.findChildren<ResumePicker*>();
    ASSERT_EQ(pickers.size(), 1);
    ResumePicker* picker = pickers[0];
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->picker().pane(), pane);
    // The prompt set again for the same pane keeps the same sheet.
    f.model->setPrompt(f.model->prompt());
    EXPECT_EQ(window.findChildren<ResumePicker*>().size(), 1);

    // Escape rejects the dialog. Closing it this way clears the prompt and leaves the pane paused,
    // with no conversation chosen.
    keyClick(picker, Qt::Key_Escape);
    EXPECT_FALSE(f.model->prompt());
    EXPECT_EQ(pane->state(), PaneState::paused());
    // No event loop is running to carry out deferred deletions, so they are flushed by hand;
    // before that the closed picker could still be found among the window's children.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.findChildren<ResumePicker*>().isEmpty());

    // A prompt that moves on to another pane takes its picker away and shows the new one.
    const auto first = f.model->launch(ProfileID::claudeResume, {}, Placement::tab, nullptr);
    // Launched while the first pane's picker is still open, so the prompt passes directly from one
    // pane to the other.
    const auto second = f.model->launch(ProfileID::chatgptResume, {}, Placement::tab, nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pickers = window.findChildren<ResumePicker*>();
    ASSERT_EQ(pickers.size(), 1);
    EXPECT_EQ(pickers[0]->picker().pane(), second);
    (void)first;
}

} // namespace
} // namespace velm
