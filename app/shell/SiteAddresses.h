#pragma once

#include <optional>
#include <string>

#include <QUrl>

#include "app/services/ServiceSettings.h"
#include "app/settings/AboutPage.h"
#include "app/shell/AppCommands.h"

namespace velm::SiteAddresses {

// The Help menu's pages of a site in a language; the review and ideas pages carry the installation's
// id. Without a site there is no address.
QUrl help(const std::optional<Site>& site, SitePage page, const std::string& install, const std::string& language);
// The About settings page's pages of a site in the application's language; none without a site.
QUrl about(const std::optional<Site>& site, AboutSitePage page);

} // namespace velm::SiteAddresses
