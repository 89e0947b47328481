/*
 * Drives the sync switch and its settings group against a real sync engine from the test fixture,
 * then the path label and the folder dialog by themselves. In the switch tests a fake chooser
 * stands in for the dialog: a click queues the request, settle() runs the queue so that the
 * request reaches the fake, and answer() hands back a folder or none. The checks then compare what
 * the control, the widgets, the engine and the stored defaults say. The dialog tests open the
 * actual Qt dialog and find it among the application's top-level widgets, because folderPanel()
 * returns nothing.
 */
#include "app/settings/SyncSettingsSwitch.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "app/kit/OVButton.h"
#include "app/kit/OVColors.h"
#include "app/kit/OVRow.h"
#include "app/kit/OVSwitch.h"
#include "app/kit/OVText.h"
#include "app/settings/PathText.h"
#include "app/settings/SettingsTestSupport.h"
#include "app/settings/SyncSettingsGroup.h"

namespace velm {
namespace {

using test_support::at;
using namespace std::chrono_literals;

// A chooser that keeps its requests open until the test answers them.
struct FakeChooser {
    struct Request {
        std::optional<std::string> start;
        QWidget* window;
        std::function<void(std::optional<std::string>)> done;
    };
    // The returned function holds a pointer to this object, so the fake must stay in place for as
    // long as the switch may call it.
    SyncSettingsSwitch::Chooser chooser() {
        return [this](const std::optional<std::string>& start, QWidget* window,
                      std::function<void(std::optional<std::string>)> done) {
            // Keeping `done` instead of calling it holds the switch in its choosing state until
            // answer() is called.
            requests.push_back({start, window, std::move(done)});
        };
    }
    // Answers the latest request. There must be one: back() on an empty list is undefined, so
    // tests check the count first or have just seen a request.
    void answer(std::optional<std::string> folder) { requests.back().done(std::move(folder)); }
    std::vector<Request> requests;
};

class SyncSettingsSwitchTest : public ::testing::Test {
protected:
    // Builds from the inside out: the engine is started first, the control takes its state from
    // it, and the group shows the control. The fixed time makes texts such as "Last synced now"
    // predictable.
    SyncSettingsSwitchTest() {
        folder = f.makeFolder("Sync");
        c.clockTo(at("2030-06-01T12:00:00Z"));
        c.start();
        control = std::make_unique<SyncSettingsSwitch>(*c.sync, chooser.chooser());
        group = std::make_unique<SyncSettingsGroup>(*control, c.clock, "en_US");
    }
    // Lets the queued chooser call run.
    static void settle() { QCoreApplication::processEvents(); }
    // Asks for the rows' own hidden flag, since isVisible() would be false for them as long as the
    // group itself is not on screen.
    bool rowsShown() const { return !group->folderRow()->isHidden() && !group->statusRow()->isHidden(); }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // group goes before the control it refers to, the control before the fake chooser it calls,
    // and the fixture with the engine goes last.
    test_support::SyncFixture f;
    test_support::SyncComputer& c = f.computer;
    std::string folder;
    FakeChooser chooser;
    std::unique_ptr<SyncSettingsSwitch> control;
    std::unique_ptr<SyncSettingsGroup> group;
};

// Walks the whole way from click to synced state. The engine is off at the start, so the click may
// only begin a request, and the toggle has to fall back to off by itself.
TEST_F(SyncSettingsSwitchTest, TurningOnAsksForAFolderAndShowsOffMeanwhile) {
    group->toggle()->click();
    EXPECT_TRUE(control->isChoosing());
    EXPECT_FALSE(group->toggle()->isChecked());
    EXPECT_FALSE(rowsShown());
    // Not from inside the click: the chooser opens on the next turn of the event loop.
    EXPECT_TRUE(chooser.requests.empty());
    settle();
    ASSERT_EQ(chooser.requests.size(), 1u);
    // No folder has been chosen yet, so there is none to open the chooser in.
    EXPECT_EQ(chooser.requests[0].start, std::nullopt);

    // A second request while the chooser is open is ignored.
    group->chooseButton()->click();
    group->toggle()->click();
    settle();
    EXPECT_EQ(chooser.requests.size(), 1u);

    // The answer is handled within this call; the checks below need no further turn of the event
    // loop.
    chooser.answer(folder);
    EXPECT_FALSE(control->isChoosing());
    EXPECT_TRUE(control->isOn());
    EXPECT_TRUE(group->toggle()->isChecked());
    EXPECT_TRUE(rowsShown());
    EXPECT_EQ(group->folderText()->path(), PathText::abbreviatingHome(QString::fromStdString(folder)));
    // The clock has not moved since the sync was switched on, so the age is zero and reads as
    // "now".
    EXPECT_EQ(group->statusText()->text(), "Last synced now");
}

// Cancels twice, once with the engine off and once with it on. The switch must end up as the
// engine is both times, not simply off.
TEST_F(SyncSettingsSwitchTest, CancellingTheChooserLeavesTheSwitchAsTheEngineIs) {
    group->toggle()->click();
    settle();
    chooser.answer(std::nullopt);
    EXPECT_FALSE(control->isOn());
    EXPECT_FALSE(c.sync->isEnabled());

    // This enables the engine directly, past the control, so refresh() has to bring the switch in
    // line.
    c.sync->enable(folder);
    control->refresh();
    group->chooseButton()->click();
    settle();
    // Requests add up over the test: the first is the one cancelled above, the second comes from
    // the button.
    ASSERT_EQ(chooser.requests.size(), 2u);
    EXPECT_EQ(chooser.requests[1].start, folder);
    chooser.answer(std::nullopt);
    EXPECT_TRUE(control->isOn());
    EXPECT_EQ(c.sync->folder(), folder);
}

TEST_F(SyncSettingsSwitchTest, OnWhileTheEngineIsOnOpensNothing) {
    c.sync->enable(folder);
    // The control has not been refreshed and may still show off. set(true) has to look at the
    // engine, find it on and take over that state without asking for a folder.
    control->set(true);
    settle();
    EXPECT_TRUE(chooser.requests.empty());
    EXPECT_TRUE(control->isOn());
}

TEST_F(SyncSettingsSwitchTest, OffStopsTheEngineAndKeepsTheFolderForNextTime) {
    c.sync->enable(folder);
    control->refresh();
    EXPECT_TRUE(rowsShown());
    group->toggle()->click();
    EXPECT_FALSE(control->isOn());
    EXPECT_FALSE(rowsShown());
    // Off is stored as an explicit false; the key is not removed.
    EXPECT_EQ(c.defaults.object(SettingsSync::kEnabledKey), platform::DefaultsValue(false));
    EXPECT_EQ(c.sync->status(), SettingsSync::Status(SettingsSync::Off{}));
    // The folder outlives switching off, which is why the next request below opens in it.
    EXPECT_EQ(c.sync->folder(), folder);

    group->toggle()->click();
    settle();
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].start, folder);
}

TEST_F(SyncSettingsSwitchTest, TheStatusRowFollowsTheEngine) {
    c.sync->enable(folder);
    control->refresh();
    // 120 seconds after the sync the text has to read as 2 minutes.
    c.clock->advance(120s);
    group->showState();
    EXPECT_EQ(group->statusText()->text(), "Last synced 2 minutes ago");
    // Text colours differ between the light and dark appearance, so the expected ones are picked
    // for the appearance the label has now.
    const bool dark = OVColors::isDark(*group->statusText());
    EXPECT_EQ(group->statusText()->palette().color(QPalette::WindowText), OVColors::secondaryText(dark));

    // Bytes that are no JSON make the engine report an error, shown in the danger colour. Neither
    // showState() nor refresh() is called from here on: the row has to follow the engine by
    // itself.
    test_support::writeBytes(f.fileIn(folder), "not json");
    c.sync->readIfNewer();
    EXPECT_EQ(group->statusText()->text(), "Couldn't read the settings in the folder");
    EXPECT_EQ(group->statusText()->palette().color(QPalette::WindowText), OVColors::danger(dark));

    // A folder that has gone missing counts as waiting, not as an error, so the colour returns to
    // the secondary one.
    QDir(QString::fromStdString(folder)).removeRecursively();
    c.sync->readIfNewer();
    EXPECT_EQ(group->statusText()->text(), "Waiting for the folder");
    EXPECT_EQ(group->statusText()->palette().color(QPalette::WindowText), OVColors::secondaryText(dark));
}

TEST_F(SyncSettingsSwitchTest, ComingOnScreenReadsTheFolder) {
    c.sync->enable(folder);
    // The file is dated 13:00 while the fixture's clock stands at 12:00, so it counts as newer
    // than this computer's settings and is applied.
    test_support::writeObject(f.fileIn(folder),
                         QJsonObject{{"app", "velm"},
                                     {"modified", "2030-06-01T13:00:00Z"},
                                     {"settings", QJsonObject{{"appearance", "dark"}}}});
    // Showing the group is the only trigger here; nothing calls readIfNewer() or refresh().
    group->show();
    EXPECT_EQ(c.defaults.string("appearance"), "dark");
    EXPECT_TRUE(group->toggle()->isChecked());
}

TEST(PathTextTest, HomeIsWrittenAsTildeAndALongPathIsShortenedInTheMiddle) {
    const QString home = QDir::homePath();
    EXPECT_EQ(PathText::abbreviatingHome(home + "/Sync/Velm"), "~/Sync/Velm");
    EXPECT_EQ(PathText::abbreviatingHome(home), "~");
    // Sharing the first letters with the home folder is not enough. With a home of /home/me, the
    // path /home/meer/x lies outside it and must stay whole.
    EXPECT_EQ(PathText::abbreviatingHome(home + "er/x"), home + "er/x");
    // 5 + 80 + 4 = 89 characters, too long for the 220 pixels allowed, so the middle gives way to
    // an ellipsis (U+2026) while both ends stay readable and the tool tip keeps the full path.
    const QString path = "/srv/" + QString(80, QLatin1Char('a')) + "/end";
    PathText text(path);
    text.resize(text.sizeHint());
    EXPECT_LE(text.width(), 220);
    EXPECT_EQ(text.toolTip(), path);
    EXPECT_TRUE(text.shownText().startsWith("/srv/"));
    EXPECT_TRUE(text.shownText().endsWith("/end"));
    EXPECT_TRUE(text.shownText().contains(QChar(0x2026)));
}

// The standard chooser: Qt's own folder dialog, over the settings window when it can be.
class FolderPanelTest : public ::testing::Test {
protected:
    QFileDialog* openPanel(QWidget* window) { return openPanelIn(dir.path().toStdString(), window); }
    // Opens the panel and returns the first visible file dialog, or null when there is none. A
    // panel from an earlier call has to be closed first, or it could be found instead. Answers are
    // collected in `answers` as they come.
    QFileDialog* openPanelIn(std::optional<std::string> start, QWidget* window) {
        SyncSettingsSwitch::folderPanel(start, window, [this](std::optional<std::string> f) {
            answers.push_back(f);
        });
        // A dialog with a parent is still a window of its own, so it is listed here in both cases.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(top); d && d->isVisible()) return d;
        return nullptr;
    }
    QTemporaryDir dir;
    std::vector<std::optional<std::string>> answers;
};

TEST_F(FolderPanelTest, AFolderDialogWithTheMessageAboveTheList) {
    QWidget window;
    window.show();
    QFileDialog* panel = openPanel(&window);
    ASSERT_TRUE(panel);
    // The label and the layout examined below exist only in Qt's own dialog, not in the system's.
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), "Use This Folder");
    EXPECT_EQ(panel->parentWidget(), &window);
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    QLabel* message = nullptr;
    for (QLabel* label : panel->findChildren<QLabel*>())
        if (label->text().startsWith("Choose a synced folder")) message = label;
    ASSERT_TRUE(message);
    auto* grid = qobject_cast<QGridLayout*>(panel->layout());
    ASSERT_TRUE(grid);
    int row = -1, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(message), &row, &column, &rows, &columns);
    EXPECT_EQ(row, 0);

    // QFileDialog makes accept() protected, while QDialog has it public. The call through the base
    // class is still virtual and runs the file dialog's version.
    static_cast<QDialog*>(panel)->accept();
    // The answer comes later, not from inside the dialog's close.
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(test_support::eventually([&] { return !answers.empty(); }));
    // Compared in canonical form, because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(answers[0], QDir(dir.path()).canonicalPath().toStdString());
}

TEST_F(FolderPanelTest, OpensInTheStartFolderElseInTheHomeFolder) {
    const QString home = QDir::home().canonicalPath();
    for (const auto& [start, shown] :
         {std::pair{std::optional(dir.path().toStdString()), QDir(dir.path()).canonicalPath()},
          std::pair{std::optional<std::string>(), home}}) {
        QFileDialog* panel = openPanelIn(start, nullptr);
        ASSERT_TRUE(panel);
        EXPECT_EQ(QDir(panel->directory()).canonicalPath(), shown);
        panel->reject();
        // Lets the answer of the closed panel arrive before the next one opens, and before the
        // fixture it is stored in goes away.
        QApplication::processEvents();
    }
}

TEST_F(FolderPanelTest, ApplicationModalWhenTheWindowIsHiddenOrBusy) {
    // Without a window there is nothing to be modal to, so the dialog has no parent and blocks the
    // whole application.
    QFileDialog* hidden = openPanel(nullptr);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->parentWidget(), nullptr);
    EXPECT_EQ(hidden->windowModality(), Qt::ApplicationModal);
    hidden->reject();
    EXPECT_TRUE(test_support::eventually([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers[0], std::nullopt);

    QWidget window;
    window.show();
    // A dialog already open on the window forces the second panel to be application-modal as well,
    // even though the window is visible.
    auto* busy = new QDialog(&window);
    busy->setAttribute(Qt::WA_DeleteOnClose);
    busy->show();
    QFileDialog* panel = openPanel(&window);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->parentWidget(), nullptr);
    EXPECT_EQ(panel->windowModality(), Qt::ApplicationModal);
    panel->reject();
    busy->close();
    // The count includes the answer of the first panel, hence 2.
    EXPECT_TRUE(test_support::eventually([&] { return answers.size() == 2; }));
}

} // namespace
} // namespace velm
