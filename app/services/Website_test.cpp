/*
 * Pins the addresses built from a site's base, the choice of the application's language, and which
 * stored settings are accepted as a site base or an update key. The address tests compare each
 * result with one fixed base plus a relative text. The settings tests pass every value as command
 * line arguments to a fresh UserDefaults, register the defaults and only then read back through
 * Site::from or ServiceSettings::publicKey, so they cover the registered defaults as well as the
 * explicit values.
 */
#include "app/services/Website.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/defaults/UserDefaults.h"

namespace velm {
namespace {

// The base ends in a slash, so the expected relative texts below start without one.
const Site kSite{QUrl(QStringLiteral("https://site.example/")), QStringLiteral("site.example")};
const QString kBase = QStringLiteral("https://site.example/");
const std::string kId = "0f8e4c2a-1b3d-4e5f-9a7b-112233445566";

TEST(Website, PagesTakeTheLanguageFolderOnlyForTheSiteLanguages) {
    struct Case {
        Website::Page page;
        std::optional<std::string> language;
        const char* relative;
    };
    // The whole cleaned language has to be a folder of the site; nothing falls back from a region
    // to its language. "DE" becomes "de" and gets its folder, but "de_DE" becomes "de-de" and
    // lands on the page without a folder, as "fr-CA" and "en" do.
    const Case cases[] = {
        {Website::Page::home, std::nullopt, "velm/"},
        {Website::Page::home, "DE", "de/velm/"},
        {Website::Page::terms, "zh_Hant", "zh-hant/terms"},
        {Website::Page::support, "en", "support"},
        {Website::Page::support, "fr-CA", "support"},
        {Website::Page::whatsNew, "pt_BR", "pt-br/velm/whats-new"},
        {Website::Page::privacy, "de_DE", "velm/privacy"},
        {Website::Page::help, "ja", "ja/velm/help"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Website::url(kSite, c.page, c.language).toString(), kBase + QLatin1String(c.relative))
            << c.relative;
}

TEST(Website, ReviewIdeasAndCoffeeAddresses) {
    EXPECT_EQ(InstallPing::sitePrefix(std::nullopt), "");
    EXPECT_EQ(InstallPing::sitePrefix(""), "");
    EXPECT_EQ(InstallPing::sitePrefix("ZH-HANS"), "zh-hans/");
    // The installation id stands in the fragment, the part after "#" that a browser does not send
    // with its request.
    EXPECT_EQ(InstallPing::reviewPageURL(kSite, kId, "ja").toString(),
              kBase + QStringLiteral("ja/velm/review#install=") + QString::fromStdString(kId));
    EXPECT_EQ(InstallPing::reviewPageURL(kSite, kId, "en").toString(),
              kBase + QStringLiteral("velm/review#install=") + QString::fromStdString(kId));
    EXPECT_EQ(InstallPing::ideasURL(kSite, "id", std::nullopt).toString(),
              kBase + QStringLiteral("ideas/new?app=velm#install=id"));
    // The coffee link lowercases only: pt_BR is no site language there.
    EXPECT_EQ(CoffeeLink::url(kSite, "es").toString(), kBase + QStringLiteral("es/#coffee"));
    EXPECT_EQ(CoffeeLink::url(kSite, "pt_BR").toString(), kBase + QStringLiteral("#coffee"));
    EXPECT_EQ(CoffeeLink::url(kSite, "en").toString(), kBase + QStringLiteral("#coffee"));
    EXPECT_EQ(InstallPing::endpoint(kSite).toString(), kBase + QStringLiteral("api/v1/installs"));
    EXPECT_EQ(ReviewForm::endpoint(kSite).toString(), kBase + QStringLiteral("api/v1/reviews"));
}

TEST(Website, PreferredLocalizationIsTheFirstShippedOne) {
    const std::vector<std::string> shipped = {"en", "de", "zh-Hans"};
    // The user's order decides, not the shipped order: "fr-FR" has no translation, then "de-DE"
    // matches "de" on the language alone, although "en" comes first in the shipped list.
    EXPECT_EQ(Website::preferredLocalization({"fr-FR", "de-DE", "en-US"}, shipped), "de");
    EXPECT_EQ(Website::preferredLocalization({"zh-Hans-CN"}, shipped), "zh-Hans");
    EXPECT_EQ(Website::preferredLocalization({"fr-FR"}, shipped), "en");
    EXPECT_EQ(Website::preferredLocalization({}, shipped), "en");
    // "en" does not answer for "english".
    EXPECT_EQ(Website::preferredLocalization({"eng", "de"}, shipped), "de");
}

// An empty base or name means the argument is not passed at all. Without an expected base the site
// must be refused, and the expected name is then not looked at.
struct SiteCase {
    const char* base;
    const char* name;
    std::optional<const char*> expectBase;
    const char* expectName;
};

TEST(Site, OnlyHttpsOrLoopbackHttpBasesAreTaken) {
    // Plain http passes only for a loopback host, and the whole host counts:
    // "127.0.0.1.site.example" merely begins like one. A base with user info or a query is
    // refused. A path without a final slash gains one, so "/sub" becomes "/sub/", and a missing
    // name is filled with the host, for IPv6 without its brackets.
    const SiteCase cases[] = {
        {"", "", std::nullopt, ""},
        {"https://site.example/", "Site", "https://site.example/", "Site"},
        {"https://site.example/sub", "", "https://site.example/sub/", "site.example"},
        {"http://site.example/", "", std::nullopt, ""},
        {"http://127.0.0.1:8123/", "", "http://127.0.0.1:8123/", "127.0.0.1"},
        {"http://localhost:8123/", "", "http://localhost:8123/", "localhost"},
        {"http://[::1]:8123/", "", "http://[::1]:8123/", "::1"},
        {"http://127.0.0.1.site.example/", "", std::nullopt, ""},
        {"ftp://site.example/", "", std::nullopt, ""},
        {"https://user:pw@site.example/", "", std::nullopt, ""},
        {"https://site.example/?q=1", "", std::nullopt, ""},
        {"site.example", "", std::nullopt, ""},
    };
    QTemporaryDir dir;
    for (const SiteCase& c : cases) {
        QStringList arguments;
        if (*c.base) arguments << QStringLiteral("-site.baseURL") << QLatin1String(c.base);
        if (*c.name) arguments << QStringLiteral("-site.name") << QLatin1String(c.name);
        platform::UserDefaults defaults(dir.filePath(QStringLiteral("s.ini")), arguments);
        ServiceSettings::registerDefaults(defaults);
        const auto site = Site::from(defaults);
        // Stops the test on a mismatch, because past this line a present site has to mean that the
        // expected base can be dereferenced.
        ASSERT_EQ(site.has_value(), c.expectBase.has_value()) << c.base;
        if (!site) continue;
        EXPECT_EQ(site->base.toString(), QLatin1String(*c.expectBase)) << c.base;
        EXPECT_EQ(site->name, QLatin1String(c.expectName)) << c.base;
    }
}

TEST(ServiceSettings, UpdateKeyMustBe32BytesOfBase64) {
    QTemporaryDir dir;
    const QByteArray key(32, '\x11');
    struct Case {
        QString value;
        bool taken;
    };
    // 31, 32 and 33 bytes all encode to 44 characters of base64, so the length of the text cannot
    // tell them apart; only the decoded length can.
    const Case cases[] = {
        {QString(), false},
        {QString::fromLatin1(key.toBase64()), true},
        {QString::fromLatin1(QByteArray(31, '\x11').toBase64()), false},
        {QString::fromLatin1(QByteArray(33, '\x11').toBase64()), false},
        {QStringLiteral("not base64 at all!"), false},
    };
    for (const Case& c : cases) {
        QStringList arguments;
        if (!c.value.isEmpty()) arguments << QStringLiteral("-update.publicKey") << c.value;
        platform::UserDefaults defaults(dir.filePath(QStringLiteral("k.ini")), arguments);
        ServiceSettings::registerDefaults(defaults);
        const auto got = ServiceSettings::publicKey(defaults);
        EXPECT_EQ(got.has_value(), c.taken) << c.value.toStdString();
        // An accepted key has to come back as the decoded bytes, not as the base64 text.
        if (got) {
            EXPECT_EQ(*got, key);
        }
    }
}

} // namespace
} // namespace velm
