#pragma once

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include <QPixmap>
#include <QString>
#include <QUrl>

#include "app/kit/OVAboutPage.h"

namespace velm {

// The links of the About page, in the order it lists them.
enum class AboutLink { home, whatsNew, support, review, coffee, help, acknowledgements };

// The pages of the maker's site the About page opens.
enum class AboutSitePage { home, whatsNew, support, coffee, help, privacy };

// What the About page takes from the maker's services: the site, the version and legal lines, the
// review and acknowledgements windows. An empty function leaves its link doing nothing.
struct AboutServices {
    // The short application name, as the window title has it.
    QString appName;
    // The site's name as users read it, the title of the first link.
    QString siteName;
    std::function<QUrl(AboutSitePage)> siteUrl;
    // The default browser.
    std::function<void(const QUrl&)> openUrl;
    std::function<void()> showReview;
    std::function<void()> showAcknowledgements;
    // The version and the build number in parentheses.
    QString version;
    QString copyright;
    // Where the application is made, under the copyright.
    QString countryLine;
    // The application's icon at a side in logical pixels.
    std::function<QPixmap(int side)> appIcon;
};

namespace AboutLinks {

inline constexpr std::array<AboutLink, 7> allCases = {AboutLink::home,   AboutLink::whatsNew, AboutLink::support,
                                                      AboutLink::review, AboutLink::coffee,   AboutLink::help,
                                                      AboutLink::acknowledgements};

// The title of a link; the home link is the site's name, as it stands.
QString title(AboutLink link, const QString& siteName);
// "arrow.up.right" for the links that open the browser, none for those that open a window here.
std::optional<QString> symbol(AboutLink link);
// Every link, without the review link when `canReview` is false.
std::vector<AboutLink> shown(bool canReview);
// The About page's contents, built anew on each call.
OVAboutContent content(bool canReview, const AboutServices& services);

} // namespace AboutLinks

} // namespace velm
