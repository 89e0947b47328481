/*
 * Checks where licence texts come from, how the Pallux entry follows the settings, and how the
 * view opens and closes its boxes. Temporary folders stand in for the licences folder to force the
 * fallbacks, while the first test also reads the application's built-in resources. The view test
 * clicks real buttons and reads the widgets' state, so it needs a running Qt widget application.
 */
#include "app/services/Acknowledgements.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/services/ServiceSettings.h"
#include "platform/defaults/UserDefaults.h"

namespace velm {
namespace {

TEST(Acknowledgements, LicenceTextsComeFromTheLicencesFolderOrNameTheWebsite) {
    const auto components = Acknowledgements::components();
    // An assertion rather than an expectation, since index 6 is used below and a shorter list
    // would be read past its end.
    ASSERT_GE(components.size(), 7u);
    EXPECT_EQ(components[0].name, QStringLiteral("Pallux"));
    // The build copies the Debian copyright files of the linked libraries into the resources.
    for (const auto& component : components) {
        if (component.name == QStringLiteral("Pallux")) continue;
        const QString text = component.text();
        EXPECT_GT(text.size(), 200) << component.name.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Copyright"), Qt::CaseInsensitive)) << component.name.toStdString();
    }
    QTemporaryDir empty;
    // The folder has no zlib.txt, so text() falls through to the address. Index 6 is zlib by the
    // order of the list.
    EXPECT_EQ(components[6].text(empty.path()), QStringLiteral("https://zlib.net/"));
    // A file that is not UTF-8 counts as missing.
    QFile broken(empty.filePath(QStringLiteral("zlib.txt")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The byte 0xFF cannot occur in UTF-8, so the file opens but its decoding fails.
    broken.write("\xff\xfe\xfa not text");
    // Closing flushes the bytes to disk before text() opens the same path.
    broken.close();
    EXPECT_EQ(components[6].text(empty.path()), QStringLiteral("https://zlib.net/"));
}

TEST(Acknowledgements, PalluxTakesTheProjectsLicenceAndRepositoryFromTheSettings) {
    QTemporaryDir dir;
    // All three stores in this test name the same u.ini and differ in their argument lists, so the
    // results below follow from the arguments alone.
    platform::UserDefaults unset(dir.filePath(QStringLiteral("u.ini")), QStringList());
    ServiceSettings::registerDefaults(unset);
    const auto bare = Acknowledgements::components(unset)[0];
    EXPECT_TRUE(bare.license.isEmpty());
    EXPECT_TRUE(bare.website.isEmpty());
    // No file, no website: the box says so rather than stay empty.
    EXPECT_EQ(bare.text(dir.path()), QStringLiteral("This build names no licence text or website for Pallux."));

    platform::UserDefaults set(dir.filePath(QStringLiteral("u.ini")),
                               {QStringLiteral("-project.license"), QStringLiteral("MIT License"),
                                QStringLiteral("-project.repository"), QStringLiteral("https://code.example/pallux")});
    ServiceSettings::registerDefaults(set);
    const auto named = Acknowledgements::components(set)[0];
    EXPECT_EQ(named.license, QStringLiteral("MIT License"));
    EXPECT_EQ(named.website, QUrl(QStringLiteral("https://code.example/pallux")));
    // The folder holds no Pallux.txt, so the box falls back to the repository given in the
    // settings.
    EXPECT_EQ(named.text(dir.path()), QStringLiteral("https://code.example/pallux"));
    // A repository that is not https is not offered to the browser.
    platform::UserDefaults plain(dir.filePath(QStringLiteral("u.ini")),
                                 {QStringLiteral("-project.repository"), QStringLiteral("http://code.example/pallux")});
    ServiceSettings::registerDefaults(plain);
    EXPECT_TRUE(Acknowledgements::components(plain)[0].website.isEmpty());
}

TEST(Acknowledgements, OneLicenceIsOpenAtATime) {
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("a.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("The A licence\n");
    file.close();
    // Two made-up components, of which just the first has a file in the folder: A shows the file's
    // text and B its website address.
    AcknowledgementsView view({{QStringLiteral("A"), QStringLiteral("use"), QStringLiteral("MIT"),
                                QUrl(QStringLiteral("https://a.example/")), QStringLiteral("a")},
                               {QStringLiteral("B"), QStringLiteral("use"), QStringLiteral("MIT"),
                                QUrl(QStringLiteral("https://b.example/")), QStringLiteral("b")}},
                              folder.path());
    // The view has to be shown first, because isVisible() is false for a child of a hidden window
    // and the later checks for an open box would fail.
    view.show();
    EXPECT_EQ(view.toggle(0)->text(), QStringLiteral("Show License"));
    EXPECT_FALSE(view.licenseBox(0)->isVisible());
    view.toggle(0)->click();
    EXPECT_TRUE(view.licenseBox(0)->isVisible());
    EXPECT_EQ(view.licenseBox(0)->toPlainText(), QStringLiteral("The A licence\n"));
    EXPECT_EQ(view.toggle(0)->text(), QStringLiteral("Hide License"));
    // Opening B must close A without a click on A's own toggle.
    view.toggle(1)->click();
    EXPECT_FALSE(view.licenseBox(0)->isVisible());
    EXPECT_TRUE(view.licenseBox(1)->isVisible());
    EXPECT_EQ(view.licenseBox(1)->toPlainText(), QStringLiteral("https://b.example/"));
    // A second click on the open block leaves none open, so shown() is empty again.
    view.toggle(1)->click();
    EXPECT_FALSE(view.shown());
    EXPECT_EQ(view.toggle(1)->text(), QStringLiteral("Show License"));
}

} // namespace
} // namespace velm
