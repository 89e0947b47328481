/*
 * Maps each page of the Help menu and of the About settings page to the service that builds its
 * address. Both functions return an invalid URL when no site is configured, so callers need to
 * check validity before opening one.
 */
#include "app/shell/SiteAddresses.h"

#include "app/services/Website.h"

namespace velm {

QUrl SiteAddresses::help(const std::optional<Site>& site, SitePage page, const std::string& install,
                         const std::string& language) {
    if (!site) return QUrl();
    switch (page) {
    case SitePage::help:
        return Website::url(*site, Website::Page::help, language);
    case SitePage::whatsNew:
        return Website::url(*site, Website::Page::whatsNew, language);
    // Ideas and review are the two cases that pass the installation's id on; the others drop it.
    case SitePage::ideas:
        return InstallPing::ideasURL(*site, install, language);
    case SitePage::review:
        return InstallPing::reviewPageURL(*site, install, language);
    case SitePage::coffee:
        return CoffeeLink::url(*site, language);
    }
    // Reached only by a value outside the listed enumerators; it gives the same invalid URL as a
    // missing site.
    return QUrl();
}

QUrl SiteAddresses::about(const std::optional<Site>& site, AboutSitePage page) {
    if (!site) return QUrl();
    switch (page) {
    case AboutSitePage::home:
        // No language is passed here, unlike in help, which leaves the choice to the builder's
        // default.
        return Website::url(*site, Website::Page::home);
    case AboutSitePage::whatsNew:
        return Website::url(*site, Website::Page::whatsNew);
    case AboutSitePage::support:
        return Website::url(*site, Website::Page::support);
    case AboutSitePage::coffee:
        return CoffeeLink::url(*site);
    case AboutSitePage::help:
        return Website::url(*site, Website::Page::help);
    case AboutSitePage::privacy:
        return Website::url(*site, Website::Page::privacy);
    }
    return QUrl();
}

} // namespace velm
