/*
 * Checks the contents of the About page by building them from services that log their calls, then
 * running the link actions and comparing the log. The recording function supplies those services
 * and writes into an Opened owned by the test. The last test uses empty services instead, to show
 * that the actions can still be called.
 */
#include "app/settings/AboutPage.h"

#include <gtest/gtest.h>

#include <map>

namespace velm {
namespace {

struct Opened {
    std::vector<QUrl> urls;
    int reviews = 0;
    int acknowledgements = 0;
};

// The functions keep a reference to the given Opened, so it has to outlive the services and all
// contents built from them.
AboutServices recording(Opened& opened) {
    AboutServices s;
    s.appName = QStringLiteral("Velm");
    s.siteName = QStringLiteral("example.org");
    s.siteUrl = [](AboutSitePage page) {
        // Each page has a path of its own, so a link wired to the wrong page shows up in the
        // recorded addresses. A page missing here makes at() throw.
        const std::map<AboutSitePage, QString> paths = {
            {AboutSitePage::home, "/"},         {AboutSitePage::whatsNew, "/new"}, {AboutSitePage::support, "/support"},
            {AboutSitePage::coffee, "/coffee"}, {AboutSitePage::help, "/help"},    {AboutSitePage::privacy, "/privacy"}};
        return QUrl(QStringLiteral("https://example.org") + paths.at(page));
    };
    s.openUrl = [&opened](const QUrl& url) { opened.urls.push_back(url); };
    s.showReview = [&opened] { ++opened.reviews; };
    s.showAcknowledgements = [&opened] { ++opened.acknowledgements; };
    s.version = QStringLiteral("1.2 (345)");
    s.copyright = QStringLiteral("Copyright line");
    s.countryLine = QStringLiteral("Country line");
    return s;
}

TEST(AboutLinks, SevenLinksInOrderAndTheReviewOnlyWhileOneCanBeWritten) {
    Opened opened;
    const AboutServices services = recording(opened);
    const std::vector<QString> all = {"example.org", "What's New", "Support",         "Write a Review\u2026",
                                      "Buy Me a Coffee\u2026", "Help", "Acknowledgements"};
    for (const bool canReview : {true, false}) {
        SCOPED_TRACE(canReview);
        std::vector<QString> expected = all;
        // Index 3 is the review link; the other six must keep their order.
        if (!canReview) expected.erase(expected.begin() + 3);
        std::vector<QString> titles;
        for (const OVAboutLink& link : AboutLinks::content(canReview, services).links) {
            titles.push_back(link.title);
            EXPECT_FALSE(link.label);
        }
        EXPECT_EQ(titles, expected);
    }
}

TEST(AboutLinks, TheWebLinksAndOnlyThoseCarryTheOutwardArrowAndOpenTheirPage) {
    Opened opened;
    const OVAboutContent content = AboutLinks::content(true, recording(opened));
    std::vector<QString> arrowed;
    for (const OVAboutLink& link : content.links) {
        if (link.symbol) {
            EXPECT_EQ(*link.symbol, "arrow.up.right");
            arrowed.push_back(link.title);
        }
        // Runs every action in list order, so the recorded addresses come out in that order too.
        // The review and acknowledgements links add to their counters instead of the addresses.
        link.action();
    }
    // Asserted rather than expected, since the lines below dereference the link.
    ASSERT_TRUE(content.privacyLink);
    EXPECT_EQ(content.privacyLink->title, "Privacy Policy");
    EXPECT_EQ(content.privacyLink->symbol, QString("arrow.up.right"));
    content.privacyLink->action();

    const std::vector<QString> web = {"example.org", "What's New", "Support", "Buy Me a Coffee\u2026", "Help"};
    EXPECT_EQ(arrowed, web);
    // Six addresses for five arrowed links: the privacy link is run after the loop and comes last.
    const std::vector<QUrl> urls = {QUrl("https://example.org/"),        QUrl("https://example.org/new"),
                                    QUrl("https://example.org/support"), QUrl("https://example.org/coffee"),
                                    QUrl("https://example.org/help"),    QUrl("https://example.org/privacy")};
    EXPECT_EQ(opened.urls, urls);
    EXPECT_EQ(opened.reviews, 1);
    EXPECT_EQ(opened.acknowledgements, 1);
}

TEST(AboutLinks, TheTextsSpeakOfThisComputerAndTheLegalLinesStay) {
    Opened opened;
    // Runs with and without the review link, as these texts must not depend on it.
    for (const bool canReview : {true, false}) {
        const OVAboutContent c = AboutLinks::content(canReview, recording(opened));
        EXPECT_EQ(c.name, "Velm");
        EXPECT_EQ(c.versionLine, "Version 1.2 (345)");
        EXPECT_TRUE(c.privacyText.contains("this computer"));
        EXPECT_FALSE(c.privacyText.contains("Mac"));
        EXPECT_EQ(c.privacyHeadline, "Free for everyone, no account, no ads.");
        const std::vector<QString> legal = {"Copyright line", "Country line"};
        EXPECT_EQ(c.legal, legal);
    }
    // Each build gives its rows new identities.
    EXPECT_NE(AboutLinks::content(true, recording(opened)).links[0].id,
              AboutLinks::content(true, recording(opened)).links[0].id);
}

TEST(AboutLinks, ALinkWithoutTheSiteOrTheWindowsDoesNothing) {
    // All functions and texts are empty here. Each action must still be a real callable, because
    // calling an empty std::function throws, and the empty legal lines must be dropped rather than
    // listed.
    AboutServices none;
    for (const OVAboutLink& link : AboutLinks::content(true, none).links)
        link.action();
    EXPECT_TRUE(AboutLinks::content(true, none).legal.empty());
}

} // namespace
} // namespace velm
