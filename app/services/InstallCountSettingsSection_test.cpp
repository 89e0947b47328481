/*
 * Clicks the section's real buttons and checks the labels, the clipboard, the stored defaults and
 * the links that come out. PrivacyFixture puts the section over a real InstallCount with a
 * temporary defaults file, a clock the test moves by hand and an openUrl that records links
 * instead of opening them.
 */
#include "app/services/InstallCountSettingsSection.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTemporaryDir>

#include "app/kit/OVButton.h"
#include "app/kit/OVSwitch.h"
#include "app/kit/OVText.h"
#include "app/model/ModelTestSupport.h"
#include "app/services/InstallCount.h"
#include "platform/defaults/UserDefaults.h"

namespace velm {
namespace {

using namespace std::chrono_literals;

// Members are destroyed in reverse order, and the order here relies on it: the section goes first,
// as its destructor uses the count, and the count goes before the defaults it points to.
struct PrivacyFixture {
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("u.ini")), QStringList()};
    std::shared_ptr<test_support::ManualClock> clock = std::make_shared<test_support::ManualClock>();
    std::unique_ptr<InstallCount> count;
    std::vector<QUrl> opened;
    std::unique_ptr<InstallCountSettingsSection> section;

    explicit PrivacyFixture(std::optional<std::string> machine) {
        InstallCountServices services;
        services.defaults = &defaults;
        services.clock = clock;
        services.endpointGiven = true;
        services.machineID = [machine] { return machine; };
        services.mayCount = false;
        services.version = "1.2";
        services.system = SystemVersion{6, 1, 0};
        count = std::make_unique<InstallCount>(services);
        section = std::make_unique<InstallCountSettingsSection>(
            *count, Site{QUrl(QStringLiteral("https://site.example/")), QStringLiteral("site.example")},
            [this](const QUrl& url) { opened.push_back(url); }, clock);
        // isVisible is true only when the parents are shown too, so without this the note would
        // read as hidden in both switch positions.
        section->show();
    }
};

// The second click comes at 1 s. At 2.4 s the label still stands although 1.5 s have passed since
// the first click, and at 2.5 s it goes back.
TEST(InstallCountSettingsSection, CopiedStaysUntilASecondAndAHalfAfterTheLastClick) {
    PrivacyFixture f("abc");
    OVButton& copy = *f.section->copyButton();
    EXPECT_EQ(copy.text(), QStringLiteral("Copy"));
    copy.click();
    EXPECT_EQ(copy.text(), QStringLiteral("Copied"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), f.section->idText()->text());
    f.clock->advance(1s);
    copy.click();
    f.clock->advance(1400ms);
    EXPECT_EQ(copy.text(), QStringLiteral("Copied"));
    f.clock->advance(100ms);
    EXPECT_EQ(copy.text(), QStringLiteral("Copy"));
}

TEST(InstallCountSettingsSection, TheSwitchShowsTheNoteAndTheLinksCarryTheId) {
    PrivacyFixture f(std::nullopt);
    InstallCountSettingsSection& s = *f.section;
    // Without a machine id the stored fallback is shown and copied.
    const QString id = s.idText()->text();
    EXPECT_EQ(f.defaults.string("installationNumber"), id.toStdString());
    EXPECT_FALSE(s.offNote()->isVisible());
    s.toggle()->click();
    EXPECT_EQ(f.defaults.object("countInstallation"), std::optional<platform::DefaultsValue>(false));
    EXPECT_TRUE(s.offNote()->isVisible());
    // The review link is opened while counting is off and the ideas link after it is on again;
    // both must carry the same id whatever the switch says.
    EXPECT_TRUE(s.reviewButton()->isEnabled());
    s.reviewButton()->click();
    s.toggle()->click();
    EXPECT_FALSE(s.offNote()->isVisible());
    s.ideasButton()->click();
    ASSERT_EQ(f.opened.size(), 2u);
    EXPECT_EQ(f.opened[0].toString(), QStringLiteral("https://site.example/velm/review#install=") + id);
    EXPECT_EQ(f.opened[1].toString(), QStringLiteral("https://site.example/ideas/new?app=velm#install=") + id);
    EXPECT_EQ(s.reviewButton()->text(), QStringLiteral("Write a Review on site.example"));
}

} // namespace
} // namespace velm
