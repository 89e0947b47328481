/*
 * Drives one sync engine over a scratch store and a scratch folder and checks what ends up in the
 * shared JSON file, in the store and in the engine's status. Most cases put a file in the folder,
 * move the hand-driven clock or call the engine directly, then read the file or the store back.
 * Time passes only when a test advances the clock, so the delayed write and the periodic read can
 * be counted as pending work. The file watch case and the alert case are different: they need Qt's
 * event loop to run.
 */
#include "app/settings/SettingsSync.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/settings/SettingsTestSupport.h"

namespace velm {
namespace {

using platform::DefaultsValue;
using test_support::at;
using test_support::readBytes;
using test_support::readObject;
using test_support::writeObject;
using namespace std::chrono_literals;

// Builds the text of a shared file. The four standard members are set after `root` is copied, so
// `root` can add members such as `system_settings` but cannot replace those four.
QJsonObject fileWith(const char* modified, const QJsonObject& settings, const QJsonObject& root = {}) {
    QJsonObject file = root;
    file["app"] = "velm";
    file["format"] = 1;
    file["modified"] = modified;
    file["settings"] = settings;
    return file;
}

// A computer with sync on over a folder that exists, started at noon.
class SettingsSyncTest : public ::testing::Test {
protected:
    // Makes the folder but no settings file in it. The clock is set before the engine starts, so
    // the jump to noon runs none of the engine's timers.
    void SetUp() override {
        folder = f.makeFolder("Sync");
        file = f.fileIn(folder);
        c.clockTo(at("2030-06-01T12:00:00Z"));
    }
    // Stores the folder and the switch before the start, so the engine finds sync already on and
    // no question comes up. With no file in the folder, the start itself writes one.
    void startEnabled() {
        c.storeEnabled(folder);
        c.start();
    }

    // `c` refers into `f`, so `f` has to stay declared first: members are initialised in the order
    // of declaration.
    test_support::SyncFixture f;
    test_support::SyncComputer& c = f.computer;
    std::string folder;
    std::string file;
};

// A written date is the later of two: the clock cut to whole seconds, and the file's date plus one
// second. Against a file of 12:00:05, a clock at 12:00:01.8 or 12:00:05 gives 12:00:06, while
// 12:00:09.3 gives 12:00:09. Without the extra second, other computers would not see the write as
// newer.
TEST_F(SettingsSyncTest, AWriteNeverRecordsAModifiedAtOrBeforeTheFiles) {
    struct Case {
        const char* clock;
        const char* written;
    };
    // Kept in rising clock order, because `clockTo` moves the clock forward from where the last
    // case left it.
    const Case cases[] = {
        {"2030-06-01T12:00:01.800Z", "2030-06-01T12:00:06Z"},
        {"2030-06-01T12:00:05Z", "2030-06-01T12:00:06Z"},
        {"2030-06-01T12:00:09.300Z", "2030-06-01T12:00:09Z"},
    };
    startEnabled();
    for (const Case& cs : cases) {
        // Put back on each pass, since the write of the pass before has replaced the date in the
        // file.
        writeObject(file, fileWith("2030-06-01T12:00:05Z", {}));
        c.clockTo(at(cs.clock));
        c.sync->write();
        EXPECT_EQ(readObject(file)["modified"], cs.written) << cs.clock;
        EXPECT_EQ(c.sync->lastModified(), at(cs.written)) << cs.clock;
    }
}

TEST_F(SettingsSyncTest, OnlyAFileNewerThanTheRememberedOneIsApplied) {
    startEnabled();
    // Set straight in the store while the engine runs: the remembered date is looked up there at
    // each read.
    c.defaults.set(SettingsSync::kLastModifiedKey, at("2030-06-01T12:00:05Z"));
    const int before = c.applied;
    // The same date with a different value. The comparison is strict, so 12:00:05 against 12:00:05
    // is skipped, and one second more is enough below.
    writeObject(file, fileWith("2030-06-01T12:00:05Z", {{"appearance", "dark"}}));
    c.sync->readIfNewer();
    EXPECT_EQ(c.defaults.string("appearance"), "system");
    EXPECT_EQ(c.applied, before);

    writeObject(file, fileWith("2030-06-01T12:00:06Z", {{"appearance", "dark"}}));
    c.sync->readIfNewer();
    EXPECT_EQ(c.defaults.string("appearance"), "dark");
    EXPECT_EQ(c.applied, before + 1);
    EXPECT_EQ(c.sync->lastModified(), at("2030-06-01T12:00:06Z"));
    // The status carries the time of the read, 12:00:00 on this clock, and not the file's date of
    // 12:00:06.
    EXPECT_EQ(c.sync->status(), SettingsSync::Status(SettingsSync::Synced{c.clock->now()}));
}

// Fills the file from the settings' own readers, so its values match the store whatever the
// registered fallbacks are.
TEST_F(SettingsSyncTest, ANewerFileWithTheSameValuesChangesNothingButStillCounts) {
    startEnabled();
    QJsonObject same;
    for (const SyncedSetting& s : VelmSettingsSync::settings(c.defaults))
        same[QString::fromStdString(s.key)] = *s.read();
    writeObject(file, fileWith("2030-06-01T13:00:00Z", same));
    int changes = 0;
    c.defaults.addObserver([&] { ++changes; });
    const int before = c.applied;
    // Ten minutes pass two of the 300-second reads, so a timer read can take the file before the
    // direct call below does. The counts therefore also show that reading the same file again
    // neither applies it twice nor stores the date twice.
    c.clockTo(at("2030-06-01T12:10:00Z"));
    c.sync->readIfNewer();
    // Only the remembered date changed in the store.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(c.applied, before + 1);
    EXPECT_EQ(c.sync->status(), SettingsSync::Status(SettingsSync::Synced{at("2030-06-01T12:10:00Z")}));
}

// Each change starts the two-second wait again. The sizes are set at 0, 0.4 and 0.8 seconds and
// the loop ends at 1.2, so the write falls due at 2.8: the check at 2.7 sees the old bytes and the
// one at 2.9 sees size 16.
TEST_F(SettingsSyncTest, ABurstOfChangesGivesOneWriteTwoSecondsAfterTheLast) {
    startEnabled();
    const QByteArray written = readBytes(file);
    ASSERT_FALSE(written.isEmpty());
    // Only the 300-second read is pending.
    EXPECT_EQ(c.clock->pending(), 1u);

    // This key is not a synced setting, so changing it schedules no write.
    c.defaults.set("defaultDirectory", std::string("/tmp"));
    EXPECT_EQ(c.clock->pending(), 1u);

    for (double size : {14.0, 15.0, 16.0}) {
        c.defaults.set("terminalFontSize", size);
        c.clock->advance(400ms);
    }
    // The periodic read and one write. A count of four would mean that the changes had queued a
    // write each.
    EXPECT_EQ(c.clock->pending(), 2u);
    // 2.7 seconds after the first change, 1.9 after the last: not yet.
    c.clock->advance(1500ms);
    EXPECT_EQ(readBytes(file), written);
    c.clock->advance(200ms);
    EXPECT_EQ(readObject(file)["settings"]["terminal.text_size"], 16);
    EXPECT_EQ(c.clock->pending(), 1u);
}

// The change is one second old at the stop, so its write is still waiting. `stop` has to make that
// write at once, or the last change before quitting would not reach the folder.
TEST_F(SettingsSyncTest, QuittingMakesTheWaitingWriteAndEndsTheWork) {
    startEnabled();
    c.defaults.set("terminalFontSize", 21.0);
    c.clock->advance(1s);
    c.sync->stop();
    EXPECT_EQ(readObject(file)["settings"]["terminal.text_size"], 21);
    EXPECT_EQ(c.clock->pending(), 0u);
    EXPECT_TRUE(c.sync->watchedPaths().empty());
    // Nothing follows the store any more.
    const QByteArray written = readBytes(file);
    c.defaults.set("terminalFontSize", 22.0);
    c.clock->advance(3s);
    EXPECT_EQ(readBytes(file), written);
}

// Format 2 is refused where `fileWith` writes format 1. The refusal has to block the delayed write
// after a local change as well as `syncNow`; otherwise this computer would replace a file whose
// contents it cannot read. Raw bytes are compared, so even a rewrite with equal members would
// fail.
TEST_F(SettingsSyncTest, ARefusedFileIsNeverWrittenOver) {
    startEnabled();
    const QByteArray newer = R"({"app":"velm","format":2,"modified":"2030-06-01T13:00:00Z"})";
    test_support::writeBytes(file, newer);
    c.sync->readIfNewer();
    EXPECT_EQ(c.sync->status(), SettingsSync::Status(SettingsSync::Unreadable{}));
    c.defaults.set("terminalFontSize", 18.0);
    c.clock->advance(3s);
    c.sync->syncNow();
    EXPECT_EQ(readBytes(file), newer);
    EXPECT_EQ(c.sync->status(), SettingsSync::Status(SettingsSync::Unreadable{}));

    // No usable date is refused the same way.
    test_support::writeBytes(file, R"({"app":"velm","modified":"soon"})");
    c.sync->readIfNewer();
    EXPECT_EQ(c.sync->status(), SettingsSync::Status(SettingsSync::Unreadable{}));
}

// Nine keys of this application plus the foreign `editor.font` make ten. A write merges into the
// file that is there: unknown settings and another system's section come through unchanged.
TEST_F(SettingsSyncTest, AFreshComputerWritesTheNineKeysAndKeepsForeignOnes) {
    writeObject(file, fileWith("2030-06-01T11:00:00Z", {{"editor.font", "Mono"}},
                               {{"system_settings", QJsonObject{{"windows", QJsonObject{{"w", 1}}}}}}));
    // Later than the file's 11:00, so the start does not take the file as newer and the store
    // keeps its fallbacks, which the values below are checked against.
    c.defaults.set(SettingsSync::kLastModifiedKey, at("2030-06-01T11:30:00Z"));
    startEnabled();
    c.sync->write();
    const QJsonObject settings = readObject(file)["settings"].toObject();
    EXPECT_EQ(settings.size(), 10);
    EXPECT_EQ(settings["editor.font"], "Mono");
    EXPECT_EQ(settings["updates.check_automatically"], true);
    for (const char* agent : {"claude-new", "claude-resume", "chatgpt-new", "chatgpt-resume"})
        EXPECT_EQ(settings[QStringLiteral("profiles.%1.skip_permissions").arg(QLatin1String(agent))], false)
            << agent;
    EXPECT_EQ(settings["appearance"], "system");
    EXPECT_EQ(settings["terminal.text_size"], 13);
    EXPECT_EQ(readObject(file)["system_settings"]["windows"], QJsonObject({{"w", 1}}));
    EXPECT_EQ(readObject(file)["writer"]["version"], "1.2.3");
}

// Values are judged key by key: the null theme is passed over while `appearance` from the same
// file is applied.
TEST_F(SettingsSyncTest, ANullOrMissingValueLeavesTheLocalSetting) {
    startEnabled();
    c.defaults.set("terminalTheme", std::string("forest"));
    writeObject(file, fileWith("2030-06-01T13:00:00Z", {{"terminal.theme", QJsonValue::Null}, {"appearance", "light"}}));
    c.sync->readIfNewer();
    EXPECT_EQ(c.defaults.string("terminalTheme"), "forest");
    EXPECT_EQ(c.defaults.string("appearance"), "light");
}

// Only the periodic read is pending afterwards. If the engine took its own changes to the store
// for the user's, a write would be pending too, and two computers could keep answering each
// other's files. The whole number 20 in the JSON is stored as the double 20.0.
TEST_F(SettingsSyncTest, AppliedValuesDoNotCountAsLocalChanges) {
    startEnabled();
    writeObject(file, fileWith("2030-06-01T13:00:00Z", {{"terminal.text_size", 20}}));
    c.sync->readIfNewer();
    EXPECT_EQ(c.defaults.object("terminalFontSize"), DefaultsValue(20.0));
    EXPECT_EQ(c.clock->pending(), 1u);
}

// With no file in the folder there is nothing to choose between, so `enable` writes this
// computer's settings at once. It also stores a sync ID, and the same ID goes into the file's
// `writer`; comparing it with its upper-case form shows that it has no lower-case letters.
TEST_F(SettingsSyncTest, SwitchingOnWithAnEmptyFolderAsksNothing) {
    c.start();
    EXPECT_EQ(c.sync->status(), SettingsSync::Status(SettingsSync::Off{}));
    c.sync->enable(folder);
    EXPECT_TRUE(c.asked.empty());
    EXPECT_TRUE(c.sync->isEnabled());
    EXPECT_EQ(c.sync->folder(), folder);
    EXPECT_EQ(c.defaults.object(SettingsSync::kFolderPathKey), DefaultsValue(folder));
    EXPECT_EQ(c.sync->status(), SettingsSync::Status(SettingsSync::Synced{c.clock->now()}));
    EXPECT_EQ(readObject(file)["settings"].toObject().size(), 9);
    const auto id = c.defaults.string(SettingsSync::kSyncIDKey);
    ASSERT_TRUE(id);
    EXPECT_EQ(readObject(file)["writer"]["sync_id"], QString::fromStdString(*id));
    EXPECT_EQ(QString::fromStdString(*id), QString::fromStdString(*id).toUpper());
}

// The user's answer overrides the newer-only rule: the file of 10:00 is applied although 11:59 is
// remembered. The remembered date then moves back to 10:00, so it matches the file that was taken.
TEST_F(SettingsSyncTest, UseFolderSettingsAppliesEvenAnOlderFile) {
    c.start();
    c.defaults.set(SettingsSync::kLastModifiedKey, at("2030-06-01T11:59:00Z"));
    writeObject(file, fileWith("2030-06-01T10:00:00Z", {{"appearance", "dark"}}));
    c.answers = {true};
    c.sync->enable(folder);
    EXPECT_EQ(c.asked, std::vector<std::string>{"Velm"});
    EXPECT_EQ(c.defaults.string("appearance"), "dark");
    EXPECT_EQ(c.applied, 1);
    EXPECT_EQ(c.sync->lastModified(), at("2030-06-01T10:00:00Z"));
    EXPECT_TRUE(c.sync->isEnabled());
}

// The answer `false` keeps the local values and writes them over the folder's. The clock stands at
// 12:00 and the file at 12:30:00, so the new date is 12:30:01. Nothing was taken from the folder,
// so the applied callback is not called.
TEST_F(SettingsSyncTest, UseThisComputersSettingsWritesALaterModifiedAndKeepsOtherSystems) {
    c.start();
    c.defaults.set("terminalTheme", std::string("ember"));
    writeObject(file, fileWith("2030-06-01T12:30:00Z", {{"terminal.theme", "violet"}},
                               {{"system_settings", QJsonObject{{"windows", QJsonObject{{"w", 1}}}}}}));
    c.answers = {false};
    c.sync->enable(folder);
    const QJsonObject written = readObject(file);
    EXPECT_EQ(written["modified"], "2030-06-01T12:30:01Z");
    EXPECT_EQ(written["settings"]["terminal.theme"], "ember");
    EXPECT_EQ(written["system_settings"]["windows"], QJsonObject({{"w", 1}}));
    EXPECT_EQ(c.defaults.string("terminalTheme"), "ember");
    EXPECT_EQ(c.applied, 0);
}

// The first `enable` finds an empty folder and asks nothing, so the one recorded question belongs
// to the second folder.
TEST_F(SettingsSyncTest, CancelKeepsTheEarlierFolderAndLeavesTheRefusedOneAlone) {
    c.start();
    c.sync->enable(folder);
    const std::string other = f.makeFolder("Other");
    writeObject(f.fileIn(other), fileWith("2030-06-01T13:00:00Z", {{"appearance", "dark"}}));
    const QByteArray refused = readBytes(f.fileIn(other));
    c.answers = {std::nullopt};
    c.sync->enable(other);
    EXPECT_EQ(c.asked.size(), 1u);
    EXPECT_EQ(c.sync->folder(), folder);
    EXPECT_EQ(c.defaults.object(SettingsSync::kFolderPathKey), DefaultsValue(folder));
    EXPECT_EQ(c.defaults.string("appearance"), "system");

    // Syncing with the first folder has to go on after the cancel: a later change is written
    // there, and the refused folder's file keeps its bytes.
    c.defaults.set("terminalFontSize", 17.0);
    c.clock->advance(3s);
    EXPECT_EQ(readObject(file)["settings"]["terminal.text_size"], 17);
    EXPECT_EQ(readBytes(f.fileIn(other)), refused);
}

TEST_F(SettingsSyncTest, CancelWhileOffLeavesSyncOffWithNothingStored) {
    c.start();
    writeObject(file, fileWith("2030-06-01T13:00:00Z", {}));
    c.answers = {std::nullopt};
    c.sync->enable(folder);
    EXPECT_FALSE(c.sync->isEnabled());
    EXPECT_EQ(c.sync->folder(), std::nullopt);
    EXPECT_EQ(c.sync->status(), SettingsSync::Status(SettingsSync::Off{}));
}

// A missing folder may be a drive that is not mounted, so neither the start, the timer read nor
// `syncNow` may create it. Even its parent must not appear.
TEST_F(SettingsSyncTest, AMissingChosenFolderIsNotMadeAndWaits) {
    const std::string missing = f.path("Unmounted/Drive");
    c.storeEnabled(missing);
    c.start();
    EXPECT_EQ(c.sync->status(), SettingsSync::Status(SettingsSync::WaitingForFolder{}));
    c.clock->advance(SettingsSync::kReadInterval);
    EXPECT_EQ(c.sync->status(), SettingsSync::Status(SettingsSync::WaitingForFolder{}));
    c.sync->syncNow();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(f.path("Unmounted"))));

    // The folder comes back: the next timer read finds it and writes the file.
    QDir().mkpath(QString::fromStdString(missing));
    c.clock->advance(SettingsSync::kReadInterval);
    EXPECT_TRUE(std::holds_alternative<SettingsSync::Synced>(c.sync->status()));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(f.fileIn(missing))));
}

// The changed switch is picked up by `restart`. After that even a direct `write` does nothing, but
// the folder stays stored.
TEST_F(SettingsSyncTest, SwitchedOffTheEngineStopsAndSaysOff) {
    startEnabled();
    c.defaults.set(SettingsSync::kEnabledKey, false);
    c.sync->restart();
    EXPECT_EQ(c.sync->status(), SettingsSync::Status(SettingsSync::Off{}));
    EXPECT_EQ(c.clock->pending(), 0u);
    EXPECT_TRUE(c.sync->watchedPaths().empty());
    const QByteArray before = readBytes(file);
    c.defaults.set("terminalFontSize", 19.0);
    c.sync->write();
    EXPECT_EQ(readBytes(file), before);
    EXPECT_EQ(c.sync->folder(), folder);
}

// The observer is added before the start, so the list also shows that starting with sync off
// reports nothing, and that the folder is reported before the status.
TEST_F(SettingsSyncTest, ObserversHearOfStatusAndFolderChanges) {
    std::vector<SettingsSyncField> heard;
    c.sync->observers().add([&](SettingsSyncField field) { heard.push_back(field); });
    c.start();
    c.sync->enable(folder);
    c.sync->readIfNewer();
    // The folder once, the status once: a second synced status at the same time is no change.
    EXPECT_EQ(heard, (std::vector<SettingsSyncField>{SettingsSyncField::folder, SettingsSyncField::status}));
}

// Through the real file watch: the folder's and the file's events lead to reads.
TEST_F(SettingsSyncTest, TheWatchSeesTheFileDeletedAndRewrittenInPlace) {
    startEnabled();
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(file)));
    const auto watched = c.sync->watchedPaths();
    EXPECT_EQ(watched.size(), 2u);

    // The folder's watch notices the loss and the engine writes the file again. A watch on a
    // deleted file is gone with it, so the test waits until both paths are watched again; without
    // that the rewrite below could go unseen.
    QFile::remove(QString::fromStdString(file));
    EXPECT_TRUE(test_support::eventually([&] { return QFileInfo::exists(QString::fromStdString(file)); }));
    EXPECT_TRUE(test_support::eventually([&] { return c.sync->watchedPaths().size() == 2; }));

    // Rewritten in place, without a new directory entry: only the file's own watch sees it.
    QFile rewrite(QString::fromStdString(file));
    ASSERT_TRUE(rewrite.open(QIODevice::ReadWrite));
    const QByteArray text = QJsonDocument(fileWith("2030-06-01T14:00:00Z", {{"appearance", "dark"}})).toJson();
    rewrite.resize(0);
    rewrite.write(text);
    rewrite.close();
    EXPECT_TRUE(test_support::eventually([&] { return c.defaults.string("appearance") == "dark"; }));
}

// The question's own alert, answered by its buttons.
TEST(SettingsSyncQuestionTest, TheAlertOffersThreeAnswers) {
    // Only the fixture's store and folder are used here. Its own engine answers from a script, so
    // a second engine with default services is started to get the real alert.
    test_support::SyncFixture f;
    SettingsSync engine;  // the standard question
    f.computer.defaults.set(SettingsSync::kEnabledKey, false);
    engine.start("velm", "Velm", VelmSettingsSync::settings(f.computer.defaults), f.computer.defaults, {});
    const std::string folder = f.makeFolder("Sync");
    struct Case {
        const char* button;
        bool enabled;
    };
    // Cancel comes first, because the other answer leaves the engine switched on.
    for (const Case& cs : {Case{"Cancel", false}, Case{"Use Folder Settings", true}}) {
        writeObject(f.fileIn(folder), fileWith("2030-06-01T13:00:00Z", {{"appearance", "dark"}}));
        QStringList seen;
        QString message;
        // Queued before `enable`, which does not return until the alert is answered. The timer
        // fires inside the alert's own event loop.
        QTimer::singleShot(0, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* alert = qobject_cast<QMessageBox*>(top); alert && alert->isVisible()) {
                    message = alert->text();
                    for (QAbstractButton* b : alert->buttons())
                        seen << b->text();
                    // A second pass, so that the texts are all collected before a click closes the
                    // alert.
                    for (QAbstractButton* b : alert->buttons())
                        if (b->text() == QLatin1String(cs.button)) b->click();
                }
        });
        engine.enable(folder);
        EXPECT_EQ(message, "Settings for Velm are already in this folder.");
        // Sorted because the order of a message box's buttons depends on the platform's style.
        seen.sort();
        EXPECT_EQ(seen, QStringList({"Cancel", "Use Folder Settings", "Use This Computer's Settings"}));
        EXPECT_EQ(engine.isEnabled(), cs.enabled) << cs.button;
    }
    EXPECT_EQ(f.computer.defaults.string("appearance"), "dark");
}

// Times are rounded down to whole units: 10:30 is 92 minutes before 12:02 and reads as 1 hour. Of
// these states only the unreadable file counts as danger.
TEST(SettingsSyncStatusTest, StatusTexts) {
    const auto now = at("2030-06-01T12:02:00Z");
    struct Case {
        SettingsSync::Status status;
        const char* text;
        bool danger;
    };
    const Case cases[] = {
        {SettingsSync::Synced{at("2030-06-01T12:00:00Z")}, "Last synced 2 minutes ago", false},
        {SettingsSync::Synced{at("2030-06-01T10:30:00Z")}, "Last synced 1 hour ago", false},
        {SettingsSync::Off{}, "", false},
        {SettingsSync::WaitingForFolder{}, "Waiting for the folder", false},
        {SettingsSync::Unreadable{}, "Couldn't read the settings in the folder", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(syncStatusText(c.status, now, "en_US"), QString::fromUtf8(c.text));
        EXPECT_EQ(syncStatusIsDanger(c.status), c.danger) << c.text;
    }
}

} // namespace
} // namespace velm
