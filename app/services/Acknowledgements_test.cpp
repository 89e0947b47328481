#include "app/services/Acknowledgements.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

namespace velm {
namespace {

TEST(Acknowledgements, LicenceTextsComeFromTheLicencesFolderOrNameTheWebsite) {
    const auto components = Acknowledgements::components();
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
    EXPECT_EQ(components[6].text(empty.path()), QStringLiteral("https://zlib.net/"));
    // A file that is not UTF-8 counts as missing.
    QFile broken(empty.filePath(QStringLiteral("zlib.txt")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("\xff\xfe\xfa not text");
    broken.close();
    EXPECT_EQ(components[6].text(empty.path()), QStringLiteral("https://zlib.net/"));
}

TEST(Acknowledgements, OneLicenceIsOpenAtATime) {
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("a.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("The A licence\n");
    file.close();
    AcknowledgementsView view({{QStringLiteral("A"), QStringLiteral("use"), QStringLiteral("MIT"),
                                QUrl(QStringLiteral("https://a.example/")), QStringLiteral("a")},
                               {QStringLiteral("B"), QStringLiteral("use"), QStringLiteral("MIT"),
                                QUrl(QStringLiteral("https://b.example/")), QStringLiteral("b")}},
                              folder.path());
    view.show();
    EXPECT_EQ(view.toggle(0)->text(), QStringLiteral("Show License"));
    EXPECT_FALSE(view.licenseBox(0)->isVisible());
    view.toggle(0)->click();
    EXPECT_TRUE(view.licenseBox(0)->isVisible());
    EXPECT_EQ(view.licenseBox(0)->toPlainText(), QStringLiteral("The A licence\n"));
    EXPECT_EQ(view.toggle(0)->text(), QStringLiteral("Hide License"));
    view.toggle(1)->click();
    EXPECT_FALSE(view.licenseBox(0)->isVisible());
    EXPECT_TRUE(view.licenseBox(1)->isVisible());
    EXPECT_EQ(view.licenseBox(1)->toPlainText(), QStringLiteral("https://b.example/"));
    view.toggle(1)->click();
    EXPECT_FALSE(view.shown());
    EXPECT_EQ(view.toggle(1)->text(), QStringLiteral("Show License"));
}

} // namespace
} // namespace velm
