/*
 * Tests the alerts, the manual download and the settings section with recorded actions and a local
 * HTTP server in place of the installer, the browser and the update site. The alert tests hand the
 * functions an Answers object, click a button or press a key, wait for the closing and then look
 * at what was recorded. The section tests use a SectionFixture, in which a real Updates asks the
 * fake server and its alerts close at once. Results that need the event loop are awaited with
 * eventually().
 */
#include "app/services/UpdateAlerts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>

#include "app/model/AppVariant.h"
#include "app/model/ModelTestSupport.h"
#include "app/services/ServicesTestSupport.h"
#include "app/services/UpdateSettingsSection.h"
#include "app/services/Updates.h"
#include "app/kit/OVButton.h"
#include "app/kit/OVSwitch.h"
#include "app/kit/OVText.h"

namespace velm {
namespace {

using test_support::eventually;

// A valid manifest with an https download and neither a file nor a minimum system. Tests change
// just the members they are about; the version "9.9" comes back in the expected titles and in the
// list of installs.
UpdateManifest manifest(bool critical = false, std::optional<QString> notes = std::nullopt) {
    UpdateManifest m;
    m.version = "9.9";
    m.build = 500;
    m.download = QUrl(QStringLiteral("https://site.example/download"));
    if (notes) m.notes = QUrl(*notes);
    m.critical = critical;
    return m;
}

// Alerts with recorded actions.
struct Answers {
    std::vector<std::string> installed;
    std::vector<QUrl> opened;
    int closed = 0;
    // The lambdas hold a pointer to this object, so it must outlive the boxes that use them. All
    // four fields are filled, which leaves resolved() nothing to replace: no real installer or
    // browser is reached, and the texts do not depend on how the build is configured.
    UpdateAlerts::Actions actions() {
        UpdateAlerts::Actions a;
        a.install = [this](const UpdateManifest& m) { installed.push_back(m.version); };
        a.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        a.runningVersion = "1.2.3";
        a.siteName = QStringLiteral("site.example");
        return a;
    }
    std::function<void()> onClose() {
        return [this] { ++closed; };
    }
};

// Sorting by position needs a box that has been laid out, so callers wait until it is visible
// before they ask for the titles.
QStringList titles(QMessageBox& box) {
    // The buttons in the order the box shows them, left to right.
    QList<QAbstractButton*> buttons = box.buttons();
    std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
    QStringList out;
    for (auto* button : buttons)
        out << button->text();
    return out;
}

TEST(UpdateAlerts, AnUpdateWithoutNotesOffersUpdateAndLaterOnly) {
    Answers answers;
    // The box deletes itself after closing; QPointer then turns null instead of dangling.
    QPointer<QMessageBox> box = UpdateAlerts::available(manifest(), answers.actions(), answers.onClose());
    ASSERT_TRUE(eventually([&] { return box->isVisible(); }));
    EXPECT_EQ(titles(*box), (QStringList{QStringLiteral("Update"), QStringLiteral("Later")}));
    EXPECT_EQ(box->text(), QStringLiteral("Velm 9.9 is available"));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("You have Orvane Velm 1.2.3.")));
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Update"));
    // Escape is "Later": nothing happens but the close.
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return answers.closed == 1; }));
    EXPECT_TRUE(answers.installed.empty());
    EXPECT_TRUE(answers.opened.empty());
}

TEST(UpdateAlerts, UpdateInstallsAndWhatsNewOpensOnlyHttpsNotes) {
    struct Case {
        const char* notes;
        bool opens;
    };
    // What's New is offered for all three addresses. The scheme is judged at the click, so the
    // http and file cases must close the box and open nothing.
    const Case cases[] = {{"https://site.example/notes", true}, {"http://site.example/notes", false},
                          {"file:///etc/passwd", false}};
    for (const Case& c : cases) {
        Answers answers;
        QPointer<QMessageBox> box =
            UpdateAlerts::available(manifest(false, QString::fromLatin1(c.notes)), answers.actions(), answers.onClose());
        ASSERT_TRUE(eventually([&] { return box->isVisible(); }));
        EXPECT_EQ(titles(*box), (QStringList{QStringLiteral("Update"), QStringLiteral("What's New"),
                                             QStringLiteral("Later")}));
        // The click closes the box at once, but its deletion waits for the event loop, so the loop
        // can safely go on to the remaining buttons.
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QStringLiteral("What's New")) button->click();
        ASSERT_TRUE(eventually([&] { return answers.closed == 1; }));
        // The count must match exactly, so an address opened twice fails too.
        EXPECT_EQ(answers.opened.size(), c.opens ? 1u : 0u) << c.notes;
        EXPECT_TRUE(answers.installed.empty());
    }
    Answers answers;
    QPointer<QMessageBox> box = UpdateAlerts::available(manifest(true), answers.actions(), answers.onClose());
    // Icon and texts are set before the box opens, so they can be read without waiting for it to
    // become visible.
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->text(), QStringLiteral("Velm 9.9 fixes an important problem"));
    EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("Please update now. You have Orvane Velm 1.2.3.")));
    // The default button is Update, so this click must reach the recorded install with the
    // manifest's version.
    box->defaultButton()->click();
    ASSERT_TRUE(eventually([&] { return answers.closed == 1; }));
    EXPECT_EQ(answers.installed, std::vector<std::string>{"9.9"});
}

TEST(UpdateAlerts, CheckAlertsNameTheSiteAndTheVersion) {
    Answers answers;
    // Both boxes of this test are open together and share one Answers, which is why the closing
    // count has to reach 2.
    QPointer<QMessageBox> failed = UpdateAlerts::checkFailed(answers.actions(), answers.onClose());
    EXPECT_EQ(failed->text(), QStringLiteral("Velm could not check for updates"));
    EXPECT_EQ(failed->informativeText(),
              QStringLiteral("site.example could not be reached. Check the internet connection and try again."));
    QPointer<QMessageBox> current = UpdateAlerts::upToDate(answers.actions(), answers.onClose());
    EXPECT_EQ(current->text(), QStringLiteral("Velm is up to date"));
    EXPECT_EQ(current->informativeText(), QStringLiteral("You have the newest version, Orvane Velm 1.2.3."));
    failed->button(QMessageBox::Ok)->click();
    current->button(QMessageBox::Ok)->click();
    // Waiting for both pointers to turn null also proves that the boxes delete themselves.
    ASSERT_TRUE(eventually([&] { return answers.closed == 2 && !failed && !current; }));
}

TEST(UpdateAlerts, ManualDownloadPrefersTheFileAndOpensOnlyHttps) {
    struct Case {
        const char* download;
        std::optional<const char*> file;
        // The address that must be opened, or none when nothing may open.
        std::optional<const char*> opened;
    };
    // The third case holds the subtle rule: a file address that is refused does not fall back to
    // the download, although that one is https. The last shows that the download is checked as
    // well when there is no file.
    const Case cases[] = {
        {"https://site.example/d", "https://site.example/f.tar.gz", "https://site.example/f.tar.gz"},
        {"https://site.example/d", std::nullopt, "https://site.example/d"},
        {"https://site.example/d", "http://site.example/f.tar.gz", std::nullopt},
        {"javascript:alert(1)", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        UpdateManifest m = manifest();
        m.download = QUrl(QString::fromLatin1(c.download));
        if (c.file) m.file = QUrl(QString::fromLatin1(*c.file));
        std::vector<QUrl> opened;
        // openDownload() calls back before it returns, so no waiting is needed.
        UpdateAlerts::openDownload(m, [&opened](const QUrl& url) { opened.push_back(url); });
        // A wrong count must stop the test here, because the first element is read next.
        ASSERT_EQ(opened.size(), c.opened ? 1u : 0u) << c.download;
        if (c.opened) {
            EXPECT_EQ(opened[0].toString(), QString::fromLatin1(*c.opened));
        }
    }
}

// The order of the members matters. Updates uses the defaults and asks the server, and the section
// refers to Updates; destruction runs in reverse, so the section removes its observer while the
// checker still exists.
struct SectionFixture {
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("u.ini")), QStringList()};
    test_support::FakeHttpServer server;
    std::vector<std::string> installed;
    std::unique_ptr<Updates> updates;
    std::unique_ptr<UpdateSettingsSection> section;

    SectionFixture() {
        UpdatesServices services;
        services.defaults = &defaults;
        services.clock = std::make_shared<test_support::ManualClock>();
        services.manifestURL = QUrl(server.base() + QStringLiteral("updates/velm-linux.json"));
        services.manifestURLGiven = true;
        // The running build is 100, so a published build of 101 is the smallest that counts as
        // newer.
        services.build = 100;
        services.system = SystemVersion{6, 1, 0};
        services.offline = false;
        // These stand in for the message boxes: no window appears, and the checker hears
        // immediately that its alert was closed.
        const auto closeAtOnce = [](std::function<void()> closed) { closed(); };
        services.alerts.available = [](const UpdateManifest&, std::function<void()> closed) { closed(); };
        services.alerts.upToDate = closeAtOnce;
        services.alerts.checkFailed = closeAtOnce;
        services.alerts.notConfigured = closeAtOnce;
        updates = std::make_unique<Updates>(services);
        section = makeSection(QStringLiteral("site.example"));
    }
    // Lets a test build a further section with another site name on the same checker. Such a
    // section must be destroyed before the fixture.
    std::unique_ptr<UpdateSettingsSection> makeSection(const QString& site) {
        return std::make_unique<UpdateSettingsSection>(
            *updates, [this](const UpdateManifest& m) { installed.push_back(m.version); }, site);
    }
};

// The footer names the site, or says there is none, and never leaves a gap where the name goes.
TEST(UpdateSettingsSection, FooterWithAndWithoutASite) {
    SectionFixture f;
    // An empty name stands for a build without a site and selects the second footer.
    for (const auto& [site, expected] :
         {std::pair{QStringLiteral("site.example"),
                    QStringLiteral("Orvane Velm asks site.example once a day whether there is a new version. The request "
                                   "contains nothing about you or this computer.")},
          std::pair{QString(), QStringLiteral("This build names no update site, so it does not look for new versions.")}}) {
        const auto section = f.makeSection(site);
        QStringList texts;
        // The footer has no accessor, so the texts of all labels are collected and the whole
        // sentence is looked for; on a failure they are printed.
        for (const QLabel* label : section->findChildren<QLabel*>()) texts << label->text();
        EXPECT_TRUE(texts.contains(expected)) << texts.join(QLatin1Char('|')).toStdString();
    }
}

TEST(UpdateSettingsSection, FollowsTheChecker) {
    SectionFixture f;
    UpdateSettingsSection& s = *f.section;
    // isVisible() is false for the children of a hidden widget, so the section has to be shown
    // before the checks below mean anything.
    s.show();
    EXPECT_EQ(s.statusText()->text(), QStringLiteral("Velm ") + QString::fromStdString(AppVariant::version()));
    EXPECT_TRUE(s.checkNow()->isVisible());
    EXPECT_TRUE(s.checkNow()->isEnabled());
    EXPECT_FALSE(s.spinner()->isVisible());
    EXPECT_FALSE(s.updateNow()->isVisible());

    // A 404 ends the check without an error in the section: the status says that the version is up
    // to date and gives a time.
    f.server.answer = [](const test_support::ReceivedRequest&) { return test_support::FakeHttpServer::Answer{404, {}}; };
    s.checkNow()->click();
    // The state changes during the click itself, before the server's answer can be handled, so the
    // running check is visible here without waiting.
    EXPECT_TRUE(s.spinner()->isVisible());
    EXPECT_FALSE(s.checkNow()->isEnabled());
    ASSERT_TRUE(eventually([&] { return !f.updates->isChecking(); }));
    EXPECT_FALSE(s.spinner()->isVisible());
    EXPECT_TRUE(s.statusText()->text().contains(QStringLiteral(" is up to date. Checked ")));

    f.server.answer = [](const test_support::ReceivedRequest&) {
        // There is no "minimum_os", so the build number alone decides.
        return test_support::FakeHttpServer::Answer{200, R"({"version":"9.9","build":101,"download":"https://s.example/"})"};
    };
    s.checkNow()->click();
    ASSERT_TRUE(eventually([&] { return !f.updates->isChecking(); }));
    EXPECT_EQ(s.statusText()->text(), QStringLiteral("Velm 9.9 is available"));
    // The two buttons trade places: with an update found, Update Now takes over from Check Now.
    EXPECT_FALSE(s.checkNow()->isVisible());
    ASSERT_TRUE(s.updateNow()->isVisible());
    s.updateNow()->click();
    EXPECT_EQ(f.installed, std::vector<std::string>{"9.9"});

    EXPECT_TRUE(s.toggle()->isChecked());
    s.toggle()->click();
    // The click must reach the stored defaults, not just the switch.
    EXPECT_EQ(f.defaults.object("checkForUpdates"), std::optional<platform::DefaultsValue>(false));
    // The opposite direction: a change made in the checker has to move the switch through the
    // observer.
    f.updates->setChecksAutomatically(true);
    EXPECT_TRUE(s.toggle()->isChecked());
}

TEST(UpdateSettingsSection, StatusShowsTheTimeOfTheCheckWithoutTheDate) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The moment is built in local time and status() turns it back into local time, so 14:05 comes
    // out the same in any time zone.
    const QDateTime local(QDate(2026, 3, 4), QTime(14, 5));
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
    EXPECT_EQ(UpdateSettingsSection::status("1.2", std::nullopt, english), QStringLiteral("Velm 1.2"));
    // The locale is passed in, so the expected 2:05 PM does not depend on the settings of the
    // machine.
    EXPECT_EQ(UpdateSettingsSection::status("1.2", at, english), QStringLiteral("Velm 1.2 is up to date. Checked 2:05 PM."));
}

} // namespace
} // namespace velm
