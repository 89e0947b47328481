// Two computers share one real folder: two engines, each over a settings store of its own, in one
// process, with the real file watch; and a build for another system writing the file between them.

#include <gtest/gtest.h>

#include <QProcess>

#include "app/settings/SettingsTestSupport.h"

namespace velm {
namespace {

using platform::DefaultsValue;
using test_support::at;
using test_support::eventually;
using test_support::readObject;
using namespace std::chrono_literals;

class TwoComputersTest : public ::testing::Test {
protected:
    TwoComputersTest()
        : a(dir.filePath("a.ini")), b(dir.filePath("b.ini")),
          folder(dir.filePath("Shared").toStdString()), file(SettingsSyncFile::path(folder, "velm")) {
        QDir().mkpath(QString::fromStdString(folder));
        a.clockTo(at("2030-06-01T12:00:00Z"));
        b.clockTo(at("2030-06-01T12:00:00Z"));
    }

    // Runs the other system's writer over the shared file.
    bool otherSystemWrites(const char* modified, const QStringList& settings) {
        QProcess writer;
        writer.start(QStringLiteral("python3"),
                     QStringList{QStringLiteral(VELM_FIXTURES_DIR "/../window/settings-sync-writer.py"),
                                 QString::fromStdString(file), QString::fromLatin1(modified)} +
                         settings);
        return writer.waitForFinished(30000) && writer.exitStatus() == QProcess::NormalExit && writer.exitCode() == 0;
    }

    QTemporaryDir dir;
    test_support::SyncComputer a;
    test_support::SyncComputer b;
    std::string folder;
    std::string file;
};

TEST_F(TwoComputersTest, ChangesTravelBothWaysAndTheOtherSystemsPartsSurvive) {
    // B synced first, with its own values.
    b.defaults.set("terminalTheme", std::string("graphite"));
    b.defaults.set("terminalFontSize", 15.0);
    b.start();
    b.sync->enable(folder);
    ASSERT_TRUE(std::holds_alternative<SettingsSync::Synced>(b.sync->status()));

    // A joins and takes the folder's settings.
    a.start();
    a.answers = {true};
    a.clockTo(at("2030-06-01T12:01:00Z"));
    a.sync->enable(folder);
    EXPECT_EQ(a.asked, std::vector<std::string>{"Velm"});
    EXPECT_EQ(a.defaults.string("terminalTheme"), "graphite");
    EXPECT_EQ(a.defaults.object("terminalFontSize"), DefaultsValue(15.0));

    // A's change goes out 2 seconds later; B's watch sees the new file and applies it.
    a.defaults.set("terminalFontSize", 18.0);
    a.clock->advance(2s);
    EXPECT_EQ(readObject(file)["settings"]["terminal.text_size"], 18);
    EXPECT_TRUE(eventually([&] { return b.defaults.object("terminalFontSize") == DefaultsValue(18.0); }));

    // The other system's newer file turns both dark.
    ASSERT_TRUE(otherSystemWrites("2030-06-01T12:30:00.250Z", {"appearance=\"dark\""}));
    EXPECT_TRUE(eventually([&] {
        return a.defaults.string("appearance") == "dark" && b.defaults.string("appearance") == "dark";
    }));
    EXPECT_EQ(a.sync->lastModified(), at("2030-06-01T12:30:00Z") + 250ms);

    // B's next write keeps the other system's section and writer members, and records a later date.
    b.defaults.set("terminalTheme", std::string("violet"));
    b.clock->advance(2s);
    const QJsonObject written = readObject(file);
    EXPECT_EQ(written["modified"], "2030-06-01T12:30:01Z");
    EXPECT_EQ(written["writer"]["system"], "linux");
    EXPECT_EQ(written["writer"]["machine"], "DESK-7");
    EXPECT_EQ(written["writer"]["channel"], "beta");
    EXPECT_EQ(written["system_settings"]["windows"]["font_smoothing"], "cleartype");
    EXPECT_EQ(written["settings"]["appearance"], "dark");
    EXPECT_TRUE(eventually([&] { return a.defaults.string("terminalTheme") == "violet"; }));
}

TEST_F(TwoComputersTest, AFileThatSwitchesTheBypassOnChangesNothingHere) {
    a.start();
    a.sync->enable(folder);
    const std::string key = Defaults::skipPermissionsKey(ProfileID::claudeNew);
    ASSERT_TRUE(otherSystemWrites("2030-06-01T12:10:00Z",
                                  {"profiles.claude-new.skip_permissions=true", "terminal.theme=\"forest\""}));
    EXPECT_TRUE(eventually([&] { return a.defaults.string("terminalTheme") == "forest"; }));
    EXPECT_EQ(a.defaults.object(key), DefaultsValue(false));
    // This computer's own choice still goes out.
    a.defaults.set(key, true);
    a.clock->advance(2s);
    EXPECT_EQ(readObject(file)["settings"]["profiles.claude-new.skip_permissions"], true);
}

} // namespace
} // namespace velm
