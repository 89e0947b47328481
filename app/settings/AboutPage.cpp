/*
 * Turns AboutServices into the contents of the About page: its texts, its links and what a click
 * on each link does. The content function takes the links from shown, in the order of allCases,
 * and asks title, symbol and action for the parts of each. The actions hold copies of the service
 * functions, so the contents can outlive the services object they were built from. Missing
 * functions are tolerated: the link is still listed, and its click has no effect.
 */
#include "app/settings/AboutPage.h"

#include <QCoreApplication>


namespace velm::AboutLinks {

namespace {

// The comment is passed as Qt's disambiguation and so takes part in the lookup; rewording it can
// lose an existing translation.
QString aboutPageText(const char* text, const char* comment) {
    return QCoreApplication::translate("Settings", text, comment);
}

const QString kArrow = QStringLiteral("arrow.up.right");

std::function<void()> opening(const AboutServices& services, AboutSitePage page) {
    // Copies both functions and asks for the address only at the click. If either function is
    // empty or the address is invalid, nothing is opened.
    return [open = services.openUrl, url = services.siteUrl, page] {
        if (!open || !url) return;
        if (const QUrl address = url(page); address.isValid()) open(address);
    };
}

std::function<void()> action(AboutLink link, const AboutServices& services) {
    // Each enumerator returns a callable, also when the service behind it is empty, so callers can
    // run the action without testing it. The empty function at the end is left for values outside
    // the enum, and calling that one would throw.
    switch (link) {
    case AboutLink::home:
        return opening(services, AboutSitePage::home);
    case AboutLink::whatsNew:
        return opening(services, AboutSitePage::whatsNew);
    case AboutLink::support:
        return opening(services, AboutSitePage::support);
    case AboutLink::coffee:
        return opening(services, AboutSitePage::coffee);
    case AboutLink::help:
        return opening(services, AboutSitePage::help);
    case AboutLink::review:
        return [show = services.showReview] {
            if (show) show();
        };
    case AboutLink::acknowledgements:
        return [show = services.showAcknowledgements] {
            if (show) show();
        };
    }
    return {};
}

} // namespace

QString title(AboutLink link, const QString& siteName) {
    switch (link) {
    case AboutLink::home:
        return siteName;
    case AboutLink::whatsNew:
        return aboutPageText("What's New", "Settings › About: link to the page about this version on the site");
    case AboutLink::support:
        return aboutPageText("Support", "Settings › About: link to the support page on the site");
    case AboutLink::review:
        return aboutPageText("Write a Review\u2026", "App menu, Settings and About: opens the review window");
    case AboutLink::coffee:
        return aboutPageText("Buy Me a Coffee\u2026",
                          "Link to the coffee section of the site; the same text as on the site");
    case AboutLink::help:
        return aboutPageText("Help", "Settings › About: link to the app's help on the site");
    case AboutLink::acknowledgements:
        return aboutPageText("Acknowledgements",
                          "About: button and window title; the open source software in the app and its licenses");
    }
    return {};
}

std::optional<QString> symbol(AboutLink link) {
    // Names the two links that open a window here, so a link added to the enum gets the arrow
    // unless it is listed too.
    if (link == AboutLink::review || link == AboutLink::acknowledgements) return std::nullopt;
    return kArrow;
}

std::vector<AboutLink> shown(bool canReview) {
    std::vector<AboutLink> links;
    // Filters without reordering: seven links with the review, six without it.
    for (const AboutLink link : allCases)
        if (canReview || link != AboutLink::review) links.push_back(link);
    return links;
}

OVAboutContent content(bool canReview, const AboutServices& services) {
    OVAboutContent c;
    // Without an icon function the icon keeps its default value.
    if (services.appIcon) c.icon = services.appIcon(84);
    c.name = services.appName;
    // The version already carries its build number: "1.2 (345)" gives "Version 1.2 (345)".
    c.versionLine = QCoreApplication::translate("Settings", "Version %1").arg(services.version);
    c.description = aboutPageText(
        "A terminal with two levels of tabs. Workspaces hold session tabs, and each tab holds one terminal or "
        "panes side by side. Shells, SSH, file transfer and the Claude and ChatGPT command line tools, and "
        "everything opens again where you left it.",
        "About and Settings › About: what the app does");
    c.linksTitle = aboutPageText("Links", "Settings › About: group title above the links to the site, reviews and "
                                       "the acknowledgements");
    for (const AboutLink link : shown(canReview))
        c.links.push_back({QUuid::createUuid(), std::nullopt, title(link, services.siteName), symbol(link),
                           action(link, services)});
    c.privacyTitle = aboutPageText("Privacy", "Settings › About: group title above what the app keeps where");
    c.privacyHeadline = aboutPageText("Free for everyone, no account, no ads.", "About: the family's line under the "
                                                                            "description");
    c.privacyText = aboutPageText(
        "Your terminals run on this computer, and the layout of your workspaces is kept on this computer. Orvane "
        "Velm has no account and no service in between: SSH goes straight to your servers, and the AI command "
        "line tools use their own sign in.",
        "Settings › About › Privacy");
    // Built by hand because privacy is a page of the site but not an AboutLink, so it appears
    // neither in allCases nor among the listed links.
    c.privacyLink = OVAboutLink{QUuid::createUuid(), std::nullopt,
                                aboutPageText("Privacy Policy", "Link to the privacy policy on the site, in About and "
                                                             "in Help"),
                                kArrow, opening(services, AboutSitePage::privacy)};
    // The legal lines come from the maker's services; a line they do not give yet is left out
    // rather than drawn as an empty gap.
    for (const QString& line : {services.copyright, services.countryLine})
        if (!line.isEmpty()) c.legal.push_back(line);
    return c;
}

} // namespace velm::AboutLinks
